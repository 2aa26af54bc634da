// The run's exit status, and the verdict line that says what it means.
#include "CheckOutput.h"

#include <algorithm>

#include "Console.h"
#include "ExitStatus.h"

namespace {

// "a.dll, b.dll and 3 more".
std::string dllNames(const std::vector<const DllCheck*>& dlls)
{
    std::string out;
    for (size_t i = 0; i < dlls.size() && i < 3; ++i)
        out += (i == 0 ? "" : i + 1 == dlls.size() ? " and " : ", ") + utf8(dlls[i]->asTyped);
    // The loop above puts " and " before the last name only when that name ends the whole list,
    // because it compares with dlls.size() and not with 3. Three DLLs give "a, b and c"; five give
    // "a, b, c" from the loop and " and 2 more" here.
    if (dlls.size() > 3)
        out += " and " + std::to_string(dlls.size() - 3) + " more";
    return out;
}

int countOf(const CheckRun& run, Verdict verdict)
{
    int count = 0;
    for (const DllCheck& dll : run.dlls)
        for (const RuleResult& result : dll.results)
            count += result.verdict == verdict;
    // A sum over the results of all DLLs, so a rule that ends with this verdict in two DLLs counts
    // twice.
    return count;
}

std::string knownFailures(int count)
{
    return std::to_string(count) + (count == 1 ? " known failure" : " known failures");
}

// "baseline line 4 matched", "baseline lines 4, 7 and 9 matched".
std::string unmatchedLines(const std::vector<UnmatchedBaselineLine>& lines)
{
    // The caller tests for an empty list first, as the words make sense only with at least one
    // number. Every line is listed, without the cut after three that dllNames makes.
    std::string out = lines.size() == 1 ? "baseline line " : "baseline lines ";
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i].line);
    return out + " matched nothing in this run";
}

bool hasVerdict(const DllCheck& dll, Verdict verdict)
{
    for (const RuleResult& result : dll.results)
        if (result.verdict == verdict)
            return true;
    return false;
}

// Status 6: a MUST rule failed, and under --strict an XPASS or a baseline
// line that matched nothing; each cause with its own DLLs.
std::string mustFailedWords(const CheckRun& run)
{
    std::vector<const DllCheck*> failed, fixed;
    for (const DllCheck& dll : run.dlls) {
        // dllExitStatus gives such a DLL its own status without reading its results, so its
        // results are no cause of status 6 here either.
        if (dll.status != 0)
            continue;
        if (hasVerdict(dll, Verdict::Failed))
            failed.push_back(&dll);
        if (run.strict && hasVerdict(dll, Verdict::Xpass))
            fixed.push_back(&dll);
    }
    // Up to three causes are joined by "; ", each adding the separator only when something stands
    // before it. A DLL with both a Failed and an Xpass result is named under both causes in a
    // strict run.
    std::string out;
    if (!failed.empty())
        out = "a MUST rule failed in " + dllNames(failed);
    if (!fixed.empty())
        out += (out.empty() ? "" : "; ") + std::string("a known failure no longer happens (XPASS, --strict) in ") +
               dllNames(fixed);
    if (run.strict && !run.unmatchedBaseline.empty())
        out += (out.empty() ? "" : "; ") + unmatchedLines(run.unmatchedBaseline) + " (--strict)";
    return out;
}

// Status 0: every MUST rule holds, with what the baseline made of the run.
std::string passedWords(const CheckRun& run, const std::string& names)
{
    // verdictLine calls this for status 0 only, so an XPASS counted here belongs to a run without
    // --strict. With 2 XFAIL and 1 XPASS the text is "PASSED with 2 known failures; 1 known
    // failure no longer happens (XPASS: take its line out of the baseline): every MUST rule the
    // baseline does not list holds in X.dll".
    const int known = countOf(run, Verdict::Xfail), fixed = countOf(run, Verdict::Xpass);
    if (known == 0 && fixed == 0)
        return "PASSED: every MUST rule holds in " + names;
    std::string out = "PASSED";
    if (known > 0)
        out += " with " + knownFailures(known);
    if (fixed > 0)
        out += std::string(known > 0 ? "; " : ", but ") + knownFailures(fixed) +
               (fixed == 1 ? " no longer happens" : " no longer happen") + " (XPASS: take " +
               (fixed == 1 ? "its line" : "their lines") + " out of the baseline)";
    return out + ": every MUST rule " + (known > 0 ? "the baseline does not list " : "") + "holds in " + names;
}

}  // namespace

std::string unmatchedBaselineText(const CheckRun& run)
{
    std::string out;
    for (const UnmatchedBaselineLine& line : run.unmatchedBaseline)
        out += "Baseline: line " + std::to_string(line.line) + " matched nothing in this run: " + line.text +
               (run.strict ? " (--strict fails the run)" : "") + "\n";
    return out;
}

std::vector<UnmatchedBaselineLine> unmatchedOf(const std::vector<BaselineLine>& lines)
{
    // A line that is not judged is left out even when it matched nothing, since a DLL in another
    // part of a split run may still match it.
    std::vector<UnmatchedBaselineLine> unmatched;
    for (const BaselineLine& line : lines)
        if (line.judged && !line.matched)
            unmatched.push_back({line.line, line.text});
    return unmatched;
}

// Takes the highest status that any result calls for, so the numeric order of the exit statuses is
// their order of weight. An XFAIL raises nothing but counts as a rule that ran.
int dllExitStatus(const DllCheck& dll, bool strict)
{
    if (dll.status != 0)
        return dll.status;
    int status = ExitSuccess;
    bool anyRan = false;
    for (const RuleResult& result : dll.results) {
        if (result.verdict != Verdict::Skipped)
            anyRan = true;
        if (result.verdict == Verdict::Failed || (strict && result.verdict == Verdict::Xpass))
            status = std::max(status, static_cast<int>(ExitMustFailed));
        if (result.verdict == Verdict::Crashed || result.verdict == Verdict::Hung)
            status = std::max(status, static_cast<int>(ExitCrashedOrHung));
        if (result.verdict == Verdict::Error)
            status = std::max(status, static_cast<int>(ExitMachineError));
        if (result.verdict == Verdict::Interrupted)
            status = std::max(status, static_cast<int>(ExitInterrupted));
    }
    // When every result is Skipped, or there are none, status is still ExitSuccess; returning it
    // would report a pass for a DLL on which nothing was judged.
    return anyRan ? status : static_cast<int>(ExitNoRuleRan);
}

int runExitStatus(const CheckRun& run)
{
    // A part of a sharded run may hold no DLL: the other parts check them.
    int status =
        run.dlls.empty() && !run.shard.active() ? static_cast<int>(ExitNoRuleRan) : static_cast<int>(ExitSuccess);
    for (const DllCheck& dll : run.dlls)
        status = std::max(status, dllExitStatus(dll, run.strict));
    // The next three causes belong to the run and not to one DLL, so they are added after the
    // DLLs' own statuses. They can only raise the status: a failed output file does not hide a
    // heavier result.
    if (run.strict && !run.unmatchedBaseline.empty())
        status = std::max(status, static_cast<int>(ExitMustFailed));
    if (!run.outputProblem.empty())
        status = std::max(status, static_cast<int>(ExitOutputNotWritten));
    if (run.interrupted)
        status = std::max(status, static_cast<int>(ExitInterrupted));
    return status;
}

std::string verdictLine(const CheckRun& run)
{
    const int status = runExitStatus(run);
    // The DLLs to name are those whose own status equals the run's. An output file that could not
    // be written is a problem of the run, so that status names all of them.
    std::vector<const DllCheck*> giving;
    for (const DllCheck& dll : run.dlls)
        if (dllExitStatus(dll, run.strict) == status || status == ExitOutputNotWritten)
            giving.push_back(&dll);
    // An interrupted run of --repeat may have no DLL of its own status.
    if (giving.empty())
        for (const DllCheck& dll : run.dlls)
            giving.push_back(&dll);

    // Only a part that ends with success is reported as empty. With another status, such as an
    // output problem, the switch below still has to say what went wrong.
    if (run.dlls.empty() && run.shard.active() && status == ExitSuccess)
        return "Verdict: EMPTY PART: no DLL to check in part " + run.shard.name() +
               " (--shard); the other parts check the rest (exit status 0)";
    std::string names = dllNames(giving);
    if (run.dlls.empty()) {
        // The folders named held no DLL: the verdict names them.
        for (size_t i = 0; i < run.named.size(); ++i)
            names += (i == 0 ? "" : i + 1 == run.named.size() ? " and " : ", ") + utf8(run.named[i]);
        names += run.named.size() == 1 ? ": it holds no DLL to check" : ": they hold no DLL to check";
    }
    std::string what;
    // ExitMustFailed builds its own lists of DLLs, because its causes can lie in different DLLs or
    // in the baseline alone; the other named cases use the shared list or the folders named.
    switch (status) {
    case ExitSuccess:
        what = passedWords(run, names);
        break;
    case ExitCannotLoad:
        what = "NOT CHECKED: a file cannot be loaded: " + names;
        break;
    case ExitNotAComponent:
        what = "NOT CHECKED: a file is not a component: " + names;
        break;
    case ExitOutputNotWritten:
        what = "NOT SAVED: an output file cannot be written (" + run.outputProblem + "); every MUST rule holds in " +
               names;
        break;
    case ExitMustFailed:
        what = "FAILED: " + mustFailedWords(run);
        break;
    case ExitCrashedOrHung:
        what = "FAILED: a rule crashed or hung in " + names;
        break;
    case ExitNoRuleRan:
        what = "NOT CHECKED: no rule ran on " + names;
        break;
    case ExitMachineError:
        what = "ERROR: this machine could not give a rule what it needs, checking " + names;
        break;
    case ExitInterrupted:
        what = "INTERRUPTED: the run was interrupted before every rule ran, checking " + names;
        break;
    default:
        what = "exit status " + std::to_string(status);
        break;
    }
    return "Verdict: " + what + " (exit status " + std::to_string(status) + ")";
}
