/*
 * Reads a DLL's headers, exports and imports straight from the file's bytes, without loading it,
 * and computes a file's SHA-256. Both entry points take the whole file into memory first. For the
 * headers, an Image wraps those bytes: the section headers must be in it before any directory is
 * read, because the tables refer to each other by relative virtual address and the sections are
 * what turns those into file offsets. A table that breaks off ends its list early instead of
 * failing the whole read.
 */
#include "PeImage.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The whole file; false when it cannot be read.
bool readFile(const std::wstring& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool read = false;
    LARGE_INTEGER size{};
    // Below 1 GiB the size fits the DWORD that ReadFile takes.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1ll << 30)) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size();
    } else {
        // An empty file counts as read, with no bytes: readPeImage refuses it by a test of its
        // own, while fileSha256 hashes it.
        read = size.QuadPart == 0;
    }
    CloseHandle(file);
    if (!read)
        bytes.clear();
    return read;
}

// The file's bytes read through section headers, every offset bounds-checked.
class Image {
public:
    explicit Image(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    template <typename T> bool read(size_t offset, T& value) const
    {
        // Compares with what is left after the offset; offset + sizeof value could wrap around for
        // a huge offset.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof value)
            return false;
        // Copied, because a structure in the file need not be aligned for its type.
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return true;
    }
    // The file offset of a relative virtual address, or 0.
    size_t fileOffset(uint32_t rva) const
    {
        for (const IMAGE_SECTION_HEADER& section : sections) {
            // With a section at address 0x1000 whose data starts at 0x400 in the file, the address
            // 0x1234 gives 0x400 + 0x234 = 0x634. Offset 0 can stand for "none" because the DOS
            // header is there, not a section's data.
            const uint32_t size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
                const size_t offset = section.PointerToRawData + (rva - section.VirtualAddress);
                return offset < bytes_.size() ? offset : 0;
            }
        }
        return 0;
    }
    std::string string(uint32_t rva) const
    {
        size_t offset = fileOffset(rva);
        std::string text;
        // Ends at the terminating zero, at the end of the file or after 512 characters; an address
        // in no section gives an empty string.
        while (offset != 0 && offset < bytes_.size() && bytes_[offset] != 0 && text.size() < 512)
            text += static_cast<char>(bytes_[offset++]);
        return text;
    }

    // Filled by readPeImage after construction; until then fileOffset finds nothing and returns 0.
    std::vector<IMAGE_SECTION_HEADER> sections;

private:
    // A reference, so the vector has to outlive the Image and keep its contents.
    const std::vector<uint8_t>& bytes_;
};

void readExports(const Image& image, const IMAGE_DATA_DIRECTORY& directory, PeImage& pe)
{
    IMAGE_EXPORT_DIRECTORY exports{};
    if (directory.VirtualAddress == 0 || !image.read(image.fileOffset(directory.VirtualAddress), exports))
        return;
    const size_t functions = image.fileOffset(exports.AddressOfFunctions);
    const size_t names = image.fileOffset(exports.AddressOfNames);
    const size_t nameOrdinals = image.fileOffset(exports.AddressOfNameOrdinals);
    // The ordinal table holds 16-bit indexes, so no name can refer to a function beyond 65536.
    std::vector<std::string> nameOf(std::min<DWORD>(exports.NumberOfFunctions, 65536));
    for (DWORD i = 0; i < exports.NumberOfNames && i < 65536; ++i) {
        // Names and ordinals are parallel tables: entry i of the one is the name, entry i of the
        // other the index of its function. Functions that no entry refers to keep an empty name
        // and are exported by ordinal alone.
        uint32_t nameRva = 0;
        uint16_t index = 0;
        if (!image.read(names + 4 * i, nameRva) || !image.read(nameOrdinals + 2 * i, index))
            break;
        if (index < nameOf.size())
            nameOf[index] = image.string(nameRva);
    }
    for (size_t i = 0; i < nameOf.size(); ++i) {
        uint32_t address = 0;
        if (!image.read(functions + 4 * i, address))
            break;
        // An address of 0 is a gap in the table. It is left out but still counted, so later
        // ordinals stay right: with Base 1, index 4 is ordinal 5.
        if (address != 0)
            pe.exports.push_back({nameOf[i], static_cast<uint32_t>(exports.Base + i)});
    }
}

// Serves the import and the delay-import table, which differ in the size of a descriptor and in
// where it holds the DLL's name.
void readImports(const Image& image, const IMAGE_DATA_DIRECTORY& directory, std::vector<std::string>& names,
                 size_t descriptorSize, size_t nameOffset)
{
    if (directory.VirtualAddress == 0)
        return;
    size_t at = image.fileOffset(directory.VirtualAddress);
    // A descriptor without a name ends the table; the limit of 1024 ends one that has no such
    // descriptor.
    for (int i = 0; at != 0 && i < 1024; ++i, at += descriptorSize) {
        uint32_t nameRva = 0;
        uint32_t firstWord = 0;
        if (!image.read(at + nameOffset, nameRva) || !image.read(at, firstWord))
            break;
        if (nameRva == 0)
            break;
        names.push_back(image.string(nameRva));
    }
}

}  // namespace

PeImage readPeImage(const std::wstring& path)
{
    PeImage pe;
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes) || bytes.empty()) {
        pe.problem = "cannot be read, or is empty";
        return pe;
    }
    Image image(bytes);
    IMAGE_DOS_HEADER dos{};
    uint32_t signature = 0;
    IMAGE_FILE_HEADER file{};
    // The order counts: e_lfanew is used just after the DOS header has been read and its magic
    // found right.
    if (!image.read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || !image.read(dos.e_lfanew, signature) ||
        signature != IMAGE_NT_SIGNATURE || !image.read(dos.e_lfanew + 4, file)) {
        pe.problem = "not a Windows DLL (no PE headers)";
        return pe;
    }
    pe.isPe = true;
    pe.machine = file.Machine;
    pe.isDll = (file.Characteristics & IMAGE_FILE_DLL) != 0;
    // The optional header follows the 4-byte signature and the 20-byte file header: with e_lfanew
    // at 0xF8 it starts at 0x110.
    const size_t optional = dos.e_lfanew + 4 + sizeof file;
    uint16_t magic = 0;
    image.read(optional, magic);
    pe.pe32Plus = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    for (WORD i = 0; i < file.NumberOfSections && i < 96; ++i) {
        // The section table starts where the file header says the optional header ends, which need
        // not be the size of the structure used here.
        IMAGE_SECTION_HEADER section{};
        if (!image.read(optional + file.SizeOfOptionalHeader + i * sizeof section, section))
            break;
        image.sections.push_back(section);
    }
    if (!pe.pe32Plus)
        return pe;  // a 32-bit image: its directories are not read here
    IMAGE_OPTIONAL_HEADER64 header{};
    if (!image.read(optional, header))
        return pe;
    // A directory past the count in the header comes back zeroed, and its address of 0 makes the
    // readers return at once.
    auto directory = [&](int index) {
        return header.NumberOfRvaAndSizes > static_cast<DWORD>(index) ? header.DataDirectory[index]
                                                                      : IMAGE_DATA_DIRECTORY{};
    };
    readExports(image, directory(IMAGE_DIRECTORY_ENTRY_EXPORT), pe);
    readImports(image, directory(IMAGE_DIRECTORY_ENTRY_IMPORT), pe.imports, sizeof(IMAGE_IMPORT_DESCRIPTOR),
                offsetof(IMAGE_IMPORT_DESCRIPTOR, Name));
    readImports(image, directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT), pe.delayImports,
                sizeof(IMAGE_DELAYLOAD_DESCRIPTOR), offsetof(IMAGE_DELAYLOAD_DESCRIPTOR, DllNameRVA));
    return pe;
}

// Gives 64 lowercase hex digits, or an empty string when the file cannot be read or a hashing call
// fails.
std::string fileSha256(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes))
        return "";
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return "";
    uint8_t digest[32];
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool hashed = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // Each step runs just if the one before succeeded, and the cleanup below is reached either
    // way.
    hashed =
        hashed && BCryptHashData(hash, const_cast<uint8_t*>(bytes.data()), static_cast<ULONG>(bytes.size()), 0) == 0;
    hashed = hashed && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    // The hash object goes before the provider it was made from.
    if (hash != nullptr)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!hashed)
        return "";
    // 64 digits and the terminating zero. Each pass writes two digits and a zero, which the next
    // pass overwrites.
    char hexDigits[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hexDigits + 2 * i, 3, "%02x", digest[i]);
    return hexDigits;
}
