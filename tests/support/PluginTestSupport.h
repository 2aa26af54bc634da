// Shared helpers for tests that use Ferolinde.dll the way a host does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Ferolinde.h"
#include "FerolindeExports.h"
#include "HostBuffers.h"
#include "SehCatch.h"
#include "HostProgram.h"
#include "HostThread.h"
#include "LockProbe.h"
#include "ModuleImage.h"

// The plug-in loaded with LoadLibraryW and every export bound by name.
struct Plugin : TFerolindeExports {
    HMODULE module = nullptr;

    // Loads the Ferolinde.dll that sits beside the test program.
    // Fails the current test (and leaves module null) if it cannot.
    bool load();
    void unload();
};

// Offset of the first byte of `buffer`, from `from` on, that no longer holds
// `fill`; -1 when there is none.
long firstChangedByte(const FencedBuffer& buffer, uint8_t fill, size_t from = 0);

// A UTF-16 string from a zero-terminated buffer.
std::wstring wideString(const wchar_t* text);
// Readable form of a UTF-16 string for failure messages (\uXXXX for non-ASCII).
std::string printable(const std::wstring& text);
