/*
 * Lists the modules and threads of the process and works out which modules a given one pulls in
 * through its imports. importClosure reads the import tables of images in memory, follows the
 * names that are loaded and returns them in the lowercase form that loadedModules uses for its
 * keys, so the two can be matched. A snapshot that cannot be taken gives an empty result.
 */
#include "LoadTraces.h"

#include <tlhelp32.h>

#include <cctype>
#include <vector>

namespace {

std::string lowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// The names in a loaded image's import and delay-import directories.
std::vector<std::string> importedNames(HMODULE module)
{
    std::vector<std::string> names;
    // A module handle is the base address of the mapped image, so the relative addresses in its
    // headers are added to it directly. Headers other than 64-bit ones give an empty list.
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return names;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return names;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress != 0)
        for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             entry->Name != 0; ++entry)
            names.push_back(reinterpret_cast<const char*>(base + entry->Name));
    // A delay-load descriptor: attributes, then the name's address, in 32 bytes.
    const IMAGE_DATA_DIRECTORY& delayed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (delayed.VirtualAddress != 0)
        for (auto* entry = reinterpret_cast<const DWORD*>(base + delayed.VirtualAddress); entry[1] != 0; entry += 8)
            names.push_back(reinterpret_cast<const char*>(base + entry[1]));
    return names;
}

std::string moduleName(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != 0; ++c)
        if (*c == L'\\' || *c == L'/')
            name = c + 1;
    return lowercase(narrow(name));
}

}  // namespace

std::map<std::string, HMODULE> loadedModules()
{
    std::map<std::string, HMODULE> modules;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return modules;
    MODULEENTRY32W entry{};
    // The size must be set before the first call, which fails without it.
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        modules[lowercase(narrow(entry.szModule))] = entry.hModule;
    CloseHandle(snapshot);
    return modules;
}

std::vector<DWORD> processThreads()
{
    std::vector<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // A thread snapshot covers the whole system whatever process id it is given, hence the check
    // of the owner.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

std::set<std::string> importClosure(HMODULE module)
{
    std::set<std::string> names;
    std::vector<HMODULE> pending{module};
    // Holds the modules already queued, so two that import each other are read once each and the
    // loop ends.
    std::set<HMODULE> seen{module};
    while (!pending.empty()) {
        const HMODULE next = pending.back();
        pending.pop_back();
        for (const std::string& name : importedNames(next)) {
            names.insert(lowercase(name));
            const HMODULE imported = GetModuleHandleA(name.c_str());
            // An imported name can stand for another file, as API set names do, so the loaded
            // module's own name is added too. A name that is not loaded stays in the result but is
            // not followed.
            if (imported != nullptr && seen.insert(imported).second) {
                names.insert(moduleName(imported));
                pending.push_back(imported);
            }
        }
    }
    return names;
}
