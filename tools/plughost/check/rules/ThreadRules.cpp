// The lifecycle family, its threads: many threads attached at once, each
// making its calls, and nothing kept of any of them once it ended.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "LockProbe.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/CallThreads.h"
#include "kit/Errors.h"
#include "kit/Leaks.h"

namespace {

constexpr int AttachingThreads = 256;
// For all of them to attach and make their calls, and for each to end and
// the lock to be probed after it, on a loaded machine.
constexpr unsigned AttachWaitMilliseconds = 30000;
constexpr unsigned DetachWaitMilliseconds = 10000;
constexpr unsigned ProbeWaitMilliseconds = 5000;

// What a host thread does while attached: nothing, ask for the title, or
// ask for it and then make a call that raises, whose error object is the
// thread's own until it ends.
enum class ThreadCalls { Nothing, Title, TitleAndFailure };
constexpr int ThreadCallsKinds = 3;

const std::string TitleCall = getCompoCall();
const std::string RaisingTitleCall = getCompoCall({.buffer = 1, .size = 0});

// A host thread: it attaches, makes its calls and waits to be let go
// (bounded), then ends and detaches. Everything it uses is made before the
// threads start, so that the memory measured around them holds none of it.
struct Worker {
    // Filled here, as pages first written count as committed memory under Wine.
    Worker(const TFerolindeExports& e, ThreadCalls what) : exports(e), calls(what)
    {
        std::memset(titleText, 0xCC, sizeof titleText);
    }
    ~Worker()
    {
        CloseHandle(thread);
        CloseHandle(called);
        CloseHandle(letGo);
    }
    const TFerolindeExports& exports;
    const ThreadCalls calls;
    HANDLE called = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    CallOutcome title, failure;
    wchar_t titleText[LargeTextUnits];
};
using Workers = std::vector<std::unique_ptr<Worker>>;

DWORD WINAPI callThenPark(void* parameter)
{
    Worker& worker = *static_cast<Worker*>(parameter);
    const TFerolindeExports& e = worker.exports;
    if (worker.calls != ThreadCalls::Nothing)
        worker.title.caught = catchingSeh([&] { e.GetCompo(worker.titleText, LargeTextUnits, EnglishLanguage, 0); });
    if (worker.calls == ThreadCalls::TitleAndFailure) {
        wchar_t unit = 0;
        worker.failure.caught = catchingSeh([&] { e.GetCompo(&unit, 0, EnglishLanguage, 0); });
    }
    SetEvent(worker.called);
    WaitForSingleObject(worker.letGo, 60000);
    return 0;
}

Workers makeWorkers(const TFerolindeExports& e, int count)
{
    Workers workers;
    for (int i = 0; i < count; ++i)
        workers.push_back(std::make_unique<Worker>(e, static_cast<ThreadCalls>(i % ThreadCallsKinds)));
    return workers;
}

std::string threadCount(int count)
{
    return std::to_string(count) + (count == 1 ? " thread" : " threads");
}

std::string attachedCall(int count)
{
    int ofKind[ThreadCallsKinds] = {};
    for (int i = 0; i < count; ++i)
        ++ofKind[i % ThreadCallsKinds];
    return std::to_string(count) + " threads attached at once: " + threadCount(ofKind[0]) + " calling nothing, " +
           threadCount(ofKind[1]) + " calling " + TitleCall + ", " + threadCount(ofKind[2]) + " calling it and then " +
           RaisingTitleCall;
}

// One fault seen on some of the threads: how many, and the first of them.
struct ThreadFault {
    int threads = 0;
    size_t first = 0;
    std::string happened;
    void saw(size_t thread, const std::string& what)
    {
        if (threads++ == 0) {
            first = thread;
            happened = what;
        }
    }
};

// Starts every worker at once, waits for their calls and judges them
// against `title` (where `judgeAnswers`), then ends them one at a time with
// the lock probed after each detach: a detach that kept the lock is named
// before a second detach could wait on it while holding the loader's own
// lock. False when a thread may still be inside the component.
bool attachAndDetach(RuleContext& context, LockProbe& probe, Workers& workers, const std::wstring& title,
                     bool judgeAnswers, size_t& started)
{
    const std::string attached = attachedCall(static_cast<int>(workers.size()));
    const unsigned attachWait = context.scaledWait(AttachWaitMilliseconds);
    started = 0;
    context.channel().holding(attached, attachWait);
    for (auto& worker : workers) {
        worker->thread = CreateThread(nullptr, 0, callThenPark, worker.get(), 0, nullptr);
        if (worker->thread == nullptr)
            break;
        ++started;
    }
    const ULONGLONG deadline = GetTickCount64() + attachWait;
    ThreadFault stuck, titleRaised, titleDiffers, failureDiffers;
    for (size_t i = 0; i < started; ++i) {
        const Worker& worker = *workers[i];
        const ULONGLONG now = GetTickCount64();
        if (WaitForSingleObject(worker.called, now < deadline ? static_cast<DWORD>(deadline - now) : 0) !=
            WAIT_OBJECT_0) {
            stuck.saw(i, "its calls did not return");
            continue;
        }
        if (worker.calls == ThreadCalls::Nothing)
            continue;
        if (worker.title.raised())
            titleRaised.saw(i, worker.title.describe());
        else if (const std::wstring text = textBeforeZero(worker.titleText, LargeTextUnits); text != title)
            titleDiffers.saw(i, "it wrote " + shortQuoted(text));
        if (worker.calls == ThreadCalls::TitleAndFailure) {
            const std::string mismatch = errorMismatch(worker.failure, PluginErrorRangeCheck);
            if (!mismatch.empty())
                failureDiffers.saw(i, mismatch);
        }
    }
    context.channel().returned();
    const std::string onItsThread = " on its own thread";
    const struct {
        const ThreadFault& fault;
        std::string call, expected;
    } faults[] = {
        {stuck, attached, "every call answered at once (within " + std::to_string(attachWait / 1000) + " s for all)"},
        {titleRaised, TitleCall + onItsThread, "the title"},
        {titleDiffers, TitleCall + onItsThread, shortQuoted(title) + ", as on the first thread"},
        {failureDiffers, RaisingTitleCall + onItsThread, errorName(PluginErrorRangeCheck)},
    };
    for (const auto& f : faults)
        if (f.fault.threads > 0 && (judgeAnswers || &f.fault == &stuck))
            context.fail(f.call,
                         "on " + threadCount(f.fault.threads) + " of " + std::to_string(started) + ", thread " +
                             std::to_string(f.fault.first) + " first: " + f.fault.happened,
                         f.expected);
    if (stuck.threads > 0)
        return false;

    for (size_t i = 0; i < started; ++i) {
        Worker& worker = *workers[i];
        const std::string detached =
            "thread " + std::to_string(i) + " of " + std::to_string(started) + " ending (its thread detach)";
        context.channel().holding(detached + ", then another thread taking the lock",
                                  DetachWaitMilliseconds + ProbeWaitMilliseconds);
        SetEvent(worker.letGo);
        const bool ended = WaitForSingleObject(worker.thread, DetachWaitMilliseconds) == WAIT_OBJECT_0;
        const bool lockFree = ended && probe.lockIsFree(ProbeWaitMilliseconds);
        context.channel().returned();
        if (!ended) {
            context.fail(detached,
                         "the thread did not end within " + std::to_string(DetachWaitMilliseconds / 1000) + " s",
                         "a thread detach that returns at once");
            return false;
        }
        if (!lockFree) {
            context.fail("after " + detached, lockProbeFailure(probe),
                         "the lock free: a thread detach takes nothing with it");
            return false;
        }
        CloseHandle(worker.thread);
        worker.thread = nullptr;
    }
    return true;
}

// Threads that may still be inside the component or parked: a parked one
// is ended without a detach, which could only wait on what the component
// holds; one stuck inside the component still uses its memory, kept.
void abandon(Workers& workers)
{
    for (auto& worker : workers) {
        if (worker->thread != nullptr && WaitForSingleObject(worker->letGo, 0) != WAIT_OBJECT_0)
            TerminateThread(worker->thread, 1);
        worker.release();
    }
}

DWORD WINAPI parkUntilLetGo(void* letGo)
{
    return WaitForSingleObject(letGo, 60000);
}

// The rule's first thread of its own, started as one call and parked until
// the rule ends: a thread attach that never returns is named as what it is,
// not as the unload it would then block. It detaches when every other
// thread's detach was sound (`detachAtEnd`), else it is ended without one,
// which could only wait on what the component holds.
struct FirstThread {
    explicit FirstThread(const TFerolindeExports& e) : worker(e, ThreadCalls::Nothing) {}
    ~FirstThread()
    {
        if (worker.thread == nullptr)
            return;
        if (detachAtEnd)
            SetEvent(worker.letGo);
        else
            TerminateThread(worker.thread, 1);
        WaitForSingleObject(worker.thread, DetachWaitMilliseconds);
    }
    FirstThread(const FirstThread&) = delete;
    FirstThread& operator=(const FirstThread&) = delete;
    void start(RuleContext& context)
    {
        context.call("a new thread's start (its thread attach in DllMain)", [&] {
            worker.thread = CreateThread(nullptr, 0, callThenPark, &worker, 0, nullptr);
            if (worker.thread != nullptr)
                WaitForSingleObject(worker.called, INFINITE);
        });
    }
    Worker worker;
    bool detachAtEnd = false;
};

// Whether this machine starts `count` threads at once with no DLL loaded,
// each parked until all have started; the shortfall's text, else "".
std::string threadsShortWithoutDll(int count)
{
    // For plughost's own tests: a machine that holds only that many threads.
    wchar_t limit[16];
    const DWORD length = GetEnvironmentVariableW(L"PLUGHOST_TEST_THREAD_LIMIT", limit, 16);
    const int most = length > 0 && length < 16 ? std::max(0, _wtoi(limit)) : count;
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (int i = 0; i < std::min(count, most); ++i) {
        HANDLE thread = CreateThread(nullptr, 0, parkUntilLetGo, letGo, 0, nullptr);
        if (thread == nullptr)
            break;
        threads.push_back(thread);
    }
    SetEvent(letGo);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(letGo);
    if (threads.size() == static_cast<size_t>(count))
        return "";
    return "only " + std::to_string(threads.size()) + " of " + std::to_string(count) +
           " threads could be started at once, with no DLL loaded";
}

// A heap block kept by each thread is smaller than the slack of a whole
// run; it shows as growth with the count instead: the heap grows by as much
// again over each further round of threads, where what the platform and
// the component keep for reuse is kept once. More than this a thread, in
// each measured round, is a leak.
constexpr size_t HeapBytesPerThread = 32;
constexpr int MeasuredThreadRounds = 2;

}  // namespace

static void checkThreadAttach(RuleContext& context)
{
    // The machine's own limit first, before the DLL is loaded: threads that
    // will not start are then this machine's shortfall, not the component's.
    const int threads = context.scaled(AttachingThreads);
    const std::string shortfall = threadsShortWithoutDll(threads);
    if (!shortfall.empty())
        return context.machineShort(shortfall);
    if (!context.require({LOCKED_EXPORT_CALLS}))
        return;
    FirstThread first(context.plugin());
    first.start(context);
    const TitleAnswer before = settledTitle(context, EnglishLanguage);
    if (before.outcome.raised())
        return context.fail(before.call, before.outcome.describe(), "the title");
    // Its thread attaches now, and detaches only after the rule.
    LockProbe probe(context.plugin());
    if (!probe.lockIsFree())
        return context.skip("the lock cannot be probed here: " + lockProbeFailure(probe) +
                            " before any thread detached (lock.free-after-failure, bitmap.release-null)");

    // The first round makes what the platform and the component keep for
    // reuse (Wine commits megabytes for the first of that many threads;
    // error objects may go back to a pool); the rounds after it are measured.
    std::vector<Usage> usage;
    for (int round = 0; round <= MeasuredThreadRounds; ++round) {
        Workers workers = makeWorkers(context.plugin(), threads);
        if (round == 1)
            usage.push_back(usageNow());
        size_t started = 0;
        if (!attachAndDetach(context, probe, workers, before.text, round == 0, started))
            return abandon(workers);
        if (started < workers.size()) {
            // Measured again without the DLL: the machine may have run short meanwhile.
            context.unload();
            const std::string stillShort = threadsShortWithoutDll(threads);
            if (!stillShort.empty())
                return context.machineShort(stillShort + ", as with it");
            return context.fail(attachedCall(threads),
                                "only " + std::to_string(started) +
                                    " of them could be started with the DLL loaded, "
                                    "all of them without it",
                                "every thread starts: a thread attach that returns, and no limit of the component's");
        }
        if (round >= 1)
            usage.push_back(usageNow());
    }
    const std::string run = attachedCall(threads) + ", then ending one by one, " +
                            std::to_string(MeasuredThreadRounds) + " times after the first";
    const int measured = threads * MeasuredThreadRounds;
    judgeUsage(context, run, measured, "thread", usage.front(), usage.back(), false);
    std::string rounds;
    long long least = 0;
    for (size_t r = 1; r < usage.size(); ++r) {
        const long long growth = grown(usage[r - 1].heap, usage[r].heap);
        least = r == 1 ? growth : std::min(least, growth);
        rounds += (r == 1 ? "" : ", ") + std::to_string(growth);
    }
    context.note("heap in use over each round of " + threadCount(threads) + ": " + rounds + " bytes");
    if (least > static_cast<long long>(HeapBytesPerThread) * threads)
        context.fail(run,
                     "the heap in use grew by " + std::to_string(grown(usage.front().heap, usage.back().heap)) +
                         " bytes over " + std::to_string(measured) + " threads, by at least " + std::to_string(least) +
                         " over each " + std::to_string(threads) + " (" + rounds +
                         "): " + std::to_string(least / threads) + " a thread",
                     "no growth with the threads' count: at most " + std::to_string(HeapBytesPerThread) +
                         " bytes a thread, for the platform's own");
    first.detachAtEnd = true;
    const TitleAnswer after = askTitle(context, EnglishLanguage);
    if (after.outcome.raised() || after.text != before.text)
        context.fail(after.call + " after the threads ended",
                     after.outcome.raised() ? after.outcome.describe() : "it wrote " + shortQuoted(after.text),
                     shortQuoted(before.text) + ", as before the threads");
}

constexpr Rule ThreadsRule = {
    .id = "lifecycle.threads",
    .level = MUST,
    .contract = "Ferolinde.h: calls may come from any thread",
    .summary =
        "256 threads attach, some calling and some not, and detach; the component answers as before, its lock is "
        "free, and the heap, committed memory and TLS slots do not grow with the threads' count",
    .run = checkThreadAttach,
    .scales = true,
    .levels =
        "threads: 25 at level 1, 256 at level 5, 2,048 at level 10; the attach wait and the committed "
        "memory's slack grow with them above level 5",
    .does =
        "First starts as many threads with no DLL loaded: a machine that cannot is an ERROR, not the "
        "component's fault. Then one thread, whose attach returns within the budget of one call (else "
        "HUNG). Then starts the threads at once, a third calling nothing, a third asking "
        "for the title, a third also making a call that raises; then ends them one by one and takes "
        "the lock after each detach. Three rounds; over the second and third heap, committed memory "
        "and TLS slots are measured, and the heap may not grow by more than 32 bytes a thread in each "
        "of them (a block kept by each thread grows it every round). All attach within 30 s, each "
        "detach and probe within 15 s.",
    .failure =
        "FAILED naming the threads whose calls did not return or answered differently, the thread "
        "whose detach kept the lock or did not end, or what grew over the threads, in each round and "
        "a thread.",
    .fixes =
        "Per-thread state (an error object, TLS) not freed at thread detach; a lock taken in DllMain; "
        "a detach that waits for another thread: keep DllMain's thread detach short and lock-free, "
        "free each thread's own there.",
    .ownProcess = true,
};

namespace {

const Rule Rows[] = {
    ThreadsRule,
};

}  // namespace

const RuleFamily ThreadRules = {std::begin(Rows), std::end(Rows)};
