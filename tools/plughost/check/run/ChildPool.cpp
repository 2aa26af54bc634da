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

// A batch's verdict that stands: the others are confirmed by the rule alone,
// in a fresh child, whatever an earlier rule of the batch did to it.
bool standsFromBatch(const RuleResult& result)
{
    return result.verdict == Verdict::Passed || result.verdict == Verdict::Skipped;
}

std::unique_ptr<Child> childOf(size_t dll, std::vector<ChildRule> rules, const RunSettings& settings)
{
    auto child = std::make_unique<Child>();
    child->rules = std::move(rules);
    child->dll = dll;
    child->budget = 1000ull * settings.timeoutSeconds;
    return child;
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
    std::vector<std::vector<ChildRule>> alone(dlls_.size()), batchable(dlls_.size());
    size_t batchableCount = 0;
    for (size_t d = 0; d < dlls_.size(); ++d) {
        const std::vector<const Rule*>& rules = dlls_[d].rules;
        dlls_[d].results.assign(rules.size(), RuleResult());
        for (size_t i = 0; i < rules.size(); ++i) {
            const std::string skip = skipReasonFor(*rules[i], dlls_[d].settings);
            if (!skip.empty()) {
                store(d, i, resultWith(*rules[i], Verdict::Skipped, skip));
                continue;
            }
            const bool ownProcess = rules[i]->ownProcess || threadHeavy(*rules[i]);
            (ownProcess ? alone : batchable)[d].push_back({rules[i], i});
            batchableCount += ownProcess ? 0 : 1;
        }
    }
    // As many batches as the pool runs children, and no DLL's rules spread
    // over more of them than its share: a child start costs Wine's one
    // server, which every start of the run waits for.
    const size_t perBatch = std::max<size_t>(1, (batchableCount + jobs_ - 1) / jobs_);
    for (size_t d = 0; d < dlls_.size(); ++d) {
        const RunSettings& settings = dlls_[d].settings;
        // The rules that wait on purpose (the lifecycle's threads and
        // cycles) start first, so that their waits overlap the others'
        // work; then the batches; --shuffle keeps the order it drew.
        auto waitsOnPurpose = [&](const ChildRule& rule) {
            return !settings.shuffle && familyOf(*rule.rule) == "lifecycle";
        };
        for (const ChildRule& rule : alone[d])
            if (waitsOnPurpose(rule))
                waiting_.push_back(childOf(d, {rule}, settings));
        const std::vector<ChildRule>& rules = batchable[d];
        const size_t batches = (rules.size() + perBatch - 1) / perBatch;
        for (size_t b = 0; b < batches; ++b)
            waiting_.push_back(
                childOf(d,
                        std::vector<ChildRule>(rules.begin() + static_cast<long>(b * rules.size() / batches),
                                               rules.begin() + static_cast<long>((b + 1) * rules.size() / batches)),
                        settings));
        for (const ChildRule& rule : alone[d])
            if (!waitsOnPurpose(rule))
                waiting_.push_back(childOf(d, {rule}, settings));
    }
}

void ChildPool::launch()
{
    size_t heavyRunning = 0;
    for (const auto& child : running_)
        heavyRunning += threadHeavy(*child->rule()) ? 1 : 0;
    while (running_.size() < jobs_ && !waiting_.empty()) {
        // The first in line, past the thread-heavy ones while the machine holds no more of them.
        auto next = waiting_.begin();
        while (next != waiting_.end() && heavyRunning >= heavyAtOnce_ && threadHeavy(*(*next)->rule()))
            ++next;
        if (next == waiting_.end())
            break;
        std::unique_ptr<Child> child = std::move(*next);
        waiting_.erase(next);
        if (threadHeavy(*child->rule()))
            ++heavyRunning;
        if (!loadFailure_[child->dll].empty()) {
            storeRest(*child, Verdict::Skipped, loadFailure_[child->dll]);
            continue;
        }
        if (!startChild(*child, dlls_[child->dll].settings)) {
            storeRest(*child, Verdict::Error,
                      std::string(MachineError) + " (" + utf8(systemMessage(GetLastError())) +
                          "): an error of this machine, not of the component");
            continue;
        }
        child->number = ++childrenStarted_;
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
        names.push_back(progress_.ruleName(child->dll, *child->rule()));
        deadline =
            std::min(deadline, child->started ? std::min(child->calls.nextDeadline(), child->startedAt + ruleLimit_)
                                              : child->launched + ChildStartMilliseconds);
    }
    progress_.tick(names);
    const ULONGLONG now = GetTickCount64();
    // Calls begin on the board between looks: a deadline is never far away.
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
        if (child.batch())
            storeBatchResults(child);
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
        if (done->batch()) {
            endBatch(*done, hung.empty() && status == 0);
            continue;
        }
        RuleResult result = resultOf(*done, hung, status, dlls_[done->dll].settings.dllPath);
        result.child = done->number;
        spreadLoadFailure(*done, result);
        store(done->dll, done->index(), std::move(result));
    }
}

void ChildPool::storeBatchResults(Child& batch)
{
    for (auto& [index, result] : takeFinished(batch)) {
        if (!standsFromBatch(result)) {
            waiting_.push_front(childOf(batch.dll, {{result.rule, index}}, dlls_[batch.dll].settings));
            continue;
        }
        result.child = batch.number;
        store(batch.dll, index, std::move(result));
    }
}

void ChildPool::endBatch(Child& done, bool endedItself)
{
    storeBatchResults(done);
    // What the batch never got to: after a rule that left the process
    // changed, a fresh batch; after a fault or a hang, the rule that ended
    // it runs again alone, to confirm its verdict, and so does each rule after it.
    std::vector<ChildRule> rest(done.rules.begin() + static_cast<long>(std::min<size_t>(done.at, done.rules.size())),
                                done.rules.end());
    if (rest.empty())
        return;
    if (endedItself && !done.left.empty()) {
        waiting_.push_front(childOf(done.dll, std::move(rest), dlls_[done.dll].settings));
        return;
    }
    for (auto rule = rest.rbegin(); rule != rest.rend(); ++rule)
        waiting_.push_front(childOf(done.dll, {*rule}, dlls_[done.dll].settings));
}

void ChildPool::storeRest(const Child& child, Verdict verdict, const std::string& reason)
{
    for (size_t i = child.at; i < child.rules.size(); ++i)
        store(child.dll, child.rules[i].index, resultWith(*child.rules[i].rule, verdict, reason));
}

void ChildPool::restartNeverBegan(const Child& done, DWORD status)
{
    if (done.starts < MostChildStarts) {
        auto again = childOf(done.dll, done.rules, dlls_[done.dll].settings);
        again->starts = done.starts;
        waiting_.push_front(std::move(again));
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "exit status 0x%08lX", static_cast<unsigned long>(status));
    storeRest(done, Verdict::Error,
              std::string(MachineError) + ": started " + std::to_string(done.starts) +
                  " times, it never began (the last " + text + "); an error of this machine, not of the component");
}

void ChildPool::spreadLoadFailure(const Child& done, RuleResult& result)
{
    const size_t d = done.dll;
    if (!loadFailure_[d].empty() && result.verdict != Verdict::Passed && loadFailed(result)) {
        result = resultWith(*done.rule(), Verdict::Skipped, loadFailure_[d]);
    } else if (loadFailure_[d].empty() && loadFailed(result)) {
        // The others inside the same load are ended now, not a budget
        // later; the verdict goes to the first of them in the table's
        // order, whichever load ran out first.
        size_t first = done.index();
        for (auto& other : running_)
            if (other->dll == d && other->calls.current() == LoadCall) {
                TerminateProcess(other->process.hProcess, 0xDEAD);
                first = std::min(first, other->index());
            }
        result.rule = dlls_[d].rules[first];
        loadFailure_[d] = loadFailureReason(result);
        store(d, first, result);
        if (first != done.index())
            result = resultWith(*done.rule(), Verdict::Skipped, loadFailure_[d]);
    }
}

void ChildPool::interruptAll()
{
    for (auto& child : running_) {
        closeChild(*child, true);
        storeBatchResults(*child);
        store(child->dll, child->index(), resultWith(*child->rule(), Verdict::Interrupted, InterruptedWhileRunning));
        storeRest(*child, Verdict::Interrupted, InterruptedBeforeStart);
    }
    for (auto& child : waiting_)
        storeRest(*child, Verdict::Interrupted, InterruptedBeforeStart);
}
