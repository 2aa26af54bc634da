// The source of a fault: the checked DLL's frames named by function, source
// file and line, from the DLL's own debug information, read with dbghelp
// from the DLL's file (nothing of it runs). The debug information may be
// DWARF 2 to 4 inside the DLL, a PDB, or a file that the DLL's
// .gnu_debuglink names (beside the DLL, in .debug\ or debug\ beside it),
// which dbghelp does not look for itself and which is loaded at the DLL's
// base here. And the minidump of a child that faulted.
//
// dbghelp can fault on a DLL's debug information (Wine's does on some), so
// plughost check never uses it in its own process: each use runs in one of
// its own, `plughost check-fault`, whose command line is made and read here.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DebugFiles.h"

// The frames at `offsets` in the DLL's image, innermost first, one line
// each ("deeper at C:\src\Probe.c:12 (Probe.dll+0x1370)"); or why none can
// be named. Asked once per DLL and frames in a run.
struct FaultSource {
    std::vector<std::string> frames;
    std::string problem;
};
FaultSource faultSource(const std::wstring& dllPath, const std::vector<uint64_t>& offsets);

// Writes the minidump of the process `processId`, whose thread `thread`
// faulted with the EXCEPTION_POINTERS at `pointers` (an address of that
// process), to `file`. False when it could not.
bool writeMinidump(DWORD processId, DWORD thread, uint64_t pointers, const std::wstring& file);

// `words` are the arguments after "check-fault": "source DLL OFFSET..." or
// "dump PROCESS THREAD POINTERS FILE". Returns the exit status.
int runCheckFaultCommand(const std::vector<std::wstring>& words);
