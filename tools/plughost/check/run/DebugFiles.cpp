/*
 * Finds the file from which a DLL's frames can be named by function and line, or says in words why
 * there is none. findDebugInformation loads the DLL whole, has readPeFile turn its headers into a
 * PeFile, and then tries DWARF up to version 4 in the DLL itself, the file its .gnu_debuglink
 * names, and a PDB, in that order. The outcome is either `file` or `problem`. Values from a file's
 * bytes are fetched through readAt and stringAt, which check the offset against the size, so a
 * cut-off file ends as a failed lookup.
 */
#include "DebugFiles.h"

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Console.h"

namespace {

// A debug file larger than this is not read.
constexpr DWORD MostDebugFileBytes = 1u << 30;

// An empty vector stands for each failure: a file that is missing, empty, too large or read short.
// Callers need no other error, since readPeFile finds no header in it.
std::vector<uint8_t> fileBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size{};
    DWORD got = 0;
    // The upper limit also keeps the size within the DWORD that ReadFile takes.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= MostDebugFileBytes) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size())
            bytes.clear();
    }
    CloseHandle(file);
    return bytes;
}

template <class T> bool readAt(const std::vector<uint8_t>& bytes, size_t offset, T& value)
{
    // Subtracts instead of adding, since offset + sizeof value could wrap around. Of 100 bytes,
    // offset 98 leaves 2, too few for a 4-byte value.
    if (offset > bytes.size() || bytes.size() - offset < sizeof value)
        return false;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return true;
}

// A zero-ended string at `offset`, at most `most` bytes.
std::string stringAt(const std::vector<uint8_t>& bytes, size_t offset, size_t most)
{
    std::string text;
    for (size_t i = offset; i < bytes.size() && i - offset < most && bytes[i] != 0; ++i)
        text += static_cast<char>(bytes[i]);
    return text;
}

struct Section {
    std::string name;  // long names (".debug_info") from the COFF string table
    uint32_t address = 0, virtualSize = 0, fileOffset = 0, fileSize = 0;
};

// A 64-bit PE file's headers and sections, every offset bounds-checked.
struct PeFile {
    // Set only after the last section header was read; a file that breaks off earlier leaves it
    // false.
    bool valid = false;
    uint64_t imageBase = 0;
    uint32_t imageSize = 0;
    IMAGE_DATA_DIRECTORY debugDirectory{};
    std::vector<Section> sections;
    const Section* named(const char* name) const
    {
        for (const Section& section : sections)
            if (section.name == name)
                return &section;
        return nullptr;
    }
};

PeFile readPeFile(const std::vector<uint8_t>& bytes)
{
    PeFile pe;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS64 nt{};
    if (!readAt(bytes, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !readAt(bytes, static_cast<size_t>(dos.e_lfanew), nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return pe;
    pe.imageBase = nt.OptionalHeader.ImageBase;
    pe.imageSize = nt.OptionalHeader.SizeOfImage;
    // An image may hold fewer directories than the array has places. Without a debug entry
    // debugDirectory stays zero, and pdbName finds nothing.
    if (nt.OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_DEBUG)
        pe.debugDirectory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    // The section table follows the optional header, whose length the file header gives; sizeof
    // IMAGE_NT_HEADERS64 would assume a fixed one.
    const size_t table = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                         nt.FileHeader.SizeOfOptionalHeader;
    // The string table begins right behind the symbols of 18 bytes each: 10 symbols at 0x1000 put
    // it at 0x10B4.
    const size_t strings = static_cast<size_t>(nt.FileHeader.PointerToSymbolTable) +
                           static_cast<size_t>(nt.FileHeader.NumberOfSymbols) * 18;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER header{};
        if (!readAt(bytes, table + i * sizeof header, header))
            return pe;
        Section section;
        // A name of the full 8 characters has no ending zero, hence strnlen.
        section.name.assign(reinterpret_cast<const char*>(header.Name),
                            strnlen(reinterpret_cast<const char*>(header.Name), 8));
        // "/4" means the name at decimal offset 4 of the string table, the first one possible, as
        // the table's own size fills its first 4 bytes.
        if (section.name.size() > 1 && section.name[0] == '/')
            section.name = stringAt(bytes, strings + std::strtoul(section.name.c_str() + 1, nullptr, 10), 256);
        section.address = header.VirtualAddress;
        section.virtualSize = header.Misc.VirtualSize;
        section.fileOffset = header.PointerToRawData;
        section.fileSize = header.SizeOfRawData;
        pe.sections.push_back(section);
    }
    pe.valid = true;
    return pe;
}

// The DWARF version that dbghelp can read in .debug_info: the lowest of its
// units' headers (the C runtime's own units may be DWARF 5 where the
// component's are 4, and dbghelp passes over those it cannot read); 0: no DWARF.
unsigned dwarfVersion(const PeFile& pe, const std::vector<uint8_t>& bytes)
{
    const Section* info = pe.named(".debug_info");
    if (info == nullptr)
        return 0;
    unsigned lowest = 0;
    // The size in the file is padded to the file alignment, and the padding is no unit: a virtual
    // size of 0x1234 in 0x1400 file bytes ends the walk at 0x1234.
    const size_t end = static_cast<size_t>(info->fileOffset) +
                       (info->virtualSize != 0 ? std::min(info->fileSize, info->virtualSize) : info->fileSize);
    // 6 bytes are the least a unit needs here: a 4-byte length and the 2-byte version.
    for (size_t unit = info->fileOffset; unit + 6 <= end;) {
        uint32_t length = 0;
        uint64_t longLength = 0;
        uint16_t version = 0;
        // A length of 0xFFFFFFFF marks the 64-bit DWARF format: the real length is in the next 8
        // bytes, so the version stands 12 bytes in instead of 4.
        const bool dwarf64 = readAt(bytes, unit, length) && length == 0xFFFFFFFFu;
        const size_t header = dwarf64 ? 12 : 4;
        if (!readAt(bytes, unit + header, version) || (dwarf64 && !readAt(bytes, unit + 4, longLength)))
            break;
        // Units of versions 5, 4 and 5 give 4, and one such unit is enough for the file to be
        // used.
        if (version >= 2 && (lowest == 0 || version < lowest))
            lowest = version;
        // The length counts from behind the length field: a unit at 0x400 with length 0x50 is
        // followed by one at 0x454. A length of 0 ends the walk, which keeps the versions found so
        // far.
        const uint64_t size = dwarf64 ? longLength : length;
        if (size == 0 || size > end - unit - header)
            break;
        unit += header + static_cast<size_t>(size);
    }
    return lowest;
}

// .gnu_debuglink: the debug file's name, zero-ended and padded to 4 bytes, then its CRC-32.
bool debugLink(const PeFile& pe, const std::vector<uint8_t>& bytes, std::string& name, uint32_t& crc)
{
    const Section* link = pe.named(".gnu_debuglink");
    if (link == nullptr)
        return false;
    name = stringAt(bytes, link->fileOffset, link->fileSize);
    // Rounds the name with its zero up to 4 bytes: 11 characters put the CRC at offset 12, and 12
    // characters put it at 16.
    return !name.empty() && readAt(bytes, link->fileOffset + ((name.size() + 4) & ~size_t{3}), crc);
}

// The PDB that the DLL's CodeView debug entry names, or "".
std::string pdbName(const PeFile& pe, const std::vector<uint8_t>& bytes)
{
    // The directory is given by its address in the loaded image, so the section that holds it is
    // sought to get a file offset: 0x5010 in a section at 0x5000 with file offset 0x3A00 is read
    // at 0x3A10.
    for (const Section& section : pe.sections) {
        const uint32_t rva = pe.debugDirectory.VirtualAddress;
        if (rva == 0 || rva < section.address || rva - section.address >= section.fileSize)
            continue;
        const size_t at = section.fileOffset + (rva - section.address);
        // At most 16 entries are looked at, whatever size the header claims.
        for (size_t i = 0; i < pe.debugDirectory.Size / sizeof(IMAGE_DEBUG_DIRECTORY) && i < 16; ++i) {
            IMAGE_DEBUG_DIRECTORY entry{};
            uint32_t signature = 0;
            // PointerToRawData is a file offset already and needs no section. The name stands 24
            // bytes in, behind the 4-byte signature, a 16-byte GUID and a 4-byte age.
            if (readAt(bytes, at + i * sizeof entry, entry) && entry.Type == IMAGE_DEBUG_TYPE_CODEVIEW &&
                readAt(bytes, entry.PointerToRawData, signature) && signature == 0x53445352)  // "RSDS"
                return stringAt(bytes, entry.PointerToRawData + 24, MAX_PATH);
        }
    }
    return "";
}

// The CRC-32 that .gnu_debuglink holds (that of zlib and PNG).
uint32_t crc32(const std::vector<uint8_t>& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones or all zeros, so the polynomial is applied only when the
        // lowest bit was set.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// For a path without a folder find_last_of gives npos, and npos + 1 is 0, so the whole path is the
// name.
std::string nameOf(const std::wstring& path)
{
    return utf8(path.substr(path.find_last_of(L"\\/") + 1));
}

const char BuildAdvice[] = "; build it with -gdwarf-4 (or a PDB) to have its frames named by function, file and line";

// `version` is the lowest that dwarfVersion found and is above 4, which is why the text can say
// "alone".
std::string dwarfTooNew(const std::string& file, unsigned version)
{
    return file + " holds DWARF " + std::to_string(version) +
           " alone (GCC 12's -g gives it, and the C runtime's own is so without -g), which this machine's dbghelp "
           "cannot read" +
           BuildAdvice;
}

}  // namespace

DebugInformation findDebugInformation(const std::wstring& dllPath)
{
    DebugInformation found;
    const std::string dll = nameOf(dllPath);
    const std::vector<uint8_t> bytes = fileBytes(dllPath);
    const PeFile pe = readPeFile(bytes);
    if (!pe.valid) {
        found.problem = dll + " cannot be read as a 64-bit PE file";
        return found;
    }
    // Base and size are the DLL's own, also where the debug information turns out to be in another
    // file, and are filled in even if a problem follows.
    found.imageBase = pe.imageBase;
    found.imageSize = pe.imageSize;
    const unsigned version = dwarfVersion(pe, bytes);
    // Newer DWARF does not end the search yet, as a linked file or a PDB may still serve; it
    // becomes the problem only at the end.
    if (version != 0 && version <= 4) {
        found.file = dllPath;
        return found;
    }
    std::string linked;
    uint32_t crc = 0;
    if (debugLink(pe, bytes, linked, crc)) {
        const std::wstring folder = dllPath.substr(0, dllPath.find_last_of(L"\\/") + 1);
        const std::wstring name = fromUtf8(linked);
        bool otherBuild = false;
        // Tried in this order: beside the DLL, then in .debug, then in debug.
        for (const std::wstring& candidate : {folder + name, folder + L".debug\\" + name, folder + L"debug\\" + name}) {
            const std::vector<uint8_t> debugBytes = fileBytes(candidate);
            if (debugBytes.empty())
                continue;
            // A file of another build would name the wrong lines. It is passed over and remembered
            // only for the message, as a later folder may hold the right one.
            if (crc32(debugBytes) != crc) {
                otherBuild = true;
                continue;
            }
            // The first file with the right CRC settles the search, even when its DWARF is of no
            // use; later folders and a PDB are not tried after it.
            const unsigned linkedVersion = dwarfVersion(readPeFile(debugBytes), debugBytes);
            if (linkedVersion == 0)
                found.problem = nameOf(candidate) + ", which " + dll + "'s .gnu_debuglink names, holds no DWARF";
            else if (linkedVersion > 4)
                found.problem = dwarfTooNew(nameOf(candidate), linkedVersion);
            else
                found.file = candidate;
            return found;
        }
        found.problem = otherBuild ? linked + " beside " + dll + " is of another build: its CRC-32 is not the one " +
                                         dll + "'s .gnu_debuglink holds"
                                   : dll + "'s .gnu_debuglink names " + linked +
                                         ", which is neither beside it nor in .debug\\ or debug\\ beside it";
        return found;
    }
    if (!pdbName(pe, bytes).empty()) {
        found.file = dllPath;  // dbghelp finds the PDB itself
        return found;
    }
    // Versions up to 4 have returned above, so whatever is left here is too new.
    if (version != 0) {
        found.problem = dwarfTooNew(dll, version);
        return found;
    }
    found.problem = dll + " carries no debug information (no DWARF, no .gnu_debuglink, no PDB)" + BuildAdvice;
    return found;
}

// Reads and parses the file anew on each call; one that cannot be read gives "".
std::string pdbNameOf(const std::wstring& dllPath)
{
    const std::vector<uint8_t> bytes = fileBytes(dllPath);
    return pdbName(readPeFile(bytes), bytes);
}

std::string fileNameOf(const std::wstring& path)
{
    return nameOf(path);
}
