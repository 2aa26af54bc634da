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
    if (dlls.size() > 3)
        out += " and " + std::to_string(dlls.size() - 3) + " more";
    return out;
}

}  // namespace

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
    return anyRan ? status : static_cast<int>(ExitNoRuleRan);
}

int runExitStatus(const CheckRun& run)
{
    // A part of a sharded run may hold no DLL: the other parts check them.
    int status = run.dlls.empty() && !run.shard.active() ? static_cast<int>(ExitNoRuleRan)
                                                         : static_cast<int>(ExitSuccess);
    for (const DllCheck& dll : run.dlls)
        status = std::max(status, dllExitStatus(dll, run.strict));
    if (!run.outputProblem.empty())
        status = std::max(status, static_cast<int>(ExitOutputNotWritten));
    if (run.interrupted)
        status = std::max(status, static_cast<int>(ExitInterrupted));
    return status;
}

std::string verdictLine(const CheckRun& run)
{
    const int status = runExitStatus(run);
    std::vector<const DllCheck*> giving;
    bool mustFailed = false;
    for (const DllCheck& dll : run.dlls)
        if (dllExitStatus(dll, run.strict) == status || status == ExitOutputNotWritten) {
            giving.push_back(&dll);
            for (const RuleResult& result : dll.results)
                mustFailed = mustFailed || result.verdict == Verdict::Failed;
        }
    // An interrupted run of --repeat may have no DLL of its own status.
    if (giving.empty())
        for (const DllCheck& dll : run.dlls)
            giving.push_back(&dll);
    const std::string names = dllNames(giving);
    if (run.dlls.empty() && run.shard.active() && status == ExitSuccess)
        return "Verdict: EMPTY PART: no DLL to check in part " + run.shard.name() +
               " (--shard); the other parts check the rest (exit status 0)";
    std::string what;
    switch (status) {
    case ExitSuccess: what = "PASSED: every MUST rule holds in " + names; break;
    case ExitCannotLoad: what = "NOT CHECKED: a file cannot be loaded: " + names; break;
    case ExitNotAComponent: what = "NOT CHECKED: a file is not a component: " + names; break;
    case ExitOutputNotWritten: what = "NOT SAVED: an output file cannot be written (" + run.outputProblem + "); every MUST rule holds in " + names; break;
    case ExitMustFailed:
        what = (mustFailed ? "FAILED: a MUST rule failed in " : "FAILED: a known failure no longer happens (--strict) in ") + names;
        break;
    case ExitCrashedOrHung: what = "FAILED: a rule crashed or hung in " + names; break;
    case ExitNoRuleRan: what = "NOT CHECKED: no rule ran on " + names; break;
    case ExitMachineError: what = "ERROR: this machine could not give a rule what it needs, checking " + names; break;
    case ExitInterrupted: what = "INTERRUPTED: the run was interrupted before every rule ran, checking " + names; break;
    default: what = "exit status " + std::to_string(status); break;
    }
    return "Verdict: " + what + " (exit status " + std::to_string(status) + ")";
}
