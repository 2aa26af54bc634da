// plughost: loads a component plug-in as its host does, calls every export
// with host-owned data and reports what the plug-in answers (report/), or
// checks a DLL against the host's contract (check/).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "CheckCommand.h"
#include "child/ChildCommand.h"
#include "run/FaultSource.h"
#include "Console.h"
#include "merge/MergeCommand.h"
#include "ReportCommand.h"

int main()
{
    Console console;

    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> argumentWords;
    for (int i = 1; words != nullptr && i < count; ++i)
        argumentWords.push_back(words[i]);
    LocalFree(words);

    // `check` and `merge` are subcommands; a DLL of either name is given as ./check or ./merge.
    // `check-child` is check's own, hidden: the child that runs one rule.
    if (!argumentWords.empty() && argumentWords[0] == L"check")
        return runCheckCommand(std::vector<std::wstring>(argumentWords.begin() + 1, argumentWords.end()), console,
                               PLUGHOST_VERSION);
    // `merge` joins the JSON results of the parts of a sharded check.
    if (!argumentWords.empty() && argumentWords[0] == L"merge")
        return runMergeCommand(std::vector<std::wstring>(argumentWords.begin() + 1, argumentWords.end()), console);
    if (!argumentWords.empty() && argumentWords[0] == L"check-child")
        return runCheckChildCommand(std::vector<std::wstring>(argumentWords.begin() + 1, argumentWords.end()));
    // `check-fault`, also check's own: dbghelp's reading of a faulted DLL's debug information, and its minidump.
    if (!argumentWords.empty() && argumentWords[0] == L"check-fault")
        return runCheckFaultCommand(std::vector<std::wstring>(argumentWords.begin() + 1, argumentWords.end()));
    return runReportCommand(argumentWords, console);
}
