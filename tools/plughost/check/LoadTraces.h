// What a load can leave in the host's process beside memory: modules still
// loaded, threads still running. Read through Toolhelp32 snapshots and the
// loaded modules' own import tables.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>

// The process's loaded modules: lower-case file name -> module handle.
std::map<std::string, HMODULE> loadedModules();

// The threads of the process, as a snapshot counts them; 0 when it cannot.
int processThreadCount();

// The DLLs that a loaded module's import and delay-import tables name, and
// theirs in turn as far as they are loaded: lower-case file names, the
// names that the loaded modules go by included (an API set resolves to one).
std::set<std::string> importClosure(HMODULE module);
