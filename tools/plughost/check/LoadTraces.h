// What a load can leave in the host's process beside memory: modules still
// loaded, threads still running. Read through Toolhelp32 snapshots and the
// loaded modules' own import tables.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// The process's loaded modules: lower-case file name -> module handle.
std::map<std::string, HMODULE> loadedModules();

// The threads of the process by id, as a snapshot lists them; none when it
// cannot.
std::vector<DWORD> processThreads();
inline int processThreadCount()
{
    return static_cast<int>(processThreads().size());
}

// The DLLs that a loaded module's import and delay-import tables name, and
// theirs in turn as far as they are loaded: lower-case file names, the
// names that the loaded modules go by included (an API set resolves to one).
std::set<std::string> importClosure(HMODULE module);
