// What `plughost check` is given to check: the DLLs a folder holds, and
// what keeps a file from being checked at all.
#pragma once

#include <string>
#include <vector>

// What keeps a file from being checked at all, from its headers alone:
// status 2 or 3 with the reason, else 0. A DLL for another machine is
// judged by binary.pe64 alone: `otherMachine` is then set.
int screenFile(const std::wstring& path, std::string& problem, bool& otherMachine);

bool isFolder(const std::wstring& path);

// Every .dll in `folder` (and with `recursive` its subfolders), by name.
void addFolderDlls(const std::wstring& folder, bool recursive, std::vector<std::wstring>& dlls);
