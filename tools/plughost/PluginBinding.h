// Loading a plug-in as a host does: LoadLibraryW, then every export bound by
// name with its exact argument list, each checked against its fixed ordinal.
#pragma once

#include <windows.h>

#include <string>

#include "Ferolinde.h"

struct PluginExports {
    decltype(&::SupImage) SupImage = nullptr;
    decltype(&::PElectro) PElectro = nullptr;
    decltype(&::InitParCompo) InitParCompo = nullptr;
    decltype(&::PrintCompo) PrintCompo = nullptr;
    decltype(&::GetTypOp) GetTypOp = nullptr;
    decltype(&::InitFlag) InitFlag = nullptr;
    decltype(&::MemDonDll) MemDonDll = nullptr;
    decltype(&::ImagCompo) ImagCompo = nullptr;
    decltype(&::CalCompo) CalCompo = nullptr;
    decltype(&::CtlValCompo) CtlValCompo = nullptr;
    decltype(&::ChangeCompo) ChangeCompo = nullptr;
    decltype(&::MakeCompo) MakeCompo = nullptr;
    decltype(&::DonneCompo) DonneCompo = nullptr;
    decltype(&::PointCompo) PointCompo = nullptr;
    decltype(&::GetCompo) GetCompo = nullptr;
    decltype(&::RInCompo) RInCompo = nullptr;
    decltype(&::Identity) Identity = nullptr;
};

struct ExportName {
    const char* name;
    WORD ordinal;
};
// Every export a host binds, with the ordinal it must sit at.
extern const ExportName PluginExportTable[17];

enum class LoadResult {
    Loaded,
    CannotLoad,    // missing file, not a DLL, a dependency missing ...
    NotAPlugin,    // exports missing or at the wrong ordinal
};

struct LoadedPlugin {
    HMODULE module = nullptr;
    std::wstring path;       // full path as loaded
    PluginExports exports;
};

// Loads and binds the plug-in at `path`. On failure, `problem` says what is
// wrong in one line (without the path) and nothing stays loaded.
LoadResult loadPlugin(const std::wstring& path, LoadedPlugin& plugin, std::wstring& problem);
void unloadPlugin(LoadedPlugin& plugin);
