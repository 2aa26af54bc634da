// What the host programs of this tree (the tests, plughost, the benchmark)
// add to FerolindeExports.h, in C++. Not installed: a host has its own way
// of finding the plug-in.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "FerolindeExports.h"

// bindFerolindeExports for a C++ object: true when all seventeen were found.
inline bool bindFerolindeExports(HMODULE module, TFerolindeExports& exports)
{
    return bindFerolindeExports(module, &exports) != 0;
}

// Full path of the running program's own file, however long.
inline std::wstring programPath()
{
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    return std::wstring(path.data(), length);
}

// Full path of the Ferolinde.dll that sits beside the running program, where
// a host install keeps it.
inline std::wstring ferolindePathBesideProgram()
{
    std::wstring folder = programPath();
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + L"Ferolinde.dll";
}
