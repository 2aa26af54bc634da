#include "CheckCommand.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "CheckOutput.h"
#include "CommandLine.h"
#include "ExitStatus.h"
#include "FerolindeExports.h"
#include "PeImage.h"
#include "PluginBinding.h"

namespace {

const char Usage[] =
    "Usage: plughost check [options] DLL...\n"
    "Checks each component DLL against the host's contract, one rule at a time, each rule in a\n"
    "child process of its own. A DLL named check is given as ./check.\n"
    "\n"
    "  --json            the results as one JSON document on standard output\n"
    "  --junit FILE      also write them as JUnit XML to FILE, one test case per rule\n"
    "  --expect FILE     also compare every answer with FILE, a report that plughost --json\n"
    "                    wrote for a trusted build\n"
    "  --only GLOB       only the rules that GLOB names: a rule ID, a pattern of one (* and ?)\n"
    "                    or a family (buffers); may be repeated\n"
    "  --skip GLOB=WHY   leave those rules out, with the reason the report gives; may be repeated\n"
    "  --seed N          the seed of the random calls (default 0); --seed time picks one\n"
    "  --timeout S       the budget of one call in seconds (default 10); what a rule holds on\n"
    "                    purpose (a trapped call, many threads) is measured against its own wait\n"
    "  -j N              rules run at once (default: the number of processors)\n"
    "  --in-process      run the rules in plughost's own process, one after another (for a\n"
    "                    debugger: a fault is then plughost's own; a hang ends the run)\n"
    "  -v, --verbose     show every failure of a rule that the run kept, not the first few\n"
    "  --list            print every rule with its level, source and what it checks\n"
    "  --help            this text\n"
    "\n"
    "Verdicts: PASSED, FAILED (a MUST rule broke), WARNING (a SHOULD rule broke), SKIPPED (with\n"
    "its reason), CRASHED (the component faulted: code, where, in which call), HUNG (a call past\n"
    "its budget; the child is ended and the other rules go on) and ERROR (this machine could not\n"
    "start the rule's child process). A failed rule names the call, what happened, what the\n"
    "contract expected, and the command that repeats just that rule.\n"
    "\n" PLUGHOST_EXIT_STATUS_TABLE;

struct CheckArguments {
    std::vector<std::wstring> dlls;
    bool json = false;
    std::wstring junitPath;
    std::vector<std::string> only;
    std::string child;  // --child RULE: this process is a child running one rule
    unsigned childStart = 1;  // --start N: the child's Nth start for its rule
    bool list = false;
    bool help = false;
    bool verbose = false;
    RunSettings settings;
};

bool matchesAnyRule(const std::string& glob)
{
    for (const Rule& rule : ruleTable())
        if (ruleMatches(glob, rule))
            return true;
    return false;
}

std::wstring parseCheckArguments(const std::vector<std::wstring>& words, CheckArguments& arguments)
{
    OptionReader reader(words);
    bool onlyPaths = false;
    while (reader.next()) {
        const std::wstring& word = reader.word();
        if (onlyPaths || word.empty() || word[0] != L'-') {
            arguments.dlls.push_back(word);
            continue;
        }
        const std::wstring& option = reader.option();
        std::wstring value;
        unsigned long long number = 0;
        if (option == L"--") {
            onlyPaths = true;
        } else if (option == L"--help" || option == L"-h" || option == L"/?") {
            arguments.help = true;
        } else if (option == L"--json") {
            arguments.json = true;
        } else if (option == L"--list") {
            arguments.list = true;
        } else if (option == L"--verbose" || option == L"-v") {
            arguments.verbose = true;
        } else if (option == L"--in-process") {
            arguments.settings.inProcess = true;
        } else if (option == L"--junit") {
            if (reader.value(value) && !value.empty())
                arguments.junitPath = value;
            else
                reader.fail(L"--junit needs a file name");
        } else if (option == L"--expect") {
            if (reader.value(value) && !value.empty())
                arguments.settings.expectPath = value;
            else
                reader.fail(L"--expect needs a report file");
        } else if (option == L"--only") {
            if (reader.value(value) && validRuleGlob(utf8(value)))
                arguments.only.push_back(utf8(value));
            else
                reader.fail(L"--only needs a rule ID, a pattern of one such as buffers.*, or a family such as "
                            L"buffers (plughost check --list)");
        } else if (option == L"--skip") {
            // RULE=REASON: the option's own = comes first.
            std::wstring rule, reason;
            if (reader.value(value)) {
                const size_t split = value.find(L'=');
                if (split != std::wstring::npos) {
                    rule = value.substr(0, split);
                    reason = value.substr(split + 1);
                }
            }
            if (rule.empty() || reason.find_first_not_of(L" \t") == std::wstring::npos)
                reader.fail(L"--skip needs RULE=REASON: a skip without a reason is refused");
            else if (!validRuleGlob(utf8(rule)) || !matchesAnyRule(utf8(rule)))
                reader.fail(L"--skip names no rule: " + rule + L" (plughost check --list)");
            else
                arguments.settings.skips.push_back({utf8(rule), utf8(reason)});
        } else if (option == L"--seed") {
            if (reader.value(value) && value == L"time")
                arguments.settings.seed = GetTickCount64() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
            else if (parseDecimal(value, ~0ull, number))
                arguments.settings.seed = number;
            else
                reader.fail(L"--seed needs a number, or time");
        } else if (option == L"--timeout") {
            if (reader.number(1, 3600, number))
                arguments.settings.timeoutSeconds = static_cast<unsigned>(number);
            else
                reader.fail(L"--timeout needs seconds from 1 to 3600");
        } else if (option == L"-j" || option == L"--jobs") {
            if (reader.number(1, 64, number))
                arguments.settings.jobs = static_cast<unsigned>(number);
            else
                reader.fail(L"-j needs a number from 1 to 64");
        } else if (option == L"--child") {
            if (reader.value(value))
                arguments.child = utf8(value);
        } else if (option == L"--start") {
            if (reader.number(1, 100, number))
                arguments.childStart = static_cast<unsigned>(number);
        } else {
            reader.fail(L"unknown option " + option);
        }
    }
    return reader.wrong();
}

std::string listText()
{
    std::string out;
    std::string family;
    for (const Rule& rule : ruleTable()) {
        if (familyOf(rule) != family) {
            family = familyOf(rule);
            out += (out.empty() ? "" : "\n") + family + "\n";
        }
        char line[128];
        std::snprintf(line, sizeof line, "  %-36s %-6s  ", rule.id, rule.level == RuleLevel::Must ? "MUST" : "SHOULD");
        out += line + std::string(rule.line) + "\n";
        out += std::string(46, ' ') + "source: " + rule.source + "\n";
    }
    return out;
}

// What keeps a file from being checked at all, from its headers alone:
// status 2 or 3 with the reason, else 0. A DLL for another machine is
// judged by binary.pe64 alone: `otherMachine` is then set.
int screenFile(const std::wstring& path, std::string& problem, bool& otherMachine)
{
    otherMachine = false;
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
        problem = image.machine == IMAGE_FILE_MACHINE_I386 || !image.pe32Plus
                      ? "a 32-bit DLL: a 64-bit host cannot load it"
                      : "a DLL for another machine (Machine " + hex(image.machine, 4) + "): a 64-bit host cannot load it";
        return ExitCannotLoad;
    }
    for (const PeExport& entry : image.exports)
        for (const TFerolindeExportEntry& expected : FerolindeExportTable)
            if (entry.name == expected.name)
                return 0;
    problem = "not a component: none of the seventeen exports is there";
    return ExitNotAComponent;
}

std::string ruleCount(size_t count)
{
    return std::to_string(count) + (count == 1 ? " rule" : " rules");
}

// The rules for a DLL that no 64-bit host can load: binary.pe64 says why,
// every other rule is skipped with that reason.
std::vector<RuleResult> judgeOtherMachine(const std::vector<const Rule*>& rules, const RunSettings& settings,
                                          const ExpectedAnswers* expected, const std::string& problem)
{
    std::vector<const Rule*> pe64;
    for (const Rule* rule : rules)
        if (std::string(rule->id) == "binary.pe64")
            pe64.push_back(rule);
    bool stopped = false;
    const std::vector<RuleResult> judged = runRules(pe64, settings, expected, stopped);
    std::vector<RuleResult> results;
    for (const Rule* rule : rules) {
        if (!judged.empty() && judged.front().rule == rule) {
            results.push_back(judged.front());
            continue;
        }
        RuleResult skipped;
        skipped.rule = rule;
        skipped.verdict = Verdict::Skipped;
        skipped.reason = "not run: " + problem + " (binary.pe64)";
        results.push_back(skipped);
    }
    return results;
}

}  // namespace

int runCheckCommand(const std::vector<std::wstring>& words, const Console& console, const std::string& version)
{
    CheckArguments arguments;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    arguments.settings.jobs = system.dwNumberOfProcessors;
    const std::wstring wrong = parseCheckArguments(words, arguments);
    if (!wrong.empty()) {
        console.error("plughost check: " + utf8(wrong) + " (plughost check --help shows the options)\n");
        return ExitBadArguments;
    }
    if (arguments.help) {
        console.out(Usage);
        return ExitSuccess;
    }
    if (arguments.list) {
        console.out(listText());
        return ExitSuccess;
    }

    ExpectedAnswers expected;
    const ExpectedAnswers* expectedAnswers = nullptr;
    if (!arguments.settings.expectPath.empty()) {
        std::string problem;
        if (!loadExpectedAnswers(arguments.settings.expectPath, expected, problem)) {
            console.error("plughost check: --expect " + utf8(arguments.settings.expectPath) + ": " + problem + "\n");
            return ExitBadArguments;
        }
        expectedAnswers = &expected;
        arguments.settings.expectAsTyped = arguments.settings.expectPath;
        arguments.settings.expectPath = fullPath(arguments.settings.expectPath);
    }

    if (!arguments.child.empty()) {
        const Rule* rule = findRule(arguments.child);
        if (rule == nullptr || arguments.dlls.size() != 1)
            return ExitBadArguments;
        // For plughost's own tests: a child that never begins, as on a
        // machine that cannot start processes, for its first N starts.
        wchar_t failing[16];
        const DWORD length = GetEnvironmentVariableW(L"PLUGHOST_TEST_FAILED_CHILD_STARTS", failing, 16);
        unsigned long long failedStarts = 0;
        if (length > 0 && length < 16 && parseDecimal(std::wstring(failing, length), 100, failedStarts) &&
            arguments.childStart <= failedStarts)
            return ExitBadArguments;
        arguments.settings.dllPath = arguments.dlls[0];
        runChildRule(*rule, arguments.settings, expectedAnswers);
    }

    if (arguments.dlls.empty()) {
        console.error("plughost check: name at least one DLL (plughost check --help shows the options)\n");
        return ExitBadArguments;
    }

    std::vector<const Rule*> rules;
    for (const Rule& rule : ruleTable()) {
        bool chosen = arguments.only.empty();
        for (const std::string& glob : arguments.only)
            chosen = chosen || ruleMatches(glob, rule);
        if (chosen)
            rules.push_back(&rule);
    }
    if (rules.empty()) {
        console.error("plughost check: --only matches no rule (plughost check --list)\n");
        return ExitBadArguments;
    }

    // The JUnit file is made before any rule runs: a run that cannot keep
    // its results must not cost the time of the rules first.
    HANDLE junitFile = INVALID_HANDLE_VALUE;
    if (!arguments.junitPath.empty()) {
        junitFile = CreateFileW(arguments.junitPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (junitFile == INVALID_HANDLE_VALUE) {
            console.error("plughost check: cannot create --junit " + utf8(arguments.junitPath) + ": " +
                          utf8(systemMessage(GetLastError())) + "\n");
            return ExitBadArguments;
        }
    }

    // run.sh says how it was started, so that a repeat line runs as printed.
    wchar_t startedAs[512];
    const DWORD startedLength = GetEnvironmentVariableW(L"PLUGHOST_COMMAND", startedAs, 512);
    if (startedLength > 0 && startedLength < 512)
        arguments.settings.command = utf8(std::wstring(startedAs, startedLength));

    CheckRun run;
    run.plughostVersion = version;
    run.wineVersion = wineVersion();
    run.settings = arguments.settings;
    run.verbose = arguments.verbose;
    bool stopped = false;
    for (const std::wstring& dll : arguments.dlls) {
        DllCheck checked;
        checked.asTyped = dll;
        checked.fullPath = fullPath(dll);
        checked.sha256 = fileSha256(checked.fullPath);
        const ULONGLONG started = GetTickCount64();
        bool otherMachine = false;
        checked.status = screenFile(checked.fullPath, checked.problem, otherMachine);
        RunSettings settings = arguments.settings;
        settings.dllPath = checked.fullPath;
        if (checked.status == 0 || otherMachine) {
            if (!arguments.json)
                console.error("plughost check: " + utf8(dll) + ": " + ruleCount(rules.size()) + ", " +
                              std::to_string(settings.inProcess ? 1 : std::min<size_t>(settings.jobs, rules.size())) +
                              " at a time ...\n");
            checked.results = otherMachine ? judgeOtherMachine(rules, settings, expectedAnswers, checked.problem)
                                           : runRules(rules, settings, expectedAnswers, stopped);
        }
        checked.seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
        run.dlls.push_back(std::move(checked));
        if (stopped)
            break;  // --in-process: a call is still inside the component
    }

    if (junitFile != INVALID_HANDLE_VALUE) {
        const std::string junit = checkJUnit(run);
        DWORD written = 0;
        if (!WriteFile(junitFile, junit.data(), static_cast<DWORD>(junit.size()), &written, nullptr) ||
            written != junit.size() || !FlushFileBuffers(junitFile))
            run.outputProblem = "cannot write --junit " + utf8(arguments.junitPath) + ": " +
                                utf8(systemMessage(GetLastError()));
        CloseHandle(junitFile);
    }
    // The results are shown even when the file could not take them.
    const int status = runExitStatus(run);
    console.out(arguments.json ? checkJson(run) : checkText(run));
    if (!run.outputProblem.empty())
        console.error("plughost check: " + run.outputProblem + "\n");
    if (stopped)
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));  // without unloading
    return status;
}
