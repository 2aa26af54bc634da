// The source of a fault: the checked DLL's frames named by function, source
// file and line, from the DLL's own debug information, read with dbghelp
// from the DLL's file (nothing of it runs). The debug information may be
// DWARF 2 to 4 inside the DLL, a PDB, or a file that the DLL's
// .gnu_debuglink names (beside the DLL, in .debug\ or debug\ beside it),
// which dbghelp does not look for itself and which is loaded at the DLL's
// base here.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Where the DLL's debug information can be read, or why it cannot.
struct DebugInformation {
    std::wstring file;    // the file dbghelp loads: the DLL, or its linked debug file
    std::string problem;  // "" when `file` is set
    uint64_t imageBase = 0;  // the DLL's, where the debug file is loaded
    uint32_t imageSize = 0;
};
DebugInformation findDebugInformation(const std::wstring& dllPath);

// The frames at `offsets` in the DLL's image, innermost first, one line
// each ("deeper at ./src/Probe.c:12 (Probe.dll+0x1370)"); or why none can be named.
struct FaultSource {
    std::vector<std::string> frames;
    std::string problem;
};
FaultSource faultSource(const std::wstring& dllPath, const std::vector<uint64_t>& offsets);

// dbghelp serves one thread at a time: every use of it holds this (a
// child's reader writes its minidump while another's fault is named).
std::mutex& dbghelpInUse();
