#include "ChildPool.h"

#include <algorithm>
#include <cstdio>

#include "Interrupt.h"

namespace {

// A child that has not said "start" by then never began: no code of the
// component ran in it. Wine may take seconds to start a process on a
// loaded machine, so this is no budget of a call.
constexpr ULONGLONG ChildStartMilliseconds = 30000;
// A child that reported a fault ends once its minidump is written (the
// writer's own limit is 60 s), else at once; past this it is ended.
constexpr ULONGLONG FaultReportMilliseconds = 90000;
// A child that never began is started again, at most this many times.
constexpr int MostChildStarts = 3;
// The budget of a whole rule, when no call is running that a budget of
// its own would end: plughost's own work between calls.
ULONGLONG ruleLimitMilliseconds(const RunSettings& settings)
{
    return std::max<ULONGLONG>(60000, 6000ull * settings.timeoutSeconds);
}

// The rules that start many threads at once (lifecycle.threads 256 at the
// default level), each more at a higher level. The pool runs at most
// ThreadHeavyAtDefaultLevel of them together at the default level, fewer as
// their threads grow (two at level 10): some 4,000 threads at once, which a
// machine holds, where one rule's count for each of many DLLs is too many.
const char* const ThreadHeavyRules[] = {"lifecycle.threads", "stress.*"};
constexpr int ThreadHeavyAtDefaultLevel = 16;

bool threadHeavy(const Rule& rule)
{
    for (const char* glob : ThreadHeavyRules)
        if (ruleMatches(glob, rule))
            return true;
    return false;
}

size_t threadHeavyAtOnce(int level)
{
    return static_cast<size_t>(std::max(1, ThreadHeavyAtDefaultLevel * 100 / DepthPercent[level - 1]));
}

// A rule whose load of the DLL never returned or faulted: every other rule
// would only load it again.
bool loadFailed(const RuleResult& result)
{
    return (result.verdict == Verdict::Hung || result.verdict == Verdict::Crashed) && result.lastCall == LoadCall;
}

std::string loadFailureReason(const RuleResult& result)
{
    return std::string("not run: the DLL's load ") + (result.verdict == Verdict::Hung ? "never returned" : "faulted") +
           " (" + result.rule->id + " " + verdictName(result.verdict) + " in " + LoadCall + ")";
}

}  // namespace

ChildPool::ChildPool(std::vector<DllRules>& dlls, Progress& progress)
    : dlls_(dlls),
      progress_(progress),
      firstLaunch_(dlls.size(), 0),
      lastEnd_(dlls.size(), 0),
      loadFailure_(dlls.size())
{
    if (dlls.empty())
        return;
    const RunSettings& shared = dlls.front().settings;
    jobs_ = std::max(1u, std::min(shared.jobs, static_cast<unsigned>(MAXIMUM_WAIT_OBJECTS)));
    ruleLimit_ = ruleLimitMilliseconds(shared);
    heavyAtOnce_ = threadHeavyAtOnce(shared.level);
}

void ChildPool::run()
{
    queue();
    if (dlls_.empty())
        return;
    for (;;) {
        if (interruptRequested) {
            interruptAll();
            break;
        }
        launch();
        if (running_.empty())
            break;
        waitForChildren();
        reap();
    }
    for (size_t d = 0; d < dlls_.size(); ++d)
        dlls_[d].seconds = firstLaunch_[d] == 0 ? 0 : static_cast<double>(lastEnd_[d] - firstLaunch_[d]) / 1000.0;
}

void ChildPool::store(size_t dll, size_t index, RuleResult result)
{
    RuleResult& slot = dlls_[dll].results[index];
    if (slot.rule != nullptr)
        return;
    slot = std::move(result);
    lastEnd_[dll] = GetTickCount64();
    progress_.finished(dll, slot);
}

void ChildPool::queue()
{
    for (size_t d = 0; d < dlls_.size(); ++d) {
        const std::vector<const Rule*>& rules = dlls_[d].rules;
        dlls_[d].results.assign(rules.size(), RuleResult());
        for (size_t i = 0; i < rules.size(); ++i) {
            const std::string skip = skipReasonFor(*rules[i], dlls_[d].settings);
            if (!skip.empty()) {
                store(d, i, resultWith(*rules[i], Verdict::Skipped, skip));
                continue;
            }
            auto child = std::make_unique<Child>();
            child->rule = rules[i];
            child->dll = d;
            child->index = i;
            child->budget = 1000ull * dlls_[d].settings.timeoutSeconds;
            waiting_.push_back(std::move(child));
        }
    }
    // The rules that wait on purpose (the lock rules' bounded waits, the
    // lifecycle's threads and cycles) start first, so that their waits
    // overlap the others' work; --shuffle keeps the order it drew.
    if (!dlls_.empty() && !dlls_.front().settings.shuffle)
        std::stable_partition(waiting_.begin(), waiting_.end(), [](const std::unique_ptr<Child>& child) {
            const std::string family = familyOf(*child->rule);
            return family == "lock" || family == "lifecycle";
        });
}

void ChildPool::launch()
{
    size_t heavyRunning = 0;
    for (const auto& child : running_)
        heavyRunning += threadHeavy(*child->rule) ? 1 : 0;
    while (running_.size() < jobs_ && !waiting_.empty()) {
        // The first in line, past the thread-heavy ones while the machine holds no more of them.
        auto next = waiting_.begin();
        while (next != waiting_.end() && heavyRunning >= heavyAtOnce_ && threadHeavy(*(*next)->rule))
            ++next;
        if (next == waiting_.end())
            break;
        std::unique_ptr<Child> child = std::move(*next);
        waiting_.erase(next);
        if (threadHeavy(*child->rule))
            ++heavyRunning;
        if (!loadFailure_[child->dll].empty()) {
            store(child->dll, child->index, resultWith(*child->rule, Verdict::Skipped, loadFailure_[child->dll]));
            continue;
        }
        if (!startChild(*child, dlls_[child->dll].settings)) {
            store(child->dll, child->index,
                  resultWith(*child->rule, Verdict::Error,
                             std::string(MachineError) + " (" + utf8(systemMessage(GetLastError())) +
                                 "): an error of this machine, not of the component"));
            continue;
        }
        if (firstLaunch_[child->dll] == 0)
            firstLaunch_[child->dll] = child->launched;
        running_.push_back(std::move(child));
    }
}

void ChildPool::waitForChildren()
{
    std::vector<HANDLE> handles;
    std::vector<std::string> names;
    ULONGLONG deadline = ~0ull;
    for (const auto& child : running_) {
        handles.push_back(child->process.hProcess);
        names.push_back(progress_.ruleName(child->dll, *child->rule));
        deadline =
            std::min(deadline, child->started ? std::min(child->calls.nextDeadline(), child->startedAt + ruleLimit_)
                                              : child->launched + ChildStartMilliseconds);
    }
    progress_.tick(names);
    const ULONGLONG now = GetTickCount64();
    // Calls begin as their lines arrive: a deadline is never far away.
    const ULONGLONG wait = std::min<ULONGLONG>(deadline > now ? deadline - now : 0, 100);
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, static_cast<DWORD>(wait));
}

std::string ChildPool::whyEnd(const Child& child, ULONGLONG now, bool& neverBegan) const
{
    CallTracker::Running late;
    neverBegan = false;
    if (!child.started)
        neverBegan = now >= child.launched + ChildStartMilliseconds;
    else if (child.faultedAt != 0)
        return now >= child.faultedAt + FaultReportMilliseconds
                   ? "its report of a fault did not end within " + secondsText(FaultReportMilliseconds)
                   : "";
    else if (child.calls.overdue(now, late))
        return overdueText(late);
    else if (now >= child.startedAt + ruleLimit_ && !child.calls.anyRunning())
        return "the rule did not end within " + secondsText(ruleLimit_) + ", with no call of the component running";
    return "";
}

void ChildPool::reap()
{
    const ULONGLONG now = GetTickCount64();
    for (size_t i = 0; i < running_.size();) {
        Child& child = *running_[i];
        const bool ended = WaitForSingleObject(child.process.hProcess, 0) == WAIT_OBJECT_0;
        bool neverBegan = false;
        std::string hung;
        if (!ended) {
            hung = whyEnd(child, now, neverBegan);
            if (!neverBegan && hung.empty()) {
                ++i;
                continue;
            }
        }
        const DWORD status = closeChild(child, !ended);
        neverBegan = neverBegan || !child.started;
        std::unique_ptr<Child> done = std::move(running_[i]);
        running_.erase(running_.begin() + static_cast<long>(i));
        if (neverBegan) {
            restartNeverBegan(*done, status);
            continue;
        }
        RuleResult result = resultOf(*done, hung, status, dlls_[done->dll].settings.dllPath);
        spreadLoadFailure(*done, result);
        store(done->dll, done->index, std::move(result));
    }
}

void ChildPool::restartNeverBegan(const Child& done, DWORD status)
{
    if (done.starts < MostChildStarts) {
        auto again = std::make_unique<Child>();
        again->rule = done.rule;
        again->dll = done.dll;
        again->index = done.index;
        again->budget = done.budget;
        again->starts = done.starts;
        waiting_.push_front(std::move(again));
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "exit status 0x%08lX", static_cast<unsigned long>(status));
    store(done.dll, done.index,
          resultWith(*done.rule, Verdict::Error,
                     std::string(MachineError) + ": started " + std::to_string(done.starts) +
                         " times, it never began (the last " + text +
                         "); an error of this machine, not of the component"));
}

void ChildPool::spreadLoadFailure(const Child& done, RuleResult& result)
{
    const size_t d = done.dll;
    if (!loadFailure_[d].empty() && result.verdict != Verdict::Passed && loadFailed(result)) {
        result = resultWith(*done.rule, Verdict::Skipped, loadFailure_[d]);
    } else if (loadFailure_[d].empty() && loadFailed(result)) {
        // The others inside the same load are ended now, not a budget
        // later; the verdict goes to the first of them in the table's
        // order, whichever load ran out first.
        size_t first = done.index;
        for (auto& other : running_)
            if (other->dll == d && other->calls.current() == LoadCall) {
                TerminateProcess(other->process.hProcess, 0xDEAD);
                first = std::min(first, other->index);
            }
        result.rule = dlls_[d].rules[first];
        loadFailure_[d] = loadFailureReason(result);
        store(d, first, result);
        if (first != done.index)
            result = resultWith(*done.rule, Verdict::Skipped, loadFailure_[d]);
    }
}

void ChildPool::interruptAll()
{
    for (auto& child : running_) {
        closeChild(*child, true);
        store(child->dll, child->index, resultWith(*child->rule, Verdict::Interrupted, InterruptedWhileRunning));
    }
    for (auto& child : waiting_)
        store(child->dll, child->index, resultWith(*child->rule, Verdict::Interrupted, InterruptedBeforeStart));
}
