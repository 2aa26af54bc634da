// Shared helpers for tests that use Ferolinde.dll the way a host does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ferolinde.h"
#include "FerolindeExports.h"
#include "HostBuffers.h"
#include "SehCatch.h"
#include "HostProgram.h"

// The plug-in loaded with LoadLibraryW and every export bound by name.
struct Plugin : TFerolindeExports {
    HMODULE module = nullptr;

    // Loads the Ferolinde.dll that sits beside the test program.
    // Fails the current test (and leaves module null) if it cannot.
    bool load();
    void unload();
};

// The export table a host may bind to, by name and by ordinal.
using ExportOrdinal = TFerolindeExportEntry;
inline constexpr const auto& ExportTable = FerolindeExportTable;

// Runs `call`; returns what it raised (raised == 0 when it returned).
CaughtException catchingSeh(const std::function<void()>& call);

// True when another thread can take the plug-in's lock within the timeout.
// (The lock is recursive, so only another thread can tell.)
bool pluginLockIsFree(const Plugin& plugin, DWORD timeoutMilliseconds = 5000);

// A UTF-16 string from a zero-terminated buffer.
std::wstring wideString(const wchar_t* text);
// Readable form of a UTF-16 string for failure messages (\uXXXX for non-ASCII).
std::string printable(const std::wstring& text);
