/*
 * Decides from a file's headers and export names whether it can be checked, and finds the DLLs in
 * a folder. `screenFile` asks the coarse questions first and stops at the first that fails,
 * leaving its reason in `problem`; the image is read as a file and not loaded. `addFolderDlls`
 * gives the paths in a fixed order, which the numbering of the plans builds on.
 */
#include "DllScreening.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "Console.h"
#include "ExitStatus.h"
#include "FerolindeExports.h"
#include "Hex.h"
#include "PeImage.h"
#include "PluginBinding.h"
#include "kit/ExportCount.h"

int screenFile(const std::wstring& path, std::string& problem, bool& otherMachine)
{
    otherMachine = false;
    // An empty text means that the file can be read on; `problem` then stays empty up to the
    // return of 0.
    problem = utf8(whyNoFile(path));
    if (!problem.empty())
        return ExitCannotLoad;
    const PeImage image = readPeImage(path);
    if (!image.isPe) {
        problem = image.problem;
        return ExitCannotLoad;
    }
    if (image.machine != IMAGE_FILE_MACHINE_AMD64 || !image.pe32Plus) {
        otherMachine = true;
        // An image that is not PE32+ is called 32-bit whatever its Machine field says; only a
        // PE32+ image for a machine other than I386 gets the second text.
        problem =
            image.machine == IMAGE_FILE_MACHINE_I386 || !image.pe32Plus
                ? "a 32-bit DLL: a 64-bit host cannot load it"
                : "a DLL for another machine (Machine " + hex(image.machine, 4) + "): a 64-bit host cannot load it";
        return ExitCannotLoad;
    }
    // One export of the table is enough to count as a component; missing ones do not matter here.
    for (const PeExport& entry : image.exports)
        for (const TFerolindeExportEntry& expected : FerolindeExportTable)
            if (entry.name == expected.name)
                return 0;
    problem = "not a component: none of the " + exportCountInWords() + " exports is there";
    return ExitNotAComponent;
}

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a path that does not
    // exist would pass for a folder without the first test.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

}  // namespace

void addFolderDlls(const std::wstring& folder, bool recursive, std::vector<std::wstring>& dlls)
{
    // `back()` needs a folder name that is not empty.
    const std::wstring prefix = folder.back() == L'\\' || folder.back() == L'/' ? folder : folder + L"\\";
    std::vector<std::wstring> files, folders;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &found);
    // A folder that cannot be searched adds nothing and raises no error.
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // "." and ".." are the folder itself and its parent; following them would never end.
            if (recursive && name != L"." && name != L"..")
                folders.push_back(name);
        } else if (name.size() > 4 && lowered(name.substr(name.size() - 4)) == L".dll") {
            files.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The order of `FindNextFileW` depends on the file system, so names are sorted, without regard
    // to case.
    auto byName = [](const std::wstring& a, const std::wstring& b) { return lowered(a) < lowered(b); };
    std::sort(files.begin(), files.end(), byName);
    std::sort(folders.begin(), folders.end(), byName);
    // A folder's own files come before those of its subfolders, at every depth.
    for (const std::wstring& name : files)
        dlls.push_back(prefix + name);
    for (const std::wstring& name : folders)
        addFolderDlls(prefix + name, recursive, dlls);
}
