/*
 * Turns the words after "check" into a CheckArguments, or into the text that says what is wrong
 * with them. parseCheckArguments walks the words with one OptionReader: a word without a leading
 * dash is kept as a DLL, and an option is looked up in three tables (switches, paths, numbers)
 * before takeOwnOption tries the ones with a syntax of their own. Problems are handed to the
 * reader's fail, and its wrong() is the result. No file or DLL is opened here; runCheckCommand
 * does that afterwards from the fields filled in.
 */
#include "CheckOptions.h"

#include <windows.h>

#include "CommandLine.h"
#include "ExitStatus.h"

// Ranges and defaults are written out by hand here, so a change to a row of NumberOptions or to a
// default needs the same change in this text. The last line is joined to
// PLUGHOST_EXIT_STATUS_TABLE by the compiler, which works only while that macro expands to a
// string literal.
const char CheckUsage[] =
    "Usage: plughost check [options] DLL...\n"
    "Checks each component DLL against the host's contract, one rule at a time, each rule in a\n"
    "child process of its own. A DLL named check is given as ./check.\n"
    "\n"
    "  --json            the results as one JSON document on standard output\n"
    "  --junit FILE      also write them as JUnit XML to FILE, one test case per rule\n"
    "  --expect FILE     also compare every answer with FILE, a report that plughost --json\n"
    "                    wrote for a trusted build\n"
    "  --only GLOB       only the rules that GLOB names: a rule ID, a pattern of one (* and ?)\n"
    "                    or a family (buffers); may be repeated, or a list: --only a,b\n"
    "  --skip GLOB=WHY   leave those rules out, with the reason the report gives; may be repeated\n"
    "                    (--skip a,b=WHY: both, with one reason)\n"
    "  --baseline FILE   known failures, one a line: RULE-GLOB [dll=NAME] : REASON (# comments);\n"
    "                    a listed failure is XFAIL and passes, a listed rule that passes is XPASS\n"
    "  --strict          an XPASS, or a baseline line that matched nothing, fails the run\n"
    "                    (exit status 6)\n"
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
    "                    what --level changes (with --json as a JSON document, each rule\n"
    "                    whole: what --explain prints, whether it scales, its clauses)\n"
    "  --explain GLOB    what the rule does, what its failure looks like, the usual causes\n"
    "                    and the contract's clauses it checks; a pattern or a family (as --only\n"
    "                    takes them) prints each rule it names\n"
    "  --clauses         print the contract's clauses, each with the rules that check it or\n"
    "                    why none does (with --json as a JSON document)\n"
    "  --explain-all     print every rule's --explain text, family by family; with\n"
    "                    --markdown as one Markdown document\n"
    "  --failures-only   the text shows only the rules that did not pass, and the table of DLLs\n"
    "  --html FILE       also write one page that needs no network: each DLL with its symbol\n"
    "                    (at its own size and enlarged), its titles, its verdict and each rule\n"
    "                    that did not pass, with its first failure and repeat line\n"
    "  --shard K/N       check only the K-th of N parts of the DLLs named and found in folders\n"
    "                    (K from 1 to N); a DLL's part follows from its path as named, so N runs\n"
    "                    check each DLL once; an empty part passes. Without it, GTEST_SHARD_INDEX\n"
    "                    and GTEST_TOTAL_SHARDS, or TEST_SHARD_INDEX and TEST_TOTAL_SHARDS (from\n"
    "                    0) select a part, and TEST_SHARD_STATUS_FILE is touched. plughost merge\n"
    "                    joins the parts' --json results\n"
    "  --output-dir DIR  also write a text, JSON and JUnit file per DLL into DIR: NAME.txt,\n"
    "                    NAME.json and NAME.junit.xml, NAME the DLL's file name (and a code of\n"
    "                    its path when two DLLs named share that name)\n"
    "  --dump-dir DIR    write a minidump of each child that faulted into DIR (made if need be),\n"
    "                    named DLL.RULE.dmp (DLL without .dll; .seed-N added for a seed other\n"
    "                    than 0), for a debugger; the CRASHED text names it\n"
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

namespace {

// "a,b": each a rule glob (and, for --skip, one that names a rule); false
// with `refused` the first that is not.
bool ruleGlobList(const std::wstring& list, std::vector<std::string>& globs, std::wstring& refused,
                  bool mustMatch = false)
{
    // For "a,b" the first round finds the comma at 1 and takes "a"; start becomes 2, no further
    // comma is found, and the rest, "b", ends the list.
    for (size_t start = 0;;) {
        const size_t comma = list.find(L',', start);
        // Without a comma the length is npos, which substr reads as "to the end". After a trailing
        // comma start equals the list's length, which substr still allows: it gives an empty glob,
        // and validRuleGlob decides about it.
        const std::string glob = utf8(list.substr(start, comma == std::wstring::npos ? comma : comma - start));
        if (!validRuleGlob(glob) || (mustMatch && !matchesAnyRule(glob))) {
            refused = list.substr(start, comma == std::wstring::npos ? comma : comma - start);
            return false;
        }
        // Globs before a refused one stay in `globs` when false is returned. Both callers pass a
        // local vector and drop it then, so a half-read list does not reach the arguments.
        globs.push_back(glob);
        if (comma == std::wstring::npos)
            return true;
        start = comma + 1;
    }
}

// The options that switch something on, by their names.
struct FlagOption {
    // Compared whole, dashes included, so an abbreviated option finds no row.
    const wchar_t* name;
    // Null when there is no short form; findOption tests for that before it compares.
    const wchar_t* shortName;
    // A function that gives a reference, not a pointer to a member: a row can then also reach a
    // field inside `settings`, as --in-process does. The lambdas capture nothing, which is what
    // lets them convert to this plain pointer.
    bool& (*flag)(CheckArguments&);
};
const FlagOption FlagOptions[] = {
    {L"--json", nullptr, [](CheckArguments& a) -> bool& { return a.json; }},
    {L"--list", nullptr, [](CheckArguments& a) -> bool& { return a.list; }},
    {L"--clauses", nullptr, [](CheckArguments& a) -> bool& { return a.clauses; }},
    {L"--explain-all", nullptr, [](CheckArguments& a) -> bool& { return a.explainAll; }},
    {L"--markdown", nullptr, [](CheckArguments& a) -> bool& { return a.markdown; }},
    {L"--verbose", L"-v", [](CheckArguments& a) -> bool& { return a.verbose; }},
    {L"--strict", nullptr, [](CheckArguments& a) -> bool& { return a.strict; }},
    {L"--recursive", L"-r", [](CheckArguments& a) -> bool& { return a.recursive; }},
    {L"--quiet", L"-q", [](CheckArguments& a) -> bool& { return a.quiet; }},
    {L"--in-process", nullptr, [](CheckArguments& a) -> bool& { return a.settings.inProcess; }},
    {L"--failures-only", nullptr, [](CheckArguments& a) -> bool& { return a.failuresOnly; }},
};

// The options that name a file or a folder, and what they need.
struct PathOption {
    const wchar_t* name;
    // The end of a sentence: the parser puts the option and " needs " before it, as in "--junit
    // needs a file name". In NumberOption the field of this name is the whole message.
    const wchar_t* needs;
    std::wstring& (*path)(CheckArguments&);
};
const PathOption PathOptions[] = {
    {L"--junit", L"a file name", [](CheckArguments& a) -> std::wstring& { return a.junitPath; }},
    {L"--html", L"a file name", [](CheckArguments& a) -> std::wstring& { return a.htmlPath; }},
    {L"--baseline", L"a file name", [](CheckArguments& a) -> std::wstring& { return a.baselinePath; }},
    {L"--write-baseline", L"a file name", [](CheckArguments& a) -> std::wstring& { return a.writeBaselinePath; }},
    {L"--expect", L"a report file", [](CheckArguments& a) -> std::wstring& { return a.settings.expectPath; }},
    {L"--output-dir", L"a folder", [](CheckArguments& a) -> std::wstring& { return a.outputDir; }},
    {L"--dump-dir", L"a folder", [](CheckArguments& a) -> std::wstring& { return a.settings.dumpDir; }},
};

// The options that take a number from `lowest` to `highest`.
struct NumberOption {
    const wchar_t* name;
    const wchar_t* shortName;
    // Both ends are allowed values: -j takes 1 and 64.
    unsigned long long lowest, highest;
    const wchar_t* needs;
    // Called only after reader.number accepted the number for the row's range, so the narrowing
    // casts in the rows rely on `highest` fitting the field's type.
    void (*take)(CheckArguments&, unsigned long long);
};
// The bounds appear twice in a row, as numbers and inside the message; keep the two in step.
const NumberOption NumberOptions[] = {
    {L"--level", nullptr, LowestDepthLevel, HighestDepthLevel, L"--level needs a number from 1 to 10",
     [](CheckArguments& a, unsigned long long n) { a.settings.level = static_cast<int>(n); }},
    {L"--repeat", nullptr, 1, 1000, L"--repeat needs a number of runs from 1 to 1000",
     [](CheckArguments& a, unsigned long long n) { a.repeat = static_cast<unsigned>(n); }},
    {L"--timeout", nullptr, 1, 3600, L"--timeout needs seconds from 1 to 3600",
     [](CheckArguments& a, unsigned long long n) { a.settings.timeoutSeconds = static_cast<unsigned>(n); }},
    {L"--jobs", L"-j", 1, 64, L"-j needs a number from 1 to 64",
     [](CheckArguments& a, unsigned long long n) { a.settings.jobs = static_cast<unsigned>(n); }},
};

// Count is deduced from the array, so a new row needs no other change. The first match wins, and
// the pointer returned is into the table itself.
template <typename Row, size_t Count> const Row* findOption(const Row (&rows)[Count], const std::wstring& option)
{
    // The null test has to come first: comparing a std::wstring with a null pointer is undefined.
    for (const Row& row : rows)
        if (option == row.name || (row.shortName != nullptr && option == row.shortName))
            return &row;
    return nullptr;
}

// PathOption has no shortName, so the general template would not compile for it. This overload is
// the more specialized of the two, and the compiler prefers it for PathOptions.
template <size_t Count> const PathOption* findOption(const PathOption (&rows)[Count], const std::wstring& option)
{
    for (const PathOption& row : rows)
        if (option == row.name)
            return &row;
    return nullptr;
}

// --skip RULE=REASON: the option's own = comes first.
void takeSkip(OptionReader& reader, CheckArguments& arguments)
{
    std::wstring value, rule, reason;
    if (reader.value(value)) {
        // Only the first = splits: "buffers=slow=today" gives the rule "buffers" and the reason
        // "slow=today". With no = at all, or no value, `rule` stays empty and the first check
        // below refuses it.
        const size_t split = value.find(L'=');
        if (split != std::wstring::npos) {
            rule = value.substr(0, split);
            reason = value.substr(split + 1);
        }
    }
    // The whole list is checked before any skip is stored, so one bad name in "a,b=WHY" stores
    // neither. A good list stores one entry per glob, each with the same reason. Unlike --only, a
    // well-formed glob that matches no rule is refused here.
    std::vector<std::string> globs;
    std::wstring refused;
    if (rule.empty() || reason.find_first_not_of(L" \t") == std::wstring::npos)
        reader.fail(L"--skip needs RULE=REASON: a skip without a reason is refused");
    else if (!ruleGlobList(rule, globs, refused, true))
        reader.fail(L"--skip names no rule: " + refused + L" (plughost check --list)");
    else
        for (const std::string& glob : globs)
            arguments.settings.skips.push_back({glob, utf8(reason)});
}

// The options with a syntax of their own; false for an option none of them is.
bool takeOwnOption(const std::wstring& option, OptionReader& reader, CheckArguments& arguments)
{
    std::wstring value;
    unsigned long long number = 0;
    if (option == L"--help" || option == L"-h" || option == L"/?") {
        // Only noted: readArguments looks at the error text first, so a wrong option elsewhere on
        // the line wins over --help.
        arguments.help = true;
    } else if (option == L"--shuffle") {
        // Sets two fields, so it cannot be a row of FlagOptions. The one in `settings` is copied
        // on into the CheckRun.
        arguments.shuffle = arguments.settings.shuffle = true;
    } else if (option == L"--explain") {
        if (reader.value(value) && !value.empty())
            arguments.explain = utf8(value);
        else
            reader.fail(L"--explain needs a rule ID, a pattern of one or a family (plughost check --list)");
    } else if (option == L"--only") {
        // Repeated options add up, and a glob given twice does no harm, since chosenRules takes
        // each rule of the table at most once. A pattern that matches nothing passes here;
        // runCheckCommand refuses the run only when no rule at all is chosen.
        std::vector<std::string> globs;
        std::wstring refused;
        if (reader.value(value) && ruleGlobList(value, globs, refused))
            arguments.only.insert(arguments.only.end(), globs.begin(), globs.end());
        else
            reader.fail(
                L"--only needs a rule ID, a pattern of one such as buffers.*, or a family such as "
                L"buffers (plughost check --list), or a list of them: a,b");
    } else if (option == L"--skip") {
        takeSkip(reader, arguments);
    } else if (option == L"--seed") {
        // The process ID goes into the upper half so that two runs started in the same tick get
        // different seeds: tick 5000 in process 8 gives 8 * 2^32 + 5000 = 34359743368. The cast
        // comes before the shift because shifting a 32-bit value by 32 is undefined. A value other
        // than "time" is already in `value`, and parseDecimal reads it from there.
        if (reader.value(value) && value == L"time")
            arguments.settings.seed = GetTickCount64() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
        else if (parseDecimal(value, ~0ull, number))
            arguments.settings.seed = number;
        else
            reader.fail(L"--seed needs a number, or time");
    } else if (option == L"--shard") {
        // A shard set here keeps chooseShard from asking the environment for one.
        if (!reader.value(value) || !parseShard(value, arguments.shard))
            reader.fail(L"--shard needs K/N, the K-th of N parts with K from 1 to N (such as 2/4), not \"" + value +
                        L"\"");
    } else {
        return false;
    }
    // Means that the option is known, not that its value was good: a bad value has gone to
    // reader.fail, and the caller must not report an unknown option as well.
    return true;
}

}  // namespace

std::wstring parseCheckArguments(const std::vector<std::wstring>& words, CheckArguments& arguments)
{
    OptionReader reader(words);
    bool onlyPaths = false;
    while (reader.next()) {
        const std::wstring& word = reader.word();
        // After "--" a word such as "-odd.dll" is a DLL too. An empty word also counts as a DLL,
        // not as an option.
        if (onlyPaths || word.empty() || word[0] != L'-') {
            arguments.dlls.push_back(word);
            continue;
        }
        const std::wstring& option = reader.option();
        // Fresh for each word, so no value of an earlier option can be taken for this one's.
        std::wstring value;
        unsigned long long number = 0;
        if (option == L"--") {
            onlyPaths = true;
        } else if (const FlagOption* flag = findOption(FlagOptions, option)) {
            flag->flag(arguments) = true;
        } else if (const PathOption* path = findOption(PathOptions, option)) {
            // An empty path is refused because later code reads an empty path field as "option not
            // given": --junit with an empty name would otherwise silently write no file. When the
            // option is repeated, the last path stands.
            if (reader.value(value) && !value.empty())
                path->path(arguments) = value;
            else
                reader.fail(option + L" needs " + path->needs);
        } else if (const NumberOption* count = findOption(NumberOptions, option)) {
            if (reader.number(count->lowest, count->highest, number))
                count->take(arguments, number);
            else
                reader.fail(count->needs);
        } else if (!takeOwnOption(option, reader, arguments)) {
            reader.fail(L"unknown option " + option);
        }
    }
    // Checked after the loop because options come in any order: --markdown may stand before the
    // --explain-all it needs.
    if (arguments.markdown && !arguments.explainAll)
        reader.fail(L"--markdown goes with --explain-all");
    if (arguments.settings.inProcess && !arguments.settings.dumpDir.empty())
        reader.fail(L"--dump-dir writes the minidumps of children, and --in-process starts none");
    // Empty for success. Otherwise `arguments` may be partly filled, and readArguments ends the
    // run without using it.
    return reader.wrong();
}
