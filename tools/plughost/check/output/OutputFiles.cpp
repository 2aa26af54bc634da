// --output-dir: a text, JSON and JUnit file per DLL, each as a run of that
// DLL alone would give it.
#include <windows.h>

#include <cstdio>
#include <cwctype>

#include "CheckOutput.h"
#include "Console.h"

namespace {

std::wstring fileNameOf(const std::wstring& path)
{
    // Either kind of slash ends the folder part. A path without one is returned whole.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Takes its text by value and changes that copy, so the caller's path keeps its case.
std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

}  // namespace

bool writeOutputFile(const std::wstring& path, const std::string& text, const std::string& what, std::string& problem)
{
    // CREATE_ALWAYS replaces a file of an earlier run, and the share mode of 0 keeps others from
    // opening it until it is closed.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // The order matters: WriteFile runs only with a valid handle, and a write that ends short
    // counts as a failure.
    const bool whole = file != INVALID_HANDLE_VALUE &&
                       WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size();
    // The message is made before CloseHandle, which could replace the last error.
    if (!whole)
        problem = "cannot write " + what + " " + utf8(path) + ": " + utf8(systemMessage(GetLastError()));
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return whole;
}

// For a\x.dll and b\x.dll, each gets "x.dll-" and 8 hex digits from its own path. Paths that
// differ only in case count as the same DLL and cause no suffix.
std::wstring outputFileName(const std::wstring& dll, const std::vector<std::wstring>& named)
{
    const std::wstring name = fileNameOf(dll);
    for (const std::wstring& other : named)
        if (lowered(fileNameOf(other)) == lowered(name) && lowered(other) != lowered(dll)) {
            wchar_t code[24];
            std::swprintf(code, 24, L"-%08llx", static_cast<unsigned long long>(pathHash(dll) & 0xFFFFFFFFull));
            return name + code;
        }
    return name;
}

void writeOutputFolder(const std::wstring& folder, CheckRun& run)
{
    // The folder must not be empty, as back() needs a last character.
    const std::wstring prefix = folder.back() == L'\\' || folder.back() == L'/' ? folder : folder + L"\\";
    std::vector<DllCheck> dlls;
    // The DLLs are swapped out while the run is copied, so that their results are not copied
    // along, and swapped back right after.
    dlls.swap(run.dlls);
    CheckRun alone = run;  // the run's settings, without its DLLs and their files
    dlls.swap(run.dlls);
    alone.outputProblem.clear();
    for (const DllCheck& dll : run.dlls) {
        // With a single DLL in the run, the counts, verdict and exit status in its files are its
        // own.
        alone.dlls = {dll};
        const std::wstring base = prefix + dll.outputName;
        std::string problem;
        const std::string what = "--output-dir file";
        // The first write that fails skips the other files of this DLL, but the next DLL is still
        // tried. Only the first problem is kept for the run.
        if ((!writeOutputFile(base + L".txt", checkText(alone), what, problem) ||
             !writeOutputFile(base + L".json", checkJson(alone), what, problem) ||
             !writeOutputFile(base + L".junit.xml", checkJUnit(alone), what, problem)) &&
            run.outputProblem.empty())
            run.outputProblem = problem;
    }
}
