/*
 * Joins the JSON results of several plughost check runs into one run, prints it and can save it as
 * JSON or JUnit XML. runMergeCommand parses the words into MergeArguments and hands the inputs to
 * joinedRuns, which reads the files in the order given, takes the first as the model for the
 * settings and refuses a file that disagrees with it or repeats a DLL. One problem string carries
 * the first failure back up, gaining the file's name on the way. Output files are written after
 * the whole join has succeeded, and the exit status is worked out last, from the joined run.
 */
#include "MergeCommand.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "CheckOutput.h"
#include "CommandLine.h"
#include "ExitStatus.h"
#include "RunReader.h"

namespace {

// PLUGHOST_EXIT_STATUS_TABLE is joined on as an adjacent string literal, so it has to stay a macro
// that expands to a literal.
const char MergeUsage[] =
    "Usage: plughost merge [options] RESULTS.json...\n"
    "Joins the results that plughost check --json wrote for the parts of one run (--shard K/N,\n"
    "or the files of --output-dir) into the run's summary on standard output. The exit status\n"
    "is the one a single run over all their DLLs gives. A DLL in two of the files is refused,\n"
    "and so are files of runs with another plughost, seed, level, --only, --skip, --timeout,\n"
    "--expect, --in-process, --strict or --baseline. A baseline line that no part could judge alone\n"
    "(--shard) is judged here, as one run would judge it.\n"
    "\n"
    "  --json FILE    also write the joined results to FILE, as plughost check --json gives them\n"
    "  --junit FILE   also write them as JUnit XML to FILE, as plughost check --junit does\n"
    "  -v, --verbose  show every failure of a rule that the run kept, not the first few\n"
    "  --help         this text\n"
    "\n" PLUGHOST_EXIT_STATUS_TABLE;

struct MergeArguments {
    std::vector<std::wstring> inputs;
    // Empty means that the file was not asked for.
    std::wstring jsonPath, junitPath;
    bool verbose = false;
    bool help = false;
};

// Sorts the words into options and input paths, and returns what is wrong with them, or an empty
// text. A later --json or --junit replaces an earlier one, while inputs add up in order, which
// matters because the first input is the one the others are compared with.
std::wstring parseMergeArguments(const std::vector<std::wstring>& words, MergeArguments& arguments)
{
    OptionReader reader(words);
    bool onlyPaths = false;
    while (reader.next()) {
        const std::wstring& word = reader.word();
        // After a bare -- a word such as -part.json is a path too; before it, a leading dash makes
        // an option.
        if (onlyPaths || word.empty() || word[0] != L'-') {
            arguments.inputs.push_back(word);
            continue;
        }
        const std::wstring& option = reader.option();
        std::wstring value;
        if (option == L"--") {
            onlyPaths = true;
        } else if (option == L"--help" || option == L"-h" || option == L"/?") {
            arguments.help = true;
        } else if (option == L"--verbose" || option == L"-v") {
            arguments.verbose = true;
        } else if (option == L"--json" || option == L"--junit") {
            // An empty name is refused because runMergeCommand takes an empty path as no file
            // wanted and would write nothing without a word.
            if (reader.value(value) && !value.empty())
                (option == L"--json" ? arguments.jsonPath : arguments.junitPath) = value;
            else
                reader.fail(option + L" needs a file name");
        } else {
            reader.fail(L"unknown option " + option);
        }
    }
    return reader.wrong();
}

// Opened in binary mode, so that no line ends are translated. An empty file also gives an empty
// text, so the caller tells a failure by `problem`, not by the result.
std::string readWholeFile(const std::wstring& path, std::string& problem)
{
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        problem = "cannot be read: " + utf8(systemMessage(GetLastError()));
        return "";
    }
    std::string bytes;
    char block[65536];
    // A block can be short, so just the `got` bytes are appended: 70000 bytes come as 65536 and
    // then 4464. A count of 0 ends the loop.
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

// A DLL is the same one under its path as named, or its full path, in any case and with \ or /.
std::wstring samePathKey(const std::wstring& path)
{
    std::wstring key = path;
    // C:/Fx/A.DLL and c:\fx\a.dll both become c:\fx\a.dll. The key is for comparing; messages show
    // the path as typed.
    for (wchar_t& c : key)
        c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
    return key;
}

// The same --baseline: the same lines, by number and text.
bool sameBaseline(const std::vector<BaselineLine>& first, const std::vector<BaselineLine>& other)
{
    // This form of equal takes both ends and so compares the lengths too, which lets
    // joinBaselineLines index one list by the positions of the other. ruleChosen, judged and
    // matched are left out, as they may differ from part to part.
    return std::equal(
        first.begin(), first.end(), other.begin(), other.end(),
        [](const BaselineLine& a, const BaselineLine& b) { return a.line == b.line && a.text == b.text; });
}

// A baseline line of the joined run matched when some part matched it.
void joinBaselineLines(std::vector<BaselineLine>& merged, const std::vector<BaselineLine>& part)
{
    // Needs lists of the same length and order, which settingsDiffer has checked by then. A line
    // that part 2 alone matched ends as matched, whatever the order of the files.
    for (size_t i = 0; i < merged.size(); ++i) {
        merged[i].ruleChosen = merged[i].ruleChosen || part[i].ruleChosen;
        merged[i].matched = merged[i].matched || part[i].matched;
    }
}

// What must be the same in every part of one run, or "".
std::string settingsDiffer(const CheckRun& first, const CheckRun& other)
{
    // The first difference in table order is the one named: with another seed and another level
    // the answer is --seed. The name goes straight into the caller's message. --expect is compared
    // as typed, and --only by the list of rule ids.
    const std::pair<const char*, bool> differences[] = {
        {"plughost", first.plughostVersion != other.plughostVersion},
        {"--seed", first.settings.seed != other.settings.seed},
        {"--level", first.settings.level != other.settings.level},
        {"--only", first.ruleIds != other.ruleIds},
        {"--skip", first.settings.skips != other.settings.skips},
        {"--timeout", first.settings.timeoutSeconds != other.settings.timeoutSeconds},
        {"--expect", first.settings.expectAsTyped != other.settings.expectAsTyped},
        {"--in-process", first.settings.inProcess != other.settings.inProcess},
        {"--strict", first.strict != other.strict},
        {"--baseline", !sameBaseline(first.baselineLines, other.baselineLines)},
    };
    for (const auto& difference : differences)
        if (difference.second)
            return difference.first;
    return "";
}

// The inputs read and joined into `merged`; false with what is wrong.
bool joinedRuns(const std::vector<std::wstring>& inputs, CheckRun& merged, std::string& problem)
{
    // keys and sources grow in step: sources[i] is the input that keys[i] came from, so a repeated
    // DLL can be reported with both files.
    std::vector<std::pair<std::wstring, std::wstring>> keys;  // path as named, full path
    std::vector<std::wstring> sources;
    bool allShards = true;
    unsigned shardTotal = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = utf8(inputs[i]);
        JsonValue document;
        CheckRun run;
        const std::string text = readWholeFile(inputs[i], problem);
        // `problem` must be empty on entry, since a text in it stands for a failed read. The steps
        // stop at the first that fails, and its message gets the file's name in front.
        if (!problem.empty() || !parseJson(text, document, problem) || !readCheckRun(document, run, problem)) {
            problem = name + ": " + problem;
            return false;
        }
        // The first run is copied whole, so what settingsDiffer does not compare, such as
        // wineVersion and settings.command, comes from it. Its DLLs are cleared and added again by
        // the loop below, which puts them through the same duplicate check.
        if (i == 0) {
            merged = run;
            merged.dlls.clear();
            merged.shard = ShardPart();
            shardTotal = run.shard.total;
        } else {
            const std::string differing = settingsDiffer(merged, run);
            if (!differing.empty()) {
                problem = name + " is of a run with another " + differing + " than " + utf8(inputs[0]) +
                          ": merge joins the parts of one run";
                return false;
            }
            // An interruption in one part marks the joined run; of several output problems the
            // first is kept.
            merged.interrupted = merged.interrupted || run.interrupted;
            joinBaselineLines(merged.baselineLines, run.baselineLines);
            if (merged.outputProblem.empty())
                merged.outputProblem = run.outputProblem;
        }
        // Stays true while the inputs are shards of one total. The DLLs are then sorted by `order`
        // at the end: parts holding 0, 2 and 1, 3 come out as 0, 1, 2, 3. With shards 1/3 and 2/4,
        // or a file without a shard, they keep the order of the inputs.
        allShards = allShards && run.shard.active() && run.shard.total == shardTotal;
        for (DllCheck& dll : run.dlls) {
            const std::pair<std::wstring, std::wstring> key(samePathKey(dll.asTyped), samePathKey(dll.fullPath));
            // A match by either path is enough. Empty full paths are not compared, or two DLLs
            // without one would count as the same.
            const auto seen = std::find_if(keys.begin(), keys.end(), [&key](const auto& other) {
                return other.first == key.first || (!key.second.empty() && other.second == key.second);
            });
            if (seen != keys.end()) {
                problem = utf8(dll.asTyped) + " is in both " + utf8(sources[seen - keys.begin()]) + " and " + name +
                          ": merge joins parts that share no DLL";
                return false;
            }
            keys.push_back(key);
            sources.push_back(inputs[i]);
            merged.dlls.push_back(std::move(dll));
        }
    }
    // One run over every part's DLLs judges each line of its rules. A line
    // that a part judged alone can match no DLL of another part: the join
    // says of it what that part said.
    for (BaselineLine& line : merged.baselineLines)
        line.judged = line.ruleChosen;
    // Until here merged holds the first part's list, which may name lines that another part
    // matched, so it is built anew from the joined lines.
    merged.unmatchedBaseline = unmatchedOf(merged.baselineLines);
    // The parts of one sharded run: the DLLs in the order they were named.
    if (allShards)
        std::stable_sort(merged.dlls.begin(), merged.dlls.end(),
                         [](const DllCheck& a, const DllCheck& b) { return a.order < b.order; });
    return true;
}

}  // namespace

int runMergeCommand(const std::vector<std::wstring>& words, const Console& console)
{
    MergeArguments arguments;
    const std::wstring wrong = parseMergeArguments(words, arguments);
    // A wrong option wins over --help, and --help over missing inputs, so that --help works
    // without a file.
    if (!wrong.empty()) {
        console.error("plughost merge: " + utf8(wrong) + " (plughost merge --help shows the options)\n");
        return ExitBadArguments;
    }
    if (arguments.help) {
        console.out(MergeUsage);
        return ExitSuccess;
    }
    if (arguments.inputs.empty()) {
        console.error(
            "plughost merge: name the JSON results of plughost check --json to join "
            "(plughost merge --help shows the options)\n");
        return ExitBadArguments;
    }
    CheckRun run;
    std::string problem;
    if (!joinedRuns(arguments.inputs, run, problem)) {
        console.error("plughost merge: " + problem + "\n");
        return ExitBadArguments;
    }
    // readCheckRun leaves verbose alone, so the display follows this command's own -v.
    run.verbose = arguments.verbose;
    // The results are shown even when a file could not take them.
    std::string unwritten;
    // JUnit goes first: if it cannot be written, run.outputProblem is set before checkJson(run)
    // builds its text. A problem carried over from a part is not replaced.
    if (!arguments.junitPath.empty() && !writeOutputFile(arguments.junitPath, checkJUnit(run), "--junit", unwritten))
        run.outputProblem = run.outputProblem.empty() ? unwritten : run.outputProblem;
    if (!arguments.jsonPath.empty() && !writeOutputFile(arguments.jsonPath, checkJson(run), "--json", unwritten))
        run.outputProblem = run.outputProblem.empty() ? unwritten : run.outputProblem;
    console.out(checkText(run));
    if (!unwritten.empty())
        console.error("plughost merge: " + unwritten + "\n");
    return runExitStatus(run);
}
