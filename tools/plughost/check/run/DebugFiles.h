// A DLL's debug information, found from its file alone (nothing of it
// runs): DWARF inside the DLL, a PDB that its CodeView entry names, or the
// file that its .gnu_debuglink names, beside the DLL or in .debug\ or
// debug\ beside it, checked by its CRC-32. dbghelp reads what is found.
#pragma once

#include <cstdint>
#include <string>

// Where the DLL's debug information can be read, or why it cannot.
struct DebugInformation {
    std::wstring file;       // the file dbghelp loads: the DLL, or its linked debug file
    std::string problem;     // "" when `file` is set
    uint64_t imageBase = 0;  // the DLL's, where the debug file is loaded
    uint32_t imageSize = 0;
};
DebugInformation findDebugInformation(const std::wstring& dllPath);

// The PDB that the DLL's CodeView debug entry names, or "".
std::string pdbNameOf(const std::wstring& dllPath);
// A path's file name alone, in UTF-8.
std::string fileNameOf(const std::wstring& path);
