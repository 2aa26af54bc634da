#include "CheckOptions.h"

#include <windows.h>

#include "CommandLine.h"
#include "ExitStatus.h"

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
    for (size_t start = 0;;) {
        const size_t comma = list.find(L',', start);
        const std::string glob = utf8(list.substr(start, comma == std::wstring::npos ? comma : comma - start));
        if (!validRuleGlob(glob) || (mustMatch && !matchesAnyRule(glob))) {
            refused = list.substr(start, comma == std::wstring::npos ? comma : comma - start);
            return false;
        }
        globs.push_back(glob);
        if (comma == std::wstring::npos)
            return true;
        start = comma + 1;
    }
}

}  // namespace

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
            if (reader.value(value) && !value.empty())
                arguments.explain = utf8(value);
            else
                reader.fail(L"--explain needs a rule ID, a pattern of one or a family (plughost check --list)");
        } else if (option == L"--explain-all") {
            arguments.explainAll = true;
        } else if (option == L"--markdown") {
            arguments.markdown = true;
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
            std::vector<std::string> globs;
            std::wstring refused;
            if (reader.value(value) && ruleGlobList(value, globs, refused))
                arguments.only.insert(arguments.only.end(), globs.begin(), globs.end());
            else
                reader.fail(
                    L"--only needs a rule ID, a pattern of one such as buffers.*, or a family such as "
                    L"buffers (plughost check --list), or a list of them: a,b");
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
            std::vector<std::string> globs;
            std::wstring refused;
            if (rule.empty() || reason.find_first_not_of(L" \t") == std::wstring::npos)
                reader.fail(L"--skip needs RULE=REASON: a skip without a reason is refused");
            else if (!ruleGlobList(rule, globs, refused, true))
                reader.fail(L"--skip names no rule: " + refused + L" (plughost check --list)");
            else
                for (const std::string& glob : globs)
                    arguments.settings.skips.push_back({glob, utf8(reason)});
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
        } else if (option == L"--failures-only") {
            arguments.failuresOnly = true;
        } else if (option == L"--html") {
            if (reader.value(value) && !value.empty())
                arguments.htmlPath = value;
            else
                reader.fail(L"--html needs a file name");
        } else if (option == L"--shard") {
            if (!reader.value(value) || !parseShard(value, arguments.shard))
                reader.fail(L"--shard needs K/N, the K-th of N parts with K from 1 to N (such as 2/4), not \"" + value +
                            L"\"");
        } else if (option == L"--output-dir") {
            if (reader.value(value) && !value.empty())
                arguments.outputDir = value;
            else
                reader.fail(L"--output-dir needs a folder");
        } else if (option == L"--dump-dir") {
            if (reader.value(value) && !value.empty())
                arguments.settings.dumpDir = value;
            else
                reader.fail(L"--dump-dir needs a folder");
        } else {
            reader.fail(L"unknown option " + option);
        }
    }
    if (arguments.markdown && !arguments.explainAll)
        reader.fail(L"--markdown goes with --explain-all");
    return reader.wrong();
}
