#include "CheckCommand.h"

#include <windows.h>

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
    "                    wrote for a trusted build (format 2)\n"
    "  --only GLOB       only the rules whose ID matches (* and ?); may be repeated\n"
    "  --skip RULE=WHY   leave a rule out, with the reason the report gives; may be repeated\n"
    "  --seed N          the seed of the random calls (default 0); --seed time picks one\n"
    "  --timeout S       each rule's time budget in seconds (default 30)\n"
    "  -j N              rules run at once (default: the number of processors)\n"
    "  --in-process      run the rules in plughost's own process, one after another (for a\n"
    "                    debugger: a fault or a hang is then plughost's own)\n"
    "  --list            print every rule with its level, source and what it checks\n"
    "  --help            this text\n"
    "\n"
    "Verdicts: PASSED, FAILED (a MUST rule broke), WARNING (a SHOULD rule broke), SKIPPED (with\n"
    "its reason), CRASHED (the component faulted: code, where, in which call) and HUNG (past its\n"
    "budget; the child is ended and the other rules go on). A failed rule names the call, what\n"
    "happened, what the contract expected, and the command that repeats just that rule.\n"
    "\n" PLUGHOST_EXIT_STATUS_TABLE;

struct CheckArguments {
    std::vector<std::wstring> dlls;
    bool json = false;
    std::wstring junitPath;
    std::vector<std::string> only;
    std::string child;  // --child RULE: this process is a child running one rule
    bool list = false;
    bool help = false;
    RunSettings settings;
};

bool validRuleGlob(const std::string& glob)
{
    for (char c : glob)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '*' || c == '?'))
            return false;
    return !glob.empty();
}

bool globMatches(const char* glob, const char* text)
{
    if (*glob == 0)
        return *text == 0;
    if (*glob == '*')
        return globMatches(glob + 1, text) || (*text != 0 && globMatches(glob, text + 1));
    return *text != 0 && (*glob == '?' || *glob == *text) && globMatches(glob + 1, text + 1);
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
                reader.fail(L"--only needs a rule ID or a pattern of one, such as buffers.* (plughost check --list)");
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
            else if (findRule(utf8(rule)) == nullptr)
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
// status 2 or 3 with the reason, else 0.
int screenFile(const std::wstring& path, std::string& problem)
{
    problem = utf8(whyNoFile(path));
    if (!problem.empty())
        return ExitCannotLoad;
    const PeImage image = readPeImage(path);
    if (!image.isPe) {
        problem = image.problem;
        return ExitCannotLoad;
    }
    if (!image.pe32Plus)
        return 0;  // binary.pe64 says what it is; nothing else can load it
    for (const PeExport& entry : image.exports)
        for (const TFerolindeExportEntry& expected : FerolindeExportTable)
            if (entry.name == expected.name)
                return 0;
    problem = "not a component: none of the seventeen exports is there";
    return ExitNotAComponent;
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
        arguments.settings.expectPath = fullPath(arguments.settings.expectPath);
    }

    if (!arguments.child.empty()) {
        const Rule* rule = findRule(arguments.child);
        if (rule == nullptr || arguments.dlls.size() != 1)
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
            chosen = chosen || globMatches(glob.c_str(), rule.id);
        if (chosen)
            rules.push_back(&rule);
    }
    if (rules.empty()) {
        console.error("plughost check: --only matches no rule (plughost check --list)\n");
        return ExitBadArguments;
    }

    CheckRun run;
    run.plughostVersion = version;
    run.wineVersion = wineVersion();
    run.settings = arguments.settings;
    for (const std::wstring& dll : arguments.dlls) {
        DllCheck checked;
        checked.asTyped = dll;
        checked.fullPath = fullPath(dll);
        checked.sha256 = fileSha256(checked.fullPath);
        const ULONGLONG started = GetTickCount64();
        checked.status = screenFile(checked.fullPath, checked.problem);
        if (checked.status == 0) {
            RunSettings settings = arguments.settings;
            settings.dllPath = checked.fullPath;
            if (!arguments.json)
                console.error("plughost check: " + utf8(dll) + ": " + std::to_string(rules.size()) + " rules, " +
                              std::to_string(settings.inProcess ? 1 : settings.jobs) + " at a time ...\n");
            checked.results = runRules(rules, settings, expectedAnswers);
        }
        checked.seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
        run.dlls.push_back(std::move(checked));
    }

    if (!arguments.junitPath.empty()) {
        const std::string junit = checkJUnit(run);
        HANDLE file = CreateFileW(arguments.junitPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        const bool ok = file != INVALID_HANDLE_VALUE &&
                        WriteFile(file, junit.data(), static_cast<DWORD>(junit.size()), &written, nullptr) &&
                        written == junit.size();
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!ok) {
            console.error("plughost check: cannot write --junit " + utf8(arguments.junitPath) + ": " +
                          utf8(systemMessage(GetLastError())) + "\n");
            return ExitBadArguments;
        }
    }
    console.out(arguments.json ? checkJson(run) : checkText(run));
    return runExitStatus(run);
}
