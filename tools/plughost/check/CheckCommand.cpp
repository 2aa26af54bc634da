// `plughost check`: the arguments read, the DLLs planned and screened, their
// rules run in one pool, the results in the forms asked for.
#include "CheckCommand.h"

#include <windows.h>

#include <cstdio>

#include "Baseline.h"
#include "CheckHtml.h"
#include "CheckOptions.h"
#include "CheckOutput.h"
#include "CommandLine.h"
#include "DllPlan.h"
#include "DllScreening.h"
#include "ExitStatus.h"
#include "RuleReference.h"

namespace {

// False when the run ends here: `status` then holds its exit status.
bool readArguments(const std::vector<std::wstring>& words, CheckArguments& arguments, const Console& console,
                   int& status)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    arguments.settings.jobs = system.dwNumberOfProcessors;
    const std::wstring wrong = parseCheckArguments(words, arguments);
    if (!wrong.empty()) {
        console.error("plughost check: " + utf8(wrong) + " (plughost check --help shows the options)\n");
        status = ExitBadArguments;
        return false;
    }
    if (arguments.help) {
        console.out(CheckUsage);
        status = ExitSuccess;
        return false;
    }
    return true;
}

// --expect: loaded, and its path made full for the children.
bool loadExpected(CheckArguments& arguments, ExpectedAnswers& expected, const Console& console)
{
    RunSettings& settings = arguments.settings;
    if (settings.expectPath.empty())
        return true;
    std::string problem;
    if (!loadExpectedAnswers(settings.expectPath, expected, problem)) {
        console.error("plughost check: --expect " + utf8(settings.expectPath) + ": " + problem + "\n");
        return false;
    }
    settings.expectAsTyped = settings.expectPath;
    settings.expectPath = fullPath(settings.expectPath);
    return true;
}

// The rules --only names, in the table's order; every rule without it.
std::vector<const Rule*> chosenRules(const CheckArguments& arguments)
{
    std::vector<const Rule*> rules;
    for (const Rule& rule : ruleTable()) {
        bool chosen = arguments.only.empty();
        for (const std::string& glob : arguments.only)
            chosen = chosen || ruleMatches(glob, rule);
        if (chosen)
            rules.push_back(&rule);
    }
    return rules;
}

bool loadBaselineOf(const CheckArguments& arguments, Baseline& baseline, const Console& console)
{
    std::string problem;
    if (arguments.baselinePath.empty() || loadBaseline(arguments.baselinePath, baseline, problem))
        return true;
    console.error("plughost check: --baseline " + utf8(arguments.baselinePath) + ": " + problem + "\n");
    return false;
}

// An output file (--junit, --write-baseline) is made before any rule runs:
// a run that cannot keep its results must not cost the time of the rules first.
bool createOutput(const std::wstring& path, const char* option, const Console& console, HANDLE& file)
{
    // CREATE_ALWAYS empties a file that exists, so its old content is gone before the rules start.
    // Sharing is off, so no other program can open the file until writeOutput closes it.
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        console.error(std::string("plughost check: cannot create ") + option + " " + utf8(path) + ": " +
                      utf8(systemMessage(GetLastError())) + "\n");
    return file != INVALID_HANDLE_VALUE;
}

void writeOutput(HANDLE file, const std::string& text, const char* option, const std::wstring& path, CheckRun& run)
{
    DWORD written = 0;
    if ((!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size() ||
         !FlushFileBuffers(file)) &&
        run.outputProblem.empty())
        run.outputProblem =
            std::string("cannot write ") + option + " " + utf8(path) + ": " + utf8(systemMessage(GetLastError()));
    CloseHandle(file);
}

struct OutputFiles {
    HANDLE junit = INVALID_HANDLE_VALUE;
    HANDLE baseline = INVALID_HANDLE_VALUE;
    HANDLE html = INVALID_HANDLE_VALUE;
};

bool createOutputs(const CheckArguments& arguments, const Console& console, OutputFiles& files)
{
    if (!arguments.junitPath.empty() && !createOutput(arguments.junitPath, "--junit", console, files.junit))
        return false;
    if (!arguments.writeBaselinePath.empty() &&
        !createOutput(arguments.writeBaselinePath, "--write-baseline", console, files.baseline)) {
        if (files.junit != INVALID_HANDLE_VALUE)
            CloseHandle(files.junit);
        return false;
    }
    if (!arguments.htmlPath.empty() && !createOutput(arguments.htmlPath, "--html", console, files.html)) {
        for (HANDLE file : {files.junit, files.baseline})
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        return false;
    }
    return true;
}

// --shard, else the sharding variables of GoogleTest or Bazel, whose
// status file is touched to say they are read.
bool chooseShard(CheckArguments& arguments, const Console& console)
{
    std::string wrong = arguments.shard.active() ? "" : shardFromEnvironment(arguments.shard);
    if (wrong.empty())
        wrong = touchShardStatusFile();
    if (!wrong.empty())
        console.error("plughost check: " + wrong + " (plughost check --help shows the options)\n");
    return wrong.empty();
}

// The folder that --output-dir or --dump-dir names, made if need be before
// any rule runs.
bool makeOptionFolder(const std::wstring& folder, const char* option, const Console& console)
{
    if (folder.empty() || CreateDirectoryW(folder.c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && isFolder(folder))
        return true;
    console.error("plughost check: cannot make " + std::string(option) + " " + utf8(folder) + ": " +
                  utf8(systemMessage(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error)) + "\n");
    return false;
}

// When the run began, for JUnit: ISO 8601 in UTC.
std::string timestampNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

std::string hostName()
{
    wchar_t name[256];
    DWORD length = 256;
    return GetComputerNameExW(ComputerNameDnsHostname, name, &length) ? utf8(std::wstring(name, length)) : "";
}

// How plughost was started: run.sh says so, that a repeat line runs as printed.
std::string startedAs(const std::string& otherwise)
{
    wchar_t command[512];
    const DWORD length = GetEnvironmentVariableW(L"PLUGHOST_COMMAND", command, 512);
    return length > 0 && length < 512 ? utf8(std::wstring(command, length)) : otherwise;
}

ProgressShown progressShown(const CheckArguments& arguments)
{
    // Standard error is a console: its progress line can be rewritten.
    DWORD mode = 0;
    if (arguments.quiet)
        return ProgressShown::Off;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0 ? ProgressShown::Line : ProgressShown::Lines;
}

// The run as the outputs take it: every plan's DLL, with its results against the baseline.
CheckRun checkRun(const CheckArguments& arguments, const std::string& version, std::vector<DllPlan>& plans,
                  const std::vector<std::wstring>& listed, const std::vector<const Rule*>& rules,
                  const Baseline& baseline, const std::string& began)
{
    CheckRun run;
    run.shard = arguments.shard;
    const std::string host = hostName();
    run.plughostVersion = version;
    run.wineVersion = wineVersion();
    run.settings = arguments.settings;
    for (const Rule* rule : rules)
        run.ruleIds.push_back(rule->id);
    run.verbose = arguments.verbose;
    run.strict = arguments.strict;
    for (DllPlan& plan : plans) {
        DllCheck& checked = plan.checked;
        if (!plan.runs.empty()) {
            checked.results = baseline.apply(planResults(plan, rules), checked.asTyped);
            checked.seconds = plan.runs.front().seconds;
        }
        checked.timestamp = began;
        checked.hostName = host;
        run.dlls.push_back(std::move(checked));
    }
    run.failuresOnly = arguments.failuresOnly;
    run.named = arguments.dlls;
    // The baseline lines this run can judge: every line of its rules. A
    // split run (--shard) says which DLLs the other parts check.
    BaselineScope scope;
    scope.rules = rules;
    for (const std::wstring& dll : listed)
        if (!arguments.shard.holds(dll))
            scope.dllsElsewhere.push_back(dll);
    run.baselineLines = baseline.judge(run, scope);
    run.unmatchedBaseline = unmatchedOf(run.baselineLines);
    return run;
}

int report(CheckRun& run, const OutputFiles& files, const CheckArguments& arguments, const Console& console)
{
    if (files.junit != INVALID_HANDLE_VALUE)
        writeOutput(files.junit, checkJUnit(run), "--junit", arguments.junitPath, run);
    if (files.baseline != INVALID_HANDLE_VALUE)
        writeOutput(files.baseline, baselineText(run), "--write-baseline", arguments.writeBaselinePath, run);
    if (files.html != INVALID_HANDLE_VALUE) {
        if (!arguments.json && !arguments.quiet)
            console.error("plughost check: --html: the symbol and titles of each DLL ...\n");
        writeOutput(files.html, checkHtml(run, fetchFaces(run, run.settings.jobs)), "--html", arguments.htmlPath, run);
    }
    if (!arguments.outputDir.empty())
        writeOutputFolder(arguments.outputDir, run);
    // The results are shown even when the file could not take them.
    const int status = runExitStatus(run);
    console.out(arguments.json ? checkJson(run) : checkText(run));
    if (!run.outputProblem.empty())
        console.error("plughost check: " + run.outputProblem + "\n");
    return status;
}

}  // namespace

int runCheckCommand(const std::vector<std::wstring>& words, const Console& console, const std::string& version)
{
    CheckArguments arguments;
    int status = ExitSuccess;
    if (!readArguments(words, arguments, console, status))
        return status;
    if (asksForRuleReference(arguments))
        return printRuleReference(arguments, console);
    ExpectedAnswers expected;
    if (!loadExpected(arguments, expected, console))
        return ExitBadArguments;
    if (arguments.dlls.empty()) {
        console.error("plughost check: name at least one DLL (plughost check --help shows the options)\n");
        return ExitBadArguments;
    }
    const std::vector<const Rule*> rules = chosenRules(arguments);
    if (rules.empty()) {
        console.error("plughost check: --only matches no rule (plughost check --list)\n");
        return ExitBadArguments;
    }
    if (!chooseShard(arguments, console) || !makeOptionFolder(arguments.outputDir, "--output-dir", console))
        return ExitBadArguments;
    Baseline baseline;
    OutputFiles files;
    // The children write their dumps by its full path.
    if (!arguments.settings.dumpDir.empty())
        arguments.settings.dumpDir = fullPath(arguments.settings.dumpDir);
    if (!loadBaselineOf(arguments, baseline, console) ||
        !makeOptionFolder(arguments.settings.dumpDir, "--dump-dir", console) ||
        !createOutputs(arguments, console, files))
        return ExitBadArguments;
    arguments.settings.command = startedAs(arguments.settings.command);

    // Every DLL, named or found in a folder, is screened first; then the
    // rules of them all share one pool of children.
    std::vector<std::wstring> listed;
    std::vector<DllPlan> plans = planDlls(arguments, rules, console, listed);
    if (arguments.shard.active() && plans.empty())
        console.error("plughost check: --shard " + arguments.shard.name() + ": no DLL to check in this part (of " +
                      std::to_string(listed.size()) + " named)\n");
    printShuffledOrders(arguments, rules, console);
    bool anyRuns = false;
    for (const DllPlan& plan : plans)
        anyRuns = anyRuns || !plan.runs.empty();
    if (!arguments.json && !arguments.quiet && anyRuns)
        console.error("plughost check: " + std::to_string(arguments.settings.inProcess ? 1 : arguments.settings.jobs) +
                      " at a time ...\n");
    bool stopped = false, interrupted = false;
    const std::string began = timestampNow();
    runPlans(plans, arguments.settings.expectPath.empty() ? nullptr : &expected, progressShown(arguments), console,
             stopped, interrupted);

    CheckRun run = checkRun(arguments, version, plans, listed, rules, baseline, began);
    run.interrupted = interrupted;
    status = report(run, files, arguments, console);
    if (stopped)
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));  // without unloading
    return status;
}
