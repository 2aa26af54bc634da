// Binding Ferolinde.dll at run time, as a host does: the export table with
// its ordinals, and every export bound by name into typed function pointers.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Ferolinde.h"

// Every export with the ordinal it keeps for good (hosts may bind by ordinal),
// as Ferolinde.def gives it: the build checks the two against each other.
#define FEROLINDE_EXPORT_TABLE(X)                                                                             \
    X(SupImage, 4) X(PElectro, 5) X(InitParCompo, 6) X(PrintCompo, 7) X(GetTypOp, 8) X(InitFlag, 9)          \
    X(MemDonDll, 10) X(ImagCompo, 11) X(CalCompo, 12) X(CtlValCompo, 13) X(ChangeCompo, 14) X(MakeCompo, 15) \
    X(DonneCompo, 16) X(PointCompo, 17) X(GetCompo, 18) X(RInCompo, 19) X(Identity, 20)

struct TFerolindeExportEntry {
    const char* name;
    WORD ordinal;
};

#define FEROLINDE_EXPORT_ENTRY(name, ordinal) {#name, ordinal},
inline constexpr TFerolindeExportEntry FerolindeExportTable[] = {FEROLINDE_EXPORT_TABLE(FEROLINDE_EXPORT_ENTRY)};
#undef FEROLINDE_EXPORT_ENTRY

inline constexpr int FerolindeExportCount = sizeof FerolindeExportTable / sizeof FerolindeExportTable[0];

// The exports with their exact argument lists; null where not bound.
struct TFerolindeExports {
#define FEROLINDE_EXPORT_POINTER(name, ordinal) decltype(&::name) name = nullptr;
    FEROLINDE_EXPORT_TABLE(FEROLINDE_EXPORT_POINTER)
#undef FEROLINDE_EXPORT_POINTER
};

// Binds every export of `module` by name; true when all seventeen were found.
inline bool bindFerolindeExports(HMODULE module, TFerolindeExports& exports)
{
    bool all = true;
#define FEROLINDE_BIND_EXPORT(name, ordinal)                                                              \
    exports.name = reinterpret_cast<decltype(exports.name)>(reinterpret_cast<void*>(GetProcAddress(module, #name))); \
    all = all && exports.name != nullptr;
    FEROLINDE_EXPORT_TABLE(FEROLINDE_BIND_EXPORT)
#undef FEROLINDE_BIND_EXPORT
    return all;
}

// Full path of the Ferolinde.dll that sits beside the running program, where
// a host install keeps it.
inline std::wstring ferolindePathBesideProgram()
{
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    std::wstring folder(path.data(), length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + L"Ferolinde.dll";
}
