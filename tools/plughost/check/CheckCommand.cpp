#include "CheckCommand.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Baseline.h"
#include "CheckOutput.h"
#include "ClauseTable.h"
#include "CommandLine.h"
#include "ExitStatus.h"
#include "FerolindeExports.h"
#include "JsonWriter.h"
#include "PeImage.h"
#include "PluginBinding.h"
#include "Repeats.h"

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
    "  --baseline FILE   known failures, one a line: RULE-GLOB [dll=NAME] : REASON (# comments);\n"
    "                    a listed failure is XFAIL and passes, a listed rule that passes is XPASS\n"
    "  --strict          an XPASS fails the run (exit status 6)\n"
    "  --write-baseline FILE  write this run's failures to FILE as a --baseline takes them\n"
    "  --seed N          the seed of the random calls (default 0); --seed time picks one\n"
    "  --timeout S       the budget of one call in seconds (default 10); what a rule holds on\n"
    "                    purpose (a trapped call, many threads) is measured against its own wait\n"
    "  -j N              rules run at once, of every DLL together (default: the number of\n"
    "                    processors)\n"
    "  -r, --recursive   a folder's subfolders too (a folder gives every .dll in it, by name)\n"
    "  -q, --quiet       no progress on standard error\n"
    "  --repeat N        run each rule N times, each run with a seed drawn from --seed; a rule\n"
    "                    fails if any run fails (\"failed 3 of 20\", with those runs' seeds)\n"
    "  --shuffle         start the rules in an order drawn from the seed (printed on standard\n"
    "                    error; the same --seed repeats it)\n"
    "  --in-process      run the rules in plughost's own process, one after another (for a\n"
    "                    debugger: a fault is then plughost's own; a hang ends the run)\n"
    "  -v, --verbose     show every failure of a rule that the run kept, not the first few\n"
    "  --level N         how much work the rules do, 1 to 10 (default 5): 1 for every commit,\n"
    "                    10 for a nightly run; --list shows what each level changes\n"
    "  --list            print every rule with MUST or SHOULD, its source, what it checks and\n"
    "                    what --level changes\n"
    "  --explain RULE    what the rule does, what its failure looks like, the usual causes\n"
    "                    and the contract's clauses it checks\n"
    "  --clauses         print the contract's clauses, each with the rules that check it or\n"
    "                    why none does (with --json as a JSON document)\n"
    "  --help            this text\n"
    "\n"
    "Verdicts: PASSED, FAILED (a MUST rule broke), WARNING (a SHOULD rule broke), SKIPPED (with\n"
    "its reason), CRASHED (the component faulted: code, where, in which call), HUNG (a call past\n"
    "its budget; the child is ended and the other rules go on), ERROR (this machine could not\n"
    "give the rule what it needs: a child process, threads, memory) and INTERRUPTED (Ctrl-C\n"
    "ended the run before the rule ended). A failed rule names the call, what happened, what the\n"
    "contract expected, and the command that repeats just that rule. With --baseline also XFAIL\n"
    "(a listed failure, shown with its own verdict and the baseline's reason) and XPASS (a listed\n"
    "rule that passes now).\n"
    "\n" PLUGHOST_EXIT_STATUS_TABLE;

struct CheckArguments {
    std::vector<std::wstring> dlls;
    bool json = false;
    std::wstring junitPath;
    std::wstring baselinePath;
    std::wstring writeBaselinePath;
    bool strict = false;
    std::vector<std::string> only;
    std::string child;  // --child RULE: this process is a child running one rule
    unsigned childStart = 1;  // --start N: the child's Nth start for its rule
    bool list = false;
    bool clauses = false;  // --clauses
    std::string explain;  // --explain RULE
    bool help = false;
    bool verbose = false;
    bool recursive = false;  // a folder's subfolders too
    unsigned repeat = 1;     // --repeat N: runs of each rule
    bool shuffle = false;    // --shuffle: the rules start in an order drawn from the seed
    bool quiet = false;      // no progress on standard error
    RunSettings settings;
};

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
        } else if (option == L"--clauses") {
            arguments.clauses = true;
        } else if (option == L"--explain") {
            if (reader.value(value))
                arguments.explain = utf8(value);
            else
                reader.fail(L"--explain needs a rule ID (plughost check --list)");
        } else if (option == L"--level") {
            if (reader.number(LowestDepthLevel, HighestDepthLevel, number))
                arguments.settings.level = static_cast<int>(number);
            else
                reader.fail(L"--level needs a number from 1 to 10");
        } else if (option == L"--verbose" || option == L"-v") {
            arguments.verbose = true;
        } else if (option == L"--strict") {
            arguments.strict = true;
        } else if (option == L"--recursive" || option == L"-r") {
            arguments.recursive = true;
        } else if (option == L"--repeat") {
            if (reader.number(1, 1000, number))
                arguments.repeat = static_cast<unsigned>(number);
            else
                reader.fail(L"--repeat needs a number of runs from 1 to 1000");
        } else if (option == L"--shuffle") {
            arguments.shuffle = arguments.settings.shuffle = true;
        } else if (option == L"--quiet" || option == L"-q") {
            arguments.quiet = true;
        } else if (option == L"--baseline" || option == L"--write-baseline") {
            if (reader.value(value) && !value.empty())
                (option == L"--baseline" ? arguments.baselinePath : arguments.writeBaselinePath) = value;
            else
                reader.fail(option + L" needs a file name");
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
        out += std::string(46, ' ') + "levels: " + rule.levels + "\n";
    }
    return out;
}

// --explain's last part: the clauses the rule checks, by ID and words.
std::string clausesOfRuleText(const std::string& ruleId)
{
    const std::vector<const Clause*> clauses = clausesOfRule(ruleId);
    std::string out = "\nClauses:\n" + std::string(clauses.empty() ? "  none\n" : "");
    for (const Clause* clause : clauses)
        out += "  " + std::string(clause->id) + "  " + clause->words +
               (clause->smallestLeak != nullptr ? std::string(" (its smallest leak seen: ") + clause->smallestLeak + ")"
                                                : std::string()) +
               "\n";
    return out;
}

// --clauses: one clause a line, its ID, then its rules or why none checks it.
std::string clausesText()
{
    std::string out;
    for (const Clause& clause : clauseTable()) {
        char id[64];
        std::snprintf(id, sizeof id, "%-42s ", clause.id);
        out += id;
        out += clause.unchecked == nullptr ? std::string(clause.rules) : "unchecked: " + std::string(clause.unchecked);
        if (clause.smallestLeak != nullptr)
            out += std::string(" (sees ") + clause.smallestLeak + ")";
        out += "\n";
    }
    return out;
}

std::string clausesJson()
{
    Json json;
    json.beginObject().field("document", "plughost-check-clauses").key("clauses").beginArray();
    for (const Clause& clause : clauseTable()) {
        json.beginObject().field("id", clause.id).field("words", clause.words).field("exports", clause.exports);
        json.key("rules").beginArray();
        for (const std::string& rule : rulesOfClause(clause))
            json.value(rule);
        json.endArray();
        if (clause.unchecked != nullptr)
            json.field("unchecked", clause.unchecked);
        if (clause.smallestLeak != nullptr)
            json.field("smallestLeak", clause.smallestLeak);
        json.endObject();
    }
    json.endArray().endObject();
    return json.finish();
}

std::string explainText(const Rule& rule)
{
    const RuleExplanation& explanation = rule.explanation;
    return std::string(rule.id) + " (" + (rule.level == RuleLevel::Must ? "MUST" : "SHOULD") + "): " + rule.line +
           "\n\nContract: " + rule.source + "\n\nWhat it does: " + explanation.does +
           "\n\nWhat a failure looks like: " + explanation.failure +
           "\n\nUsual causes and fixes: " + explanation.fixes + "\n\nLevels: " + rule.levels + "\n" +
           clausesOfRuleText(rule.id);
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

// An output file (--junit, --write-baseline) is made before any rule runs:
// a run that cannot keep its results must not cost the time of the rules first.
bool createOutput(const std::wstring& path, const char* option, const Console& console, HANDLE& file)
{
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
        run.outputProblem = std::string("cannot write ") + option + " " + utf8(path) + ": " +
                            utf8(systemMessage(GetLastError()));
    CloseHandle(file);
}

// `rules` in the order that `order` gives, and their IDs in one line.
std::vector<const Rule*> inOrder(const std::vector<const Rule*>& rules, const std::vector<size_t>& order)
{
    std::vector<const Rule*> ordered;
    for (size_t at : order)
        ordered.push_back(rules[at]);
    return ordered;
}

std::string ruleNames(const std::vector<const Rule*>& rules)
{
    std::string names;
    for (const Rule* rule : rules)
        names += (names.empty() ? "" : " ") + std::string(rule->id);
    return names;
}

// Each rule's runs, from `runs` parts of the pool from `first` on (each in
// its own order), as one result per rule in the order of `rules`.
std::vector<RuleResult> mergedRepeats(const std::vector<const Rule*>& rules, std::vector<DllRules>& pool,
                                      size_t first, unsigned runs)
{
    std::vector<RuleResult> merged;
    for (const Rule* rule : rules) {
        std::vector<RuleResult> ofRule;
        std::vector<uint64_t> seeds;
        for (unsigned r = 0; r < runs; ++r) {
            const DllRules& part = pool[first + r];
            for (size_t at = 0; at < part.rules.size(); ++at)
                if (part.rules[at] == rule) {
                    ofRule.push_back(part.results[at]);
                    seeds.push_back(part.settings.seed);
                }
        }
        merged.push_back(mergedRuns(ofRule, seeds));
    }
    return merged;
}

std::string ruleCount(size_t count)
{
    return std::to_string(count) + (count == 1 ? " rule" : " rules");
}

// The rules for a DLL that no 64-bit host can load: binary.pe64 alone runs,
// and says why; every other rule is skipped with that reason.
std::vector<const Rule*> otherMachineRules(const std::vector<const Rule*>& rules)
{
    std::vector<const Rule*> pe64;
    for (const Rule* rule : rules)
        if (std::string(rule->id) == "binary.pe64")
            pe64.push_back(rule);
    return pe64;
}

std::vector<RuleResult> otherMachineResults(const std::vector<const Rule*>& rules,
                                            const std::vector<RuleResult>& judged, const std::string& problem)
{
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

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Every .dll in `folder` (and with `recursive` its subfolders), by name.
void addFolderDlls(const std::wstring& folder, bool recursive, std::vector<std::wstring>& dlls)
{
    const std::wstring prefix = folder.back() == L'\\' || folder.back() == L'/' ? folder : folder + L"\\";
    std::vector<std::wstring> files, folders;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (recursive && name != L"." && name != L"..")
                folders.push_back(name);
        } else if (name.size() > 4 && lowered(name.substr(name.size() - 4)) == L".dll") {
            files.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    auto byName = [](const std::wstring& a, const std::wstring& b) { return lowered(a) < lowered(b); };
    std::sort(files.begin(), files.end(), byName);
    std::sort(folders.begin(), folders.end(), byName);
    for (const std::wstring& name : files)
        dlls.push_back(prefix + name);
    for (const std::wstring& name : folders)
        addFolderDlls(prefix + name, recursive, dlls);
}

// Standard error is a console: its progress line can be rewritten.
bool errorIsConsole()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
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
    if (arguments.clauses) {
        // The table refuses a row it cannot stand behind before it prints.
        const std::string problem = clauseTableProblem();
        if (!problem.empty()) {
            console.error("plughost check: the clause table: " + problem + "\n");
            return ExitBadArguments;
        }
        console.out(arguments.json ? clausesJson() : clausesText());
        return ExitSuccess;
    }
    if (!arguments.explain.empty()) {
        const Rule* rule = findRule(arguments.explain);
        if (rule == nullptr) {
            console.error("plughost check: --explain names no rule: " + arguments.explain + " (plughost check --list)\n");
            return ExitBadArguments;
        }
        console.out(explainText(*rule));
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

    Baseline baseline;
    if (!arguments.baselinePath.empty()) {
        std::string problem;
        if (!loadBaseline(arguments.baselinePath, baseline, problem)) {
            console.error("plughost check: --baseline " + utf8(arguments.baselinePath) + ": " + problem + "\n");
            return ExitBadArguments;
        }
    }

    HANDLE junitFile = INVALID_HANDLE_VALUE;
    if (!arguments.junitPath.empty() && !createOutput(arguments.junitPath, "--junit", console, junitFile))
        return ExitBadArguments;
    HANDLE baselineFile = INVALID_HANDLE_VALUE;
    if (!arguments.writeBaselinePath.empty() &&
        !createOutput(arguments.writeBaselinePath, "--write-baseline", console, baselineFile)) {
        if (junitFile != INVALID_HANDLE_VALUE)
            CloseHandle(junitFile);
        return ExitBadArguments;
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
    run.strict = arguments.strict;
    // Every DLL, named or found in a folder, is screened first; then the
    // rules of them all share one pool of children.
    std::vector<DllRules> pool;
    std::vector<bool> otherMachines;
    std::vector<size_t> poolIndex;  // each of run.dlls's first part of the pool, or ~0: none
    std::vector<unsigned> runsOf;   // how many parts (runs) each DLL checked has, in order
    for (const std::wstring& named : arguments.dlls) {
        const bool folder = isFolder(named);
        std::vector<std::wstring> found;
        if (folder)
            addFolderDlls(named, arguments.recursive, found);
        else
            found.push_back(named);
        for (const std::wstring& dll : found) {
            DllCheck checked;
            checked.asTyped = dll;
            checked.fullPath = fullPath(dll);
            bool otherMachine = false;
            checked.status = screenFile(checked.fullPath, checked.problem, otherMachine);
            if (folder && checked.status == ExitNotAComponent) {
                // A dependency lying beside the components.
                console.error("plughost check: " + utf8(dll) + ": passed over: " + checked.problem + "\n");
                continue;
            }
            checked.sha256 = fileSha256(checked.fullPath);
            if (checked.status == 0 || otherMachine) {
                if (!arguments.json && !arguments.quiet)
                    console.error("plughost check: " + utf8(dll) + ": " + ruleCount(rules.size()) + " ...\n");
                // A DLL for another machine is judged once, by binary.pe64 alone.
                const unsigned runs = otherMachine ? 1 : arguments.repeat;
                poolIndex.push_back(pool.size());
                for (unsigned run = 0; run < runs; ++run) {
                    DllRules part;
                    part.rules = otherMachine ? otherMachineRules(rules) : rules;
                    part.settings = arguments.settings;
                    part.settings.dllPath = checked.fullPath;
                    part.settings.seed = runSeed(arguments.settings.seed, run);
                    if (arguments.shuffle && !otherMachine)
                        part.rules = inOrder(part.rules, shuffledOrder(part.rules.size(), part.settings.seed));
                    pool.push_back(std::move(part));
                    otherMachines.push_back(otherMachine);
                }
                runsOf.push_back(runs);
            } else {
                poolIndex.push_back(~size_t(0));
            }
            run.dlls.push_back(std::move(checked));
        }
    }
    // Printed whatever the output's form: it is what repeats the order.
    if (arguments.shuffle)
        for (unsigned run = 0; run < arguments.repeat; ++run)
            console.error("plughost check: --shuffle, seed " + std::to_string(runSeed(arguments.settings.seed, run)) +
                          ": " + ruleNames(inOrder(rules, shuffledOrder(rules.size(),
                                                                       runSeed(arguments.settings.seed, run)))) +
                          "\n");
    if (!arguments.json && !arguments.quiet && !pool.empty())
        console.error("plughost check: " +
                      std::to_string(arguments.settings.inProcess ? 1 : arguments.settings.jobs) +
                      " at a time ...\n");
    bool stopped = false, interrupted = false;
    runAllRules(pool, expectedAnswers,
                arguments.quiet ? ProgressShown::Off : errorIsConsole() ? ProgressShown::Line : ProgressShown::Lines,
                console, stopped, interrupted);
    run.interrupted = interrupted;
    size_t checkedIndex = 0;
    for (size_t i = 0; i < run.dlls.size(); ++i) {
        const size_t part = poolIndex[i];
        if (part == ~size_t(0))
            continue;
        const unsigned runs = runsOf[checkedIndex++];
        if (part + runs > pool.size()) {
            run.dlls.resize(i);  // --in-process: a call is still inside a component
            break;
        }
        DllCheck& checked = run.dlls[i];
        for (unsigned r = 0; r < runs; ++r)
            for (RuleResult& result : pool[part + r].results)
                result.seed = pool[part + r].settings.seed;
        checked.results = otherMachines[part] ? otherMachineResults(rules, pool[part].results, checked.problem)
                                              : mergedRepeats(rules, pool, part, runs);
        checked.results = baseline.apply(std::move(checked.results), checked.asTyped);
        checked.seconds = pool[part].seconds;
    }

    if (junitFile != INVALID_HANDLE_VALUE)
        writeOutput(junitFile, checkJUnit(run), "--junit", arguments.junitPath, run);
    if (baselineFile != INVALID_HANDLE_VALUE)
        writeOutput(baselineFile, baselineText(run), "--write-baseline", arguments.writeBaselinePath, run);
    // The results are shown even when the file could not take them.
    const int status = runExitStatus(run);
    console.out(arguments.json ? checkJson(run) : checkText(run));
    if (!run.outputProblem.empty())
        console.error("plughost check: " + run.outputProblem + "\n");
    if (stopped)
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));  // without unloading
    return status;
}
