#include "FaultSource.h"

#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Console.h"
#include "HostProgram.h"
#include "Interrupt.h"
#include "RuleProtocol.h"

namespace {

// A debug file larger than this is not read.
constexpr DWORD MostDebugFileBytes = 1u << 30;

std::vector<uint8_t> fileBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size{};
    DWORD got = 0;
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
    if (nt.OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_DEBUG)
        pe.debugDirectory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    const size_t table = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                         nt.FileHeader.SizeOfOptionalHeader;
    const size_t strings = static_cast<size_t>(nt.FileHeader.PointerToSymbolTable) +
                           static_cast<size_t>(nt.FileHeader.NumberOfSymbols) * 18;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER header{};
        if (!readAt(bytes, table + i * sizeof header, header))
            return pe;
        Section section;
        section.name.assign(reinterpret_cast<const char*>(header.Name),
                            strnlen(reinterpret_cast<const char*>(header.Name), 8));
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
    const size_t end = static_cast<size_t>(info->fileOffset) +
                       (info->virtualSize != 0 ? std::min(info->fileSize, info->virtualSize) : info->fileSize);
    for (size_t unit = info->fileOffset; unit + 6 <= end;) {
        uint32_t length = 0;
        uint64_t longLength = 0;
        uint16_t version = 0;
        const bool dwarf64 = readAt(bytes, unit, length) && length == 0xFFFFFFFFu;
        const size_t header = dwarf64 ? 12 : 4;
        if (!readAt(bytes, unit + header, version) || (dwarf64 && !readAt(bytes, unit + 4, longLength)))
            break;
        if (version >= 2 && (lowest == 0 || version < lowest))
            lowest = version;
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
    return !name.empty() && readAt(bytes, link->fileOffset + ((name.size() + 4) & ~size_t{3}), crc);
}

// The PDB that the DLL's CodeView debug entry names, or "".
std::string pdbName(const PeFile& pe, const std::vector<uint8_t>& bytes)
{
    for (const Section& section : pe.sections) {
        const uint32_t rva = pe.debugDirectory.VirtualAddress;
        if (rva == 0 || rva < section.address || rva - section.address >= section.fileSize)
            continue;
        const size_t at = section.fileOffset + (rva - section.address);
        for (size_t i = 0; i < pe.debugDirectory.Size / sizeof(IMAGE_DEBUG_DIRECTORY) && i < 16; ++i) {
            IMAGE_DEBUG_DIRECTORY entry{};
            uint32_t signature = 0;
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
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::wstring wide(const std::string& text)
{
    std::wstring out(text.size(), L'\0');
    out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                       out.data(), static_cast<int>(out.size()))));
    return out;
}

std::string nameOf(const std::wstring& path)
{
    return utf8(path.substr(path.find_last_of(L"\\/") + 1));
}

const char BuildAdvice[] = "; build it with -gdwarf-4 (or a PDB) to have its frames named by function, file and line";

std::string dwarfTooNew(const std::string& file, unsigned version)
{
    return file + " holds DWARF " + std::to_string(version) +
           " alone (GCC 12's -g gives it, and the C runtime's own is so without -g), which this machine's dbghelp "
           "cannot read" +
           BuildAdvice;
}

FaultSource readFaultSource(const std::wstring& dllPath, const std::vector<uint64_t>& offsets);

// A check-fault process: its exit status (~0u: it could not start, or
// was ended past `milliseconds`) and what it wrote on standard output.
DWORD runFaultProcess(const std::wstring& arguments, DWORD milliseconds, std::string& output)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 1 << 16))
        return ~0u;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr);
    std::wstring command = quotedArgument(programPath()) + L" check-fault " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdError = nothing;
    startup.hStdOutput = writeEnd;
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE)
        CloseHandle(nothing);
    DWORD status = ~0u;
    if (created) {
        if (childJob() != nullptr)
            AssignProcessToJobObject(childJob(), process.hProcess);
        ResumeThread(process.hThread);
        CloseHandle(process.hThread);
        if (WaitForSingleObject(process.hProcess, milliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &status);
        else
            TerminateProcess(process.hProcess, ~0u);
        CloseHandle(process.hProcess);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
            output.append(buffer, got);
    }
    CloseHandle(readEnd);
    return status;
}

// The most a check-fault process may take: reading a large debug file, or writing a minidump under Wine.
constexpr DWORD FaultProcessMilliseconds = 60000;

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
    found.imageBase = pe.imageBase;
    found.imageSize = pe.imageSize;
    const unsigned version = dwarfVersion(pe, bytes);
    if (version != 0 && version <= 4) {
        found.file = dllPath;
        return found;
    }
    std::string linked;
    uint32_t crc = 0;
    if (debugLink(pe, bytes, linked, crc)) {
        const std::wstring folder = dllPath.substr(0, dllPath.find_last_of(L"\\/") + 1);
        const std::wstring name = wide(linked);
        bool otherBuild = false;
        for (const std::wstring& candidate : {folder + name, folder + L".debug\\" + name, folder + L"debug\\" + name}) {
            const std::vector<uint8_t> debugBytes = fileBytes(candidate);
            if (debugBytes.empty())
                continue;
            if (crc32(debugBytes) != crc) {
                otherBuild = true;
                continue;
            }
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
    if (version != 0) {
        found.problem = dwarfTooNew(dll, version);
        return found;
    }
    found.problem = dll + " carries no debug information (no DWARF, no .gnu_debuglink, no PDB)" + BuildAdvice;
    return found;
}

namespace {

FaultSource readFaultSource(const std::wstring& dllPath, const std::vector<uint64_t>& offsets)
{
    FaultSource source;
    if (offsets.empty())
        return source;
    const DebugInformation information = findDebugInformation(dllPath);
    if (!information.problem.empty()) {
        source.problem = information.problem;
        return source;
    }
    // A session of its own, which reads files alone: no process has this handle.
    const HANDLE session = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xFA0175));
    const std::wstring folder = dllPath.substr(0, dllPath.find_last_of(L"\\/"));
    SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_UNDNAME | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
    if (!SymInitializeW(session, folder.c_str(), FALSE)) {
        source.problem = "dbghelp could not start: " + utf8(systemMessage(GetLastError()));
        return source;
    }
    const std::string dll = nameOf(dllPath);
    const DWORD64 base = SymLoadModuleExW(session, nullptr, information.file.c_str(), nullptr, information.imageBase,
                                          information.imageSize, nullptr, 0);
    IMAGEHLP_MODULEW64 module{};
    module.SizeOfStruct = sizeof module;
    if (base == 0) {
        source.problem =
            "dbghelp could not load " + nameOf(information.file) + ": " + utf8(systemMessage(GetLastError()));
    } else if (!SymGetModuleInfoW64(session, base, &module) || module.SymType == SymNone ||
               module.SymType == SymExport) {
        const std::string pdb = pdbName(readPeFile(fileBytes(dllPath)), fileBytes(dllPath));
        source.problem = pdb.empty()
                             ? "dbghelp read no symbols from " + nameOf(information.file)
                             : dll + " names the PDB " + pdb + ", which dbghelp found neither there nor beside it";
    }
    for (size_t i = 0; i < offsets.size() && source.problem.empty(); ++i) {
        alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)] = {};
        auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
        symbol->MaxNameLen = 256;
        DWORD64 symbolOffset = 0;
        DWORD lineOffset = 0;
        IMAGEHLP_LINEW64 line{};
        line.SizeOfStruct = sizeof line;
        char where[64];
        std::snprintf(where, sizeof where, "+0x%llX", static_cast<unsigned long long>(offsets[i]));
        std::string named;
        if (SymFromAddrW(session, base + offsets[i], &symbolOffset, symbol))
            named = utf8(std::wstring(symbol->Name, symbol->NameLen));
        if (!named.empty() && SymGetLineFromAddrW64(session, base + offsets[i], &lineOffset, &line))
            named += " at " + utf8(line.FileName) + ":" + std::to_string(line.LineNumber);
        source.frames.push_back(named.empty() ? dll + where : named + " (" + dll + where + ")");
    }
    SymCleanup(session);
    return source;
}

}  // namespace

FaultSource faultSource(const std::wstring& dllPath, const std::vector<uint64_t>& offsets)
{
    // The pool's one thread asks: one DLL's fault at one place in many rules is read once.
    static std::map<std::pair<std::wstring, std::vector<uint64_t>>, FaultSource> known;
    if (offsets.empty())
        return FaultSource();
    const auto found = known.find({dllPath, offsets});
    if (found != known.end())
        return found->second;
    std::wstring arguments = L"source " + quotedArgument(dllPath);
    for (uint64_t offset : offsets)
        arguments += L" " + std::to_wstring(offset);
    std::string output;
    const DWORD status = runFaultProcess(arguments, FaultProcessMilliseconds, output);
    FaultSource source;
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        if (line.rfind("frame ", 0) == 0)
            source.frames.push_back(protocolUnescaped(line.substr(6)));
        else if (line.rfind("problem ", 0) == 0)
            source.problem = protocolUnescaped(line.substr(8));
    }
    if (status != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "exit status 0x%08lX", static_cast<unsigned long>(status));
        source.frames.clear();
        source.problem = "dbghelp ended without reading " + nameOf(dllPath) + "'s debug information (" +
                         (status == ~0u ? std::string("it did not end, or did not start") : std::string(text)) + ")";
    }
    known[{dllPath, offsets}] = source;
    return source;
}

bool writeMinidump(DWORD processId, DWORD thread, uint64_t pointers, const std::wstring& file)
{
    std::string output;
    return runFaultProcess(L"dump " + std::to_wstring(processId) + L" " + std::to_wstring(thread) + L" " +
                               std::to_wstring(pointers) + L" " + quotedArgument(file),
                           FaultProcessMilliseconds, output) == 0;
}

int runCheckFaultCommand(const std::vector<std::wstring>& words)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    unsigned long long number = 0;
    if (words.size() >= 2 && words[0] == L"source") {
        std::vector<uint64_t> offsets;
        for (size_t i = 2; i < words.size(); ++i) {
            if (!parseDecimal(words[i], ~0ull, number))
                return 1;
            offsets.push_back(number);
        }
        const FaultSource source = readFaultSource(words[1], offsets);
        std::string out;
        for (const std::string& frame : source.frames)
            out += "frame " + protocolEscaped(frame) + "\n";
        if (!source.problem.empty())
            out += "problem " + protocolEscaped(source.problem) + "\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        return 0;
    }
    unsigned long long process = 0, thread = 0, pointers = 0;
    if (words.size() != 5 || words[0] != L"dump" || !parseDecimal(words[1], ~0u, process) ||
        !parseDecimal(words[2], ~0u, thread) || !parseDecimal(words[3], ~0ull, pointers))
        return 1;
    HANDLE faulted = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(process));
    HANDLE file =
        CreateFileW(words[4].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (faulted == nullptr || file == INVALID_HANDLE_VALUE)
        return 1;
    MINIDUMP_EXCEPTION_INFORMATION exception{
        static_cast<DWORD>(thread), reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<uintptr_t>(pointers)), TRUE};
    // Wine's dbghelp would otherwise read the symbols of every module of the process first, for seconds.
    SymSetOptions(SYMOPT_DEFERRED_LOADS);
    const BOOL written =
        MiniDumpWriteDump(faulted, static_cast<DWORD>(process), file, MiniDumpNormal, &exception, nullptr, nullptr);
    CloseHandle(file);
    if (!written)
        DeleteFileW(words[4].c_str());
    return written ? 0 : 1;
}
