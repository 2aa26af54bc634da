/*
 * Counts verdicts, decides which parts of a result are shown and puts them in words; no state is
 * kept between calls. Results come in with the verdict the baseline left them. ownVerdict looks
 * behind XFAIL and XPASS, and hasFailures and showsRepeat build on it, while notPassed takes the
 * verdict as it stands. summaryLine works from counts that countsOf took beforehand, and
 * dllVerdict follows dllExitStatus, so that the word shown and the exit status agree.
 */
#include "OutputParts.h"

#include <cstdio>

#include "ExitStatus.h"

namespace {

// ", 2 XFAIL": what the baseline made of a DLL that passed.
std::string baselineCounts(const std::vector<RuleResult>& results)
{
    const VerdictCounts counts = countsOf(results);
    std::string out;
    for (Verdict verdict : {Verdict::Xfail, Verdict::Xpass})
        if (counts.of(verdict) > 0)
            out += ", " + std::to_string(counts.of(verdict)) + " " + verdictName(verdict);
    return out;
}

bool hasFailed(const std::vector<RuleResult>& results)
{
    return countsOf(results).of(Verdict::Failed) > 0;
}

}  // namespace

std::string dllVerdict(const DllCheck& dll, bool strict)
{
    // The word stays PASSED only for ExitSuccess, which adds the baseline's counts to it; the
    // other cases replace it.
    std::string verdict = "PASSED";
    switch (dllExitStatus(dll, strict)) {
    case ExitSuccess:
        verdict += baselineCounts(dll.results);
        break;
    case ExitCannotLoad:
        verdict = "NOT LOADED";
        break;
    case ExitNotAComponent:
        verdict = "NOT A COMPONENT";
        break;
    case ExitMustFailed:
        // This status without a FAILED result is put down to a rule that passed against its
        // baseline line, which --strict does not let by.
        verdict = hasFailed(dll.results) ? "FAILED" : "XPASS, --strict";
        break;
    case ExitCrashedOrHung:
        verdict = "CRASHED OR HUNG";
        break;
    case ExitNoRuleRan:
        verdict = "NOT CHECKED";
        break;
    case ExitInterrupted:
        verdict = "INTERRUPTED";
        break;
    default:
        verdict = "ERROR";
        break;
    }
    return verdict;
}

RunSettings settingsOfRun(const RunSettings& settings, const RuleResult& result)
{
    // Changes a copy, as the run's settings serve the other results too.
    RunSettings ofRun = settings;
    ofRun.seed = result.seed;
    return ofRun;
}

VerdictCounts countsOf(const std::vector<RuleResult>& results)
{
    VerdictCounts counts;
    for (const RuleResult& result : results)
        counts.add(result.verdict);
    return counts;
}

VerdictCounts countsOf(const CheckRun& run)
{
    VerdictCounts counts;
    for (const DllCheck& dll : run.dlls)
        for (const RuleResult& result : dll.results)
            counts.add(result.verdict);
    return counts;
}

std::string summaryLine(const VerdictCounts& counts)
{
    char line[256];
    const int warnings = counts.of(Verdict::Warning);
    // These six counts are printed even at zero, so the line keeps its form from run to run; the
    // ones added below appear only above zero.
    std::snprintf(line, sizeof line, "%d passed, %d failed, %d %s, %d skipped, %d crashed, %d hung",
                  counts.of(Verdict::Passed), counts.of(Verdict::Failed), warnings,
                  warnings == 1 ? "warning" : "warnings", counts.of(Verdict::Skipped), counts.of(Verdict::Crashed),
                  counts.of(Verdict::Hung));
    std::string out = line;
    // A machine's error is rare: named only when there was one.
    if (counts.of(Verdict::Error) > 0)
        out += ", " + std::to_string(counts.of(Verdict::Error)) + " error" + (counts.of(Verdict::Error) > 1 ? "s" : "");
    if (counts.of(Verdict::Interrupted) > 0)
        out += ", " + std::to_string(counts.of(Verdict::Interrupted)) + " interrupted";
    // So are the verdicts of a --baseline.
    for (Verdict verdict : {Verdict::Xfail, Verdict::Xpass})
        if (counts.of(verdict) > 0)
            out += ", " + std::to_string(counts.of(verdict)) + " " + (verdict == Verdict::Xfail ? "xfail" : "xpass");
    // The total takes in each result counted, whatever its verdict, so it can be more than the sum
    // of the first six.
    return out + " (" + std::to_string(counts.total) + (counts.total == 1 ? " rule)" : " rules)");
}

Verdict ownVerdict(const RuleResult& result)
{
    // `was` is read only for the two verdicts a baseline gives; for the others the verdict is
    // already the rule's own.
    return result.verdict == Verdict::Xfail || result.verdict == Verdict::Xpass ? result.was : result.verdict;
}

bool hasFailures(const RuleResult& result)
{
    // An expected failure counts by what it was: an XFAIL that was FAILED still shows its
    // failures. For a crash or a hang the answer is no, even with failures in the list.
    return (ownVerdict(result) == Verdict::Failed || ownVerdict(result) == Verdict::Warning) &&
           !result.failures.empty();
}

std::string shownVerdict(const RuleResult& result)
{
    std::string name = verdictName(result.verdict);
    if (result.verdict == Verdict::Xfail)
        name += std::string(" (") + verdictName(result.was) + ")";
    return name;
}

bool notPassed(const RuleResult& result)
{
    // XFAIL and XPASS both count as not passed, so --failures-only keeps them in sight.
    return result.verdict != Verdict::Passed && result.verdict != Verdict::Skipped;
}

bool showsRepeat(const RuleResult& result)
{
    // An XFAIL that was FAILED gets a repeat line; a result whose own verdict is PASSED does not,
    // even when it is shown as XPASS.
    return ownVerdict(result) != Verdict::Passed && result.verdict != Verdict::Skipped &&
           result.verdict != Verdict::Interrupted;
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

const char* levelName(RuleLevel level)
{
    // A level other than Must reads as SHOULD, so a third level would need a case of its own here.
    return level == RuleLevel::Must ? "MUST" : "SHOULD";
}

std::string markupEscaped(const std::string& text)
{
    std::string out;
    // The bytes must be unsigned: as signed characters, the bytes of UTF-8 from 0x80 up would be
    // negative, pass the test for below 0x20 and turn into '?'.
    for (unsigned char c : text) {
        // Each character is looked at once, so the & of a reference just written is not escaped
        // again: "<" gives "&lt;", not "&amp;lt;".
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // XML 1.0 allows no other control characters than tab and the line ends.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += '?';
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}
