/*
 * Reads a list of known failures, applies it to check results and can write such a list from a
 * run. loadBaseline turns each line into an entry through parseLine. apply then rewrites the
 * verdicts of one DLL, while judge reports how each line fared over a whole run; both match
 * through covers, so a line means the same to either. baselineText goes the other way and writes
 * results in the format that parseLine reads.
 */
#include "Baseline.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>

#include "Console.h"

namespace {

// Shared by apply and baselineText, so a new line is written only for a verdict that a line can
// turn into Xfail.
bool isKnownKind(Verdict verdict)
{
    return verdict == Verdict::Failed || verdict == Verdict::Warning || verdict == Verdict::Crashed ||
           verdict == Verdict::Hung;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    // Without this return, a blank text would pass npos to substr as its start, which throws.
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

const wchar_t* fileName(const std::wstring& path)
{
    // The result points into `path` itself, so it is valid only as long as that string is alive
    // and unchanged.
    return PathFindFileNameW(path.c_str());
}

bool covers(const BaselineEntry& entry, const Rule& rule, const std::wstring& dllPath)
{
    // Windows file names: any case, * and ?.
    return ruleMatches(entry.rule, rule) && (entry.dll.empty() || PathMatchSpecW(fileName(dllPath), entry.dll.c_str()));
}

// One line, or what is wrong with it.
std::string parseLine(const std::string& text, BaselineEntry& entry)
{
    // The first colon ends the head, so a reason may contain more of them: in "R dll=a.dll : see
    // b: c" the reason is "see b: c". Without a colon the whole text is the head and the empty
    // reason is refused below.
    const size_t colon = text.find(':');
    const std::string head = trimmed(text.substr(0, colon));
    entry.reason = colon == std::string::npos ? "" : trimmed(text.substr(colon + 1));
    const size_t space = head.find_first_of(" \t");
    entry.rule = head.substr(0, space);
    // Everything after the rule is kept as one piece, so a DLL name may contain spaces.
    const std::string rest = space == std::string::npos ? "" : trimmed(head.substr(space));
    if (!rest.empty()) {
        // A bare "dll=" is refused too: its empty name would otherwise make the line cover every
        // DLL.
        if (rest.compare(0, 4, "dll=") != 0 || rest.size() == 4)
            return "expected RULE-GLOB [dll=NAME] : REASON, not " + head;
        // One DLL a line: a second dll= would be read as part of the first's name.
        if (rest.find("dll=", 4) != std::string::npos)
            return "names two DLLs: " + head + " (one dll= a line: write a line for each)";
        entry.dll = fromUtf8(rest.substr(4));
    }
    // A glob that matches no existing rule is an error at load, so a misspelt rule does not stay
    // in the file covering nothing. The rule is empty when the line starts with its colon, and the
    // message then shows the whole line.
    if (!validRuleGlob(entry.rule) || !matchesAnyRule(entry.rule))
        return "names no rule: " + (entry.rule.empty() ? text : entry.rule) + " (plughost check --list)";
    if (entry.reason.empty())
        return "has no reason: " + text +
               " (RULE-GLOB [dll=NAME] : REASON; a known failure without a reason is refused)";
    return "";
}

}  // namespace

// Entries are appended to those the baseline already holds. When a line is refused, the entries
// read before it stay in `baseline`.
bool loadBaseline(const std::wstring& path, Baseline& baseline, std::string& problem)
{
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        problem = "cannot be read: " + utf8(systemMessage(GetLastError()));
        return false;
    }
    std::string bytes;
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.append(block, got);
    std::fclose(file);
    // Left in place, a UTF-8 byte order mark would become part of the first line and hide its # or
    // spoil its rule.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);

    int number = 0;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        // A last line without a newline ends at the end of the data; start then moves past the
        // size and the loop stops.
        if (end == std::string::npos)
            end = bytes.size();
        const std::string text = trimmed(bytes.substr(start, end - start));
        start = end + 1;
        // Counted before blank and comment lines are skipped, so the number in a message is the
        // line's place in the file.
        ++number;
        if (text.empty() || text[0] == '#')
            continue;
        BaselineEntry entry;
        entry.line = number;
        entry.text = text;
        const std::string wrong = parseLine(text, entry);
        if (!wrong.empty()) {
            problem = "line " + std::to_string(number) + " " + wrong;
            return false;
        }
        baseline.entries.push_back(entry);
    }
    return true;
}

std::vector<RuleResult> Baseline::apply(std::vector<RuleResult> results, const std::wstring& dllPath) const
{
    // A line still in use for this DLL: some failure it lists happened.
    std::vector<bool> used(entries.size(), false);
    for (RuleResult& result : results) {
        if (!isKnownKind(result.verdict))
            continue;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!covers(entries[i], *result.rule, dllPath))
                continue;
            // Several lines may cover one failure. The first gives the reason, and the later ones
            // are only marked used; rewriting again would replace the original verdict in `was` by
            // Xfail.
            if (result.verdict != Verdict::Xfail) {
                result.was = result.verdict;
                result.verdict = Verdict::Xfail;
                result.baselineReason = entries[i].reason;
            }
            used[i] = true;
        }
    }
    // Needs its own pass, because `used` is complete only after all failures have been seen. If a
    // line covers rules A and B, and A fails while B passes, the line is still in use and B stays
    // Passed, even when B comes first.
    for (RuleResult& result : results) {
        if (result.verdict != Verdict::Passed)
            continue;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!used[i] && covers(entries[i], *result.rule, dllPath)) {
                result.was = Verdict::Passed;
                result.verdict = Verdict::Xpass;
                result.baselineReason = entries[i].reason;
                break;
            }
    }
    return results;
}

std::vector<BaselineLine> Baseline::judge(const CheckRun& run, const BaselineScope& scope) const
{
    std::vector<BaselineLine> lines;
    for (const BaselineEntry& entry : entries) {
        BaselineLine line{entry.line, entry.text};
        for (const Rule* rule : scope.rules)
            line.ruleChosen = line.ruleChosen || ruleMatches(entry.rule, *rule);
        // A chosen rule makes the line judged, and a DLL elsewhere that it might match takes that
        // back.
        line.judged = line.ruleChosen;
        for (const std::wstring& elsewhere : scope.dllsElsewhere)
            if (entry.dll.empty() || PathMatchSpecW(fileName(elsewhere), entry.dll.c_str()))
                line.judged = false;
        // Verdicts play no part here: a line that covers a passed or skipped rule counts as
        // matched.
        for (const DllCheck& dll : run.dlls)
            for (const RuleResult& result : dll.results)
                line.matched = line.matched || covers(entry, *result.rule, dll.asTyped);
        lines.push_back(line);
    }
    return lines;
}

std::string baselineText(const CheckRun& run)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute);
    const std::string from = " in the run of " + std::string(when) + " (plughost check " + run.plughostVersion +
                             ", seed " + std::to_string(run.settings.seed) + ") that wrote this file";
    std::string out =
        "# Known failures for plughost check --baseline: RULE-GLOB [dll=NAME] : REASON\n"
        "# Say in each reason why the failure is known; take a line out once its rule passes.\n";
    std::vector<std::string> lines;
    for (const DllCheck& dll : run.dlls)
        for (const RuleResult& result : dll.results) {
            // A failure that was already listed keeps its reason, so writing a new file from a run
            // with a baseline does not lose it. A glob line comes back as one line for each rule
            // it covered.
            const bool known = result.verdict == Verdict::Xfail;
            if (!known && !isKnownKind(result.verdict))
                continue;
            const std::string line = std::string(result.rule->id) + " dll=" + utf8(fileName(dll.asTyped)) + " : " +
                                     (known ? result.baselineReason : verdictName(result.verdict) + from) + "\n";
            // Only the file name is written, so DLLs of the same name in two folders can give
            // equal lines. The search keeps the first and leaves the order of the run.
            if (std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(line);
        }
    for (const std::string& line : lines)
        out += line;
    return out;
}
