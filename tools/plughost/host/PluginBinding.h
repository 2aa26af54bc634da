// Loading a plug-in as a host does: LoadLibraryW, then every export bound by
// name with its exact argument list, each checked against its fixed ordinal.
// The file's headers are read first, so that a 32-bit DLL, a file that is no
// DLL and a missing dependency are each told apart.
#pragma once

#include <windows.h>

#include <string>

#include "Ferolinde.h"
#include "HostProgram.h"

enum class LoadResult {
    Loaded,
    CannotLoad,  // missing file, not a DLL, a 32-bit DLL, a dependency missing ...
    NotAPlugin,  // exports missing or at the wrong ordinal
};

struct LoadedPlugin {
    HMODULE module = nullptr;
    std::wstring path;  // full path as loaded
    TFerolindeExports exports;
};

// Why there is no file to load at `path` (missing, a folder); empty when
// there is one.
std::wstring whyNoFile(const std::wstring& path);
// LoadLibraryW of exactly the file at `path`, without the system's error
// boxes; null and the error when it fails.
HMODULE loadExactFile(const std::wstring& path, DWORD& error);

// Loads and binds the plug-in at `path`. On failure, `problem` says what is
// wrong in one line (without the path) and nothing stays loaded.
LoadResult loadPlugin(const std::wstring& path, LoadedPlugin& plugin, std::wstring& problem);
void unloadPlugin(LoadedPlugin& plugin);
