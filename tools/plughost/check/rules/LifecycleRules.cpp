// The lifecycle family: loads and unloads, threads that come and go, the
// first calls after a load, and what calls leave behind of GDI objects.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Check.h"
#include "ContractCalls.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "LockProbe.h"
#include "ModuleImage.h"
#include "ProcessCounters.h"
#include "RuleFamily.h"

namespace {

constexpr int WarmUpCycles = 5;
constexpr int MeasuredCycles = 100;
// The slack for what the platform itself allocates meanwhile, over the
// measured cycles and over the threads alike, at the default level (it
// grows and shrinks with their number). For the cycles: the lifecycle
// tests' 256 KB over their 300 cycles, taken per cycle, so that a load that
// leaks 1 KB still exceeds it. For the threads: Wine itself keeps some 32
// bytes of each thread that ended, and a thread that leaks 512 exceeds it.
constexpr size_t HeapSlackBytes = 256 * 1024 * MeasuredCycles / 300;
// Committed memory moves by whole heap segments; this catches a leak of
// pages or mappings, the heap figure a small one. It grows above the
// default level, never shrinks below it: Wine keeps a page or so of each
// thread that ended.
constexpr size_t CommittedSlackBytes = 4 * 1024 * 1024;
// Handles the platform may open for itself over the cycles (a loader or
// thread-pool handle); a handle kept by each load exceeds it many times.
constexpr DWORD HandleSlack = 8;

long long grown(size_t before, size_t after)
{
    return static_cast<long long>(after) - static_cast<long long>(before);
}

struct Usage {
    size_t heap;
    size_t committed;
    int freeSlots;
};

Usage usageNow()
{
    return {heapBytesInUse(), committedBytes(), freeThreadLocalSlots()};
}

// What `run` left behind, against the slack: heap in use, committed memory,
// thread-local-storage slots; each growth also per one of its `count`
// parts ("cycle", "thread"), as a leak in each would show.
void judgeUsage(Check& check, const std::string& run, int count, const char* part, const Usage& before,
                const Usage& after, bool judgeHeap = true)
{
    const size_t heapSlack = HeapSlackBytes * check.scaled(100) / 100;
    const size_t committedSlack = CommittedSlackBytes * std::max(100, check.scaled(100)) / 100;
    const std::string over = "over " + std::to_string(count) + " " + part + "s";
    char figures[160];
    std::snprintf(figures, sizeof figures, ": heap in use %+lld bytes, committed memory %+lld bytes, free TLS slots "
                  "%d -> %d", grown(before.heap, after.heap), grown(before.committed, after.committed),
                  before.freeSlots, after.freeSlots);
    check.note(over + figures);
    auto growth = [&](const char* what, size_t from, size_t to) {
        return std::string(what) + " grew by " + std::to_string(grown(from, to)) + " bytes " + over + ", " +
               std::to_string(grown(from, to) / count) + " a " + part;
    };
    if (judgeHeap && after.heap > before.heap + heapSlack)
        check.fail(run, growth("the heap in use", before.heap, after.heap),
                   "at most " + std::to_string(heapSlack) + " bytes for the platform's own");
    if (after.committed > before.committed + committedSlack)
        check.fail(run, growth("committed memory", before.committed, after.committed),
                   "at most " + std::to_string(committedSlack) + " bytes for the platform's own");
    if (after.freeSlots != before.freeSlots)
        check.fail(run,
                   "free thread-local-storage slots went from " + std::to_string(before.freeSlots) + " to " +
                       std::to_string(after.freeSlots) + " " + over,
                   "every slot the component takes given back, at its unload or at its thread's detach");
}

// One load, a title, a raised error, the unload; false (with a failure or
// a skip recorded) when the cycle could not be made.
bool loadCycle(Check& check, int cycle)
{
    if (!check.require({"GetCompo"}))
        return false;
    const TFerolindeExports& e = check.plugin();
    const uintptr_t base = reinterpret_cast<uintptr_t>(check.module());
    const TitleAnswer title = askTitle(check, EnglishLanguage);
    if (title.outcome.raised()) {
        check.fail(title.call + ", cycle " + std::to_string(cycle), title.outcome.describe(), "the title");
        return false;
    }
    // The error object is the raising thread's: unloading must take it along.
    wchar_t unit = 0;
    check.call("GetCompo(buffer of 1, size 0, language 9, 0)", [&] { e.GetCompo(&unit, 0, EnglishLanguage, 0); });
    check.unload();
    if (moduleHolding(base) != nullptr) {
        check.fail("FreeLibrary after cycle " + std::to_string(cycle), "the DLL is still loaded",
                   "the last FreeLibrary unloads it (nothing pins it)");
        return false;
    }
    return true;
}

bool loadCycles(Check& check, int first, int count)
{
    for (int cycle = first; cycle < first + count; ++cycle)
        if (!loadCycle(check, cycle))
            return false;
    return true;
}

std::string measuredCyclesCall(int cycles)
{
    return std::to_string(cycles) + " cycles of LoadLibraryW, GetCompo, GetCompo with size 0 (raises), FreeLibrary";
}

}  // namespace

static void checkLoadCycles(Check& check)
{
    if (!loadCycles(check, 0, WarmUpCycles))
        return;
    const int cycles = check.scaled(MeasuredCycles);
    const Usage before = usageNow();
    if (!loadCycles(check, WarmUpCycles, cycles))
        return;
    judgeUsage(check, measuredCyclesCall(cycles), cycles, "cycle", before, usageNow());
}

static void checkHandleCount(Check& check)
{
    if (!handleCount()) {
        check.skip(
            "the platform gives no handle count (GetProcessHandleCount answers 0, or does not move for a "
            "new handle), as under Wine");
        return;
    }
    if (!loadCycles(check, 0, WarmUpCycles))
        return;
    const int cycles = check.scaled(MeasuredCycles);
    const std::optional<DWORD> before = handleCount();
    if (!loadCycles(check, WarmUpCycles, cycles))
        return;
    const std::optional<DWORD> after = handleCount();
    if (!before || !after)
        return check.skip("the handle count stopped answering during the cycles");
    check.note("over " + std::to_string(cycles) + " cycles: handles " + std::to_string(*before) + " -> " +
               std::to_string(*after));
    if (*after > *before + HandleSlack)
        check.fail(measuredCyclesCall(cycles),
                   "the process's handles went from " + std::to_string(*before) + " to " + std::to_string(*after),
                   "at most " + std::to_string(HandleSlack) + " more, for the platform's own");
}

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

const char TitleCall[] = "GetCompo(buffer of 4096, size 4096, language 9, 0)";
const char RaisingTitleCall[] = "GetCompo(buffer of 1, size 0, language 9, 0)";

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
    return std::to_string(count) + " threads attached at once: " + threadCount(ofKind[0]) +
           " calling nothing, " + threadCount(ofKind[1]) + " calling " + TitleCall + ", " + threadCount(ofKind[2]) +
           " calling it and then " + RaisingTitleCall;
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
bool attachAndDetach(Check& check, LockProbe& probe, Workers& workers, const std::wstring& title, bool judgeAnswers,
                     size_t& started)
{
    const std::string attached = attachedCall(static_cast<int>(workers.size()));
    const unsigned attachWait = check.scaledWait(AttachWaitMilliseconds);
    started = 0;
    check.channel().holding(attached, attachWait);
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
    check.channel().returned();
    const std::string onItsThread = " on its own thread";
    const struct {
        const ThreadFault& fault;
        std::string call, expected;
    } faults[] = {
        {stuck, attached,
         "every call answered at once (within " + std::to_string(attachWait / 1000) + " s for all)"},
        {titleRaised, TitleCall + onItsThread, "the title"},
        {titleDiffers, TitleCall + onItsThread, shortQuoted(title) + ", as on the first thread"},
        {failureDiffers, RaisingTitleCall + onItsThread, errorName(PluginErrorRangeCheck)},
    };
    for (const auto& f : faults)
        if (f.fault.threads > 0 && (judgeAnswers || &f.fault == &stuck))
            check.fail(f.call,
                       "on " + threadCount(f.fault.threads) + " of " + std::to_string(started) + ", thread " +
                           std::to_string(f.fault.first) + " first: " + f.fault.happened,
                       f.expected);
    if (stuck.threads > 0)
        return false;

    for (size_t i = 0; i < started; ++i) {
        Worker& worker = *workers[i];
        const std::string detached =
            "thread " + std::to_string(i) + " of " + std::to_string(started) + " ending (its thread detach)";
        check.channel().holding(detached + ", then another thread taking the lock",
                                DetachWaitMilliseconds + ProbeWaitMilliseconds);
        SetEvent(worker.letGo);
        const bool ended = WaitForSingleObject(worker.thread, DetachWaitMilliseconds) == WAIT_OBJECT_0;
        const bool lockFree = ended && probe.lockIsFree(ProbeWaitMilliseconds);
        check.channel().returned();
        if (!ended) {
            check.fail(detached,
                       "the thread did not end within " + std::to_string(DetachWaitMilliseconds / 1000) + " s",
                       "a thread detach that returns at once");
            return false;
        }
        if (!lockFree) {
            check.fail("after " + detached, lockProbeFailure(probe),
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
    void start(Check& check)
    {
        check.call("a new thread's start (its thread attach in DllMain)", [&] {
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

static void checkThreadAttach(Check& check)
{
    // The machine's own limit first, before the DLL is loaded: threads that
    // will not start are then this machine's shortfall, not the component's.
    const int threads = check.scaled(AttachingThreads);
    const std::string shortfall = threadsShortWithoutDll(threads);
    if (!shortfall.empty())
        return check.machineShort(shortfall);
    if (!check.require({LOCKED_EXPORT_CALLS}))
        return;
    FirstThread first(check.plugin());
    first.start(check);
    const TitleAnswer before = settledTitle(check, EnglishLanguage);
    if (before.outcome.raised())
        return check.fail(before.call, before.outcome.describe(), "the title");
    // Its thread attaches now, and detaches only after the rule.
    LockProbe probe(check.plugin());
    if (!probe.lockIsFree())
        return check.skip("the lock cannot be probed here: " + lockProbeFailure(probe) +
                          " before any thread detached (lock.free-after-failure, bitmap.release-null)");

    // The first round makes what the platform and the component keep for
    // reuse (Wine commits megabytes for the first of that many threads;
    // error objects may go back to a pool); the rounds after it are measured.
    std::vector<Usage> usage;
    for (int round = 0; round <= MeasuredThreadRounds; ++round) {
        Workers workers = makeWorkers(check.plugin(), threads);
        if (round == 1)
            usage.push_back(usageNow());
        size_t started = 0;
        if (!attachAndDetach(check, probe, workers, before.text, round == 0, started))
            return abandon(workers);
        if (started < workers.size()) {
            // Measured again without the DLL: the machine may have run short meanwhile.
            check.unload();
            const std::string stillShort = threadsShortWithoutDll(threads);
            if (!stillShort.empty())
                return check.machineShort(stillShort + ", as with it");
            return check.fail(attachedCall(threads),
                              "only " + std::to_string(started) + " of them could be started with the DLL loaded, "
                              "all of them without it",
                              "every thread starts: a thread attach that returns, and no limit of the component's");
        }
        if (round >= 1)
            usage.push_back(usageNow());
    }
    const std::string run = attachedCall(threads) + ", then ending one by one, " +
                            std::to_string(MeasuredThreadRounds) + " times after the first";
    const int measured = threads * MeasuredThreadRounds;
    judgeUsage(check, run, measured, "thread", usage.front(), usage.back(), false);
    std::string rounds;
    long long least = 0;
    for (size_t r = 1; r < usage.size(); ++r) {
        const long long growth = grown(usage[r - 1].heap, usage[r].heap);
        least = r == 1 ? growth : std::min(least, growth);
        rounds += (r == 1 ? "" : ", ") + std::to_string(growth);
    }
    check.note("heap in use over each round of " + threadCount(threads) + ": " + rounds + " bytes");
    if (least > static_cast<long long>(HeapBytesPerThread) * threads)
        check.fail(run,
                   "the heap in use grew by " + std::to_string(grown(usage.front().heap, usage.back().heap)) +
                       " bytes over " + std::to_string(measured) + " threads, by at least " +
                       std::to_string(least) + " over each " + std::to_string(threads) + " (" + rounds +
                       "): " + std::to_string(least / threads) + " a thread",
                   "no growth with the threads' count: at most " + std::to_string(HeapBytesPerThread) +
                       " bytes a thread, for the platform's own");
    first.detachAtEnd = true;
    const TitleAnswer after = askTitle(check, EnglishLanguage);
    if (after.outcome.raised() || after.text != before.text)
        check.fail(after.call + " after the threads ended",
                   after.outcome.raised() ? after.outcome.describe() : "it wrote " + shortQuoted(after.text),
                   shortQuoted(before.text) + ", as before the threads");
}

namespace {

// One labelled part of an answer: its bytes, and how a message shows them.
struct AnswerPart {
    std::string label;
    std::vector<uint8_t> bytes;
    std::string shown;  // empty: the message names the first differing byte
};
using Answer = std::vector<AnswerPart>;

AnswerPart outcomePart(const CallOutcome& outcome)
{
    const std::string described = outcome.describe();
    return {"outcome", std::vector<uint8_t>(described.begin(), described.end()), described};
}

AnswerPart textPart(const char* label, const std::wstring& text)
{
    return {label, bytesOf(text.data(), text.size()), shortQuoted(text)};
}

AnswerPart bitmapPart(HBITMAP bitmap)
{
    const BitmapFacts facts = bitmapFacts(bitmap);
    Pixels pixels;
    if (facts.objectType == OBJ_BITMAP)
        readBitmapPixels(bitmap, pixels);
    std::vector<uint8_t> bytes = bytesOf(&facts);
    const std::vector<uint8_t> pixelBytes = bytesOf(pixels.rgb.data(), pixels.rgb.size());
    bytes.insert(bytes.end(), pixelBytes.begin(), pixelBytes.end());
    std::string shown = facts.objectType != OBJ_BITMAP
                            ? "no bitmap"
                            : std::to_string(facts.width) + " x " + std::to_string(facts.height) + " bitmap";
    return {"bitmap", bytes, shown};
}

// A first call to make right after a load, and again later.
struct FirstCall {
    std::string call;
    uint16_t language;  // the language the call carries, or 9
    std::vector<const char*> exports;
    std::function<Answer(Check&)> ask;
};

std::vector<FirstCall> firstCalls(uint16_t language)
{
    const std::string in = "language " + std::to_string(language);
    auto title = [](uint16_t asked) {
        return [asked](Check& check) {
            const TitleAnswer answer = askTitle(check, asked);
            return Answer{outcomePart(answer.outcome), textPart("title", answer.text)};
        };
    };
    // PointCompo or InitFlag: a record of 0xAB, written in place.
    auto onRecord = [](const char* name, TPointCompoFunction* TFerolindeExports::*export_) {
        return [name, export_](Check& check) {
            const TFerolindeExports& e = check.plugin();
            FencedBuffer record(sizeof(TCompo), 0xAB);
            const CallOutcome outcome =
                check.call(std::string(name) + "(record of 0xAB)", [&] { (e.*export_)(record.as<TCompo>()); });
            return Answer{outcomePart(outcome), {"record", bytesOf(record), ""}};
        };
    };
    auto line = [](int32_t index, uint16_t asked) {
        return [index, asked](Check& check) {
            const PrintAnswer answer = askPrintLine(check, index, asked);
            return Answer{outcomePart(answer.outcome),
                          textPart("line", answer.text),
                          {"result", {answer.result}, std::to_string(answer.result)},
                          {"first value", bytesOf(&answer.firstValue), ""},
                          {"second value", bytesOf(&answer.secondValue), ""},
                          {"end marker", {answer.endOfLines}, std::to_string(answer.endOfLines)}};
        };
    };
    return {
        {"GetCompo, " + in, language, {"GetCompo"}, title(language)},
        {"GetCompo, language 9", EnglishLanguage, {"GetCompo"}, title(EnglishLanguage)},
        {"PrintCompo line 0, " + in, language, {"PrintCompo"}, line(0, language)},
        {"PrintCompo line 1, language 9", EnglishLanguage, {"PrintCompo"}, line(1, EnglishLanguage)},
        {"PrintCompo line 2, language 9", EnglishLanguage, {"PrintCompo"}, line(2, EnglishLanguage)},
        {"Identity, every maximum 255",
         EnglishLanguage,
         {"Identity"},
         [](Check& check) {
             const IdentityAnswer answer = askIdentity(check);
             Answer parts{outcomePart(answer.outcome)};
             for (int i = 0; i < IdentityStringCount; ++i)
                 parts.push_back({IdentityStringNames[i],
                                  std::vector<uint8_t>(answer.strings[i].begin(), answer.strings[i].end()),
                                  quoted(std::wstring(answer.strings[i].begin(), answer.strings[i].end()))});
             return parts;
         }},
        {"PElectro(null, 0, " + in + ", 0), then GetCompo in it",
         language,
         {"PElectro", "GetCompo"},
         [language](Check& check) {
             const TFerolindeExports& e = check.plugin();
             const CallOutcome outcome = check.call("PElectro(null, 0, language " + std::to_string(language) + ", 0)",
                                                    [&] { e.PElectro(nullptr, 0, language, 0); });
             const TitleAnswer answer = askTitle(check, language);
             return Answer{outcomePart(outcome), outcomePart(answer.outcome), textPart("title", answer.text)};
         }},
        {"PointCompo on a record of 0xAB",
         EnglishLanguage,
         {"PointCompo"},
         onRecord("PointCompo", &TFerolindeExports::PointCompo)},
        {"InitFlag on a record of 0xAB",
         EnglishLanguage,
         {"InitFlag"},
         onRecord("InitFlag", &TFerolindeExports::InitFlag)},
        {"MakeCompo, index 1 of 2, " + in,
         language,
         {"MakeCompo"},
         [language](Check& check) {
             const TFerolindeExports& e = check.plugin();
             HostArray<TCompo> components(2);
             uint8_t result = 0xEE;
             const CallOutcome outcome =
                 check.call("MakeCompo(0, 1, array of 2, 0, 0, 0, language " + std::to_string(language) + ")",
                            [&] { result = e.MakeCompo(0, 1, &components.variable, 0, 0, 0, language); });
             return Answer{outcomePart(outcome),
                           {"result", {result}, std::to_string(result)},
                           {"component array", components.snapshot(), ""}};
         }},
        {"InitParCompo, index 0 of 1, parameter 0 of 1, counter 7",
         EnglishLanguage,
         {"InitParCompo"},
         [](Check& check) {
             const TFerolindeExports& e = check.plugin();
             HostArray<TCompo> components(1);
             HostArray<TParCompo> parameters(1);
             uint16_t parameterIndex = 0, counter = 7;
             uint8_t result = 0xEE;
             const CallOutcome outcome =
                 check.call("InitParCompo(0, 0, &0, array of 1, array of 1, 0, &7, 0, 0, null)", [&] {
                     result = e.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0,
                                             &counter, 0, 0, nullptr);
                 });
             return Answer{outcomePart(outcome),
                           {"result", {result}, std::to_string(result)},
                           {"component array", components.snapshot(), ""},
                           {"parameter array", parameters.snapshot(), ""},
                           {"counter", bytesOf(&counter), std::to_string(counter)}};
         }},
        {"ImagCompo",
         EnglishLanguage,
         {"ImagCompo", "SupImage"},
         [](Check& check) {
             const TFerolindeExports& e = check.plugin();
             HBITMAP bitmap = nullptr;
             const CallOutcome outcome = check.call("ImagCompo(0, &bitmap, 0)", [&] { e.ImagCompo(0, &bitmap, 0); });
             Answer parts{outcomePart(outcome), bitmapPart(bitmap)};
             check.call("SupImage(&bitmap)", [&] { e.SupImage(&bitmap); });
             return parts;
         }},
        {"DonneCompo, writeGeometry 1",
         EnglishLanguage,
         {"DonneCompo", "SupImage"},
         [](Check& check) {
             const TFerolindeExports& e = check.plugin();
             FencedBuffer record(sizeof(TCompo), 0xAB);
             HBITMAP bitmap = nullptr;
             const CallOutcome outcome = check.call("DonneCompo(&bitmap, record of 0xAB, 1)",
                                                    [&] { e.DonneCompo(&bitmap, record.as<TCompo>(), 1); });
             Answer parts{outcomePart(outcome), bitmapPart(bitmap), {"record", bytesOf(record), ""}};
             check.call("SupImage(&bitmap)", [&] { e.SupImage(&bitmap); });
             return parts;
         }},
        {"the fixed answers: GetTypOp, RInCompo, MemDonDll, CalCompo, ChangeCompo",
         language,
         {"GetTypOp", "RInCompo", "MemDonDll", "CalCompo", "ChangeCompo"},
         [language](Check& check) {
             const TFerolindeExports& e = check.plugin();
             uint16_t type = 0;
             int32_t registered = 0, memory = 0;
             uint8_t calculated = 0, changed = 0;
             Answer parts;
             parts.push_back(outcomePart(check.call("GetTypOp()", [&] { type = e.GetTypOp(); })));
             parts.push_back(
                 outcomePart(check.call("RInCompo(0, 0, 0, 0)", [&] { registered = e.RInCompo(0, 0, 0, 0); })));
             parts.push_back(outcomePart(check.call("MemDonDll()", [&] { memory = e.MemDonDll(); })));
             parts.push_back(
                 outcomePart(check.call("CalCompo(0, 0, 0, 0)", [&] { calculated = e.CalCompo(0, 0, 0, 0); })));
             parts.push_back(
                 outcomePart(check.call("ChangeCompo(0, 0, 0, 0, 0, 0, language " + std::to_string(language) + ")",
                                        [&] { changed = e.ChangeCompo(0, 0, 0, 0, 0, 0, language); })));
             parts.push_back({"GetTypOp", bytesOf(&type), std::to_string(type)});
             parts.push_back({"RInCompo", bytesOf(&registered), std::to_string(registered)});
             parts.push_back({"MemDonDll", bytesOf(&memory), std::to_string(memory)});
             parts.push_back({"CalCompo", {calculated}, std::to_string(calculated)});
             parts.push_back({"ChangeCompo", {changed}, std::to_string(changed)});
             return parts;
         }},
    };
}

}  // namespace

static void checkFirstCall(Check& check)
{
    if (!check.require({}))
        return;
    // A language whose title shows that it was used, where the component
    // has one besides English.
    uint16_t language = EnglishLanguage;
    if (check.plugin().GetCompo != nullptr) {
        const auto own = languagesWithOwnTitles(check, 1);
        if (!own.empty())
            language = own.front().first;
    }
    const std::vector<FirstCall> calls = firstCalls(language);
    // The later answers: each call made twice after PElectro with its
    // language, the second answer; judged against the first call alone
    // after a load, so only what the load changes shows.
    std::vector<Answer> later(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!check.has(calls[i].exports))
            continue;
        announceLanguage(check, calls[i].language);
        calls[i].ask(check);
        later[i] = calls[i].ask(check);
    }

    int judged = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        check.unload();
        if (!check.has(calls[i].exports))
            continue;
        ++judged;
        const Answer first = calls[i].ask(check);
        for (size_t part = 0; part < first.size() && part < later[i].size(); ++part) {
            const AnswerPart& got = first[part];
            const AnswerPart& want = later[i][part];
            if (got.bytes == want.bytes)
                continue;
            std::string happened = got.label + ": ";
            if (!got.shown.empty() && got.shown != want.shown)
                happened += got.shown;
            else if (got.bytes.size() != want.bytes.size())
                happened += std::to_string(got.bytes.size()) + " bytes";
            else
                happened += firstDifference(got.bytes.data(), want.bytes);
            check.fail(calls[i].call + ", the first call after a load", happened,
                       got.label + " as later calls answer it" + (want.shown.empty() ? "" : ": " + want.shown));
            break;
        }
    }
    if (judged == 0)
        check.skip("the DLL lacks every export these calls need (binary.exports)");
}

namespace {

// Calls made between two counts of the GDI objects: a leak of one object
// on each stands far above GdiObjectSlack, at every level.
constexpr int GdiCallsPerCount = 32;
constexpr int FewestGdiCallsPerCount = 4 * GdiObjectSlack;

std::string gdiGrowth(const GdiObjectCount& before, const GdiObjectCount& after)
{
    return "the process holds " + std::to_string(after.heldBeyond(before)) + " more GDI objects afterwards (" +
           after.since(before) + ")";
}

const std::string GdiExpected = "at most " + std::to_string(GdiObjectSlack) +
                                " more, for the platform's own: each call gives back every GDI object it makes, "
                                "but the bitmap it hands out, which the host returns through SupImage";

}  // namespace

static void checkGdiObjects(Check& check)
{
    if (!check.require({}))
        return;
    std::vector<ExportExercise> exercises;
    for (ExportExercise& exercise : everyExportExercise())
        if (check.has(exercise.exports))
            exercises.push_back(std::move(exercise));
    if (exercises.empty())
        return check.skip("the DLL lacks every export these calls need (binary.exports)");
    const int repeats = std::max(FewestGdiCallsPerCount, check.scaled(GdiCallsPerCount));
    const std::string times = std::to_string(repeats) + " times";
    auto repeat = [&](const ExportExercise& exercise) {
        for (int i = 0; i < repeats; ++i)
            exercise.make(check);
    };
    // The platform's own first use (the screen's objects for the first
    // bitmap, say) comes before the first count.
    for (const ExportExercise& exercise : exercises)
        for (int i = 0; i < 2; ++i)
            exercise.make(check);

    const std::optional<GdiObjectCount> before = countGdiObjects(check, "before the calls");
    if (!before)
        return check.skip(NoGdiObjectCount);
    for (const ExportExercise& exercise : exercises)
        repeat(exercise);
    const std::optional<GdiObjectCount> after = countGdiObjects(check, "after the calls");
    if (!after)
        return check.skip("the GDI object count stopped answering during the calls");
    check.note(std::to_string(exercises.size()) + " calls " + times + " each: GDI objects counted by " +
               after->since(*before));
    if (after->heldBeyond(*before) <= GdiObjectSlack)
        return;

    // Each call again, between counts of its own, to name those that leak.
    bool named = false;
    std::optional<GdiObjectCount> last = countGdiObjects(check, "before each call's own turn");
    for (const ExportExercise& exercise : exercises) {
        if (!last)
            break;
        repeat(exercise);
        const std::optional<GdiObjectCount> now = countGdiObjects(check, "after " + exercise.call + ", " + times);
        if (now && now->heldBeyond(*last) > GdiObjectSlack) {
            check.fail(exercise.call + ", " + times, gdiGrowth(*last, *now), GdiExpected);
            named = true;
        }
        last = now;
    }
    if (!named)
        check.fail("each of " + std::to_string(exercises.size()) + " calls to every export, " + times +
                       " (no one of them alone gained more than " + std::to_string(GdiObjectSlack) + ")",
                   gdiGrowth(*before, *after), GdiExpected);
}

namespace {

const Rule Rows[] = {
    {"lifecycle.load-cycles", MUST, "Ferolinde.h: at any time between load and unload ... keeps no pointer to it",
     "100 load and unload cycles leave the process heap, committed memory and TLS slots where they were",
     checkLoadCycles,
     "cycles measured: 10 at level 1, 100 at level 5, 800 at level 10; the heap's slack grows with "
     "them",
     {"Loads and unloads the DLL 5 times to warm up, then the measured cycles: each loads it, asks "
      "for the title, makes a call that raises and unloads it; heap in use, committed memory and "
      "free TLS slots are compared before and after.",
      "FAILED naming the cycles and what grew, in all and per cycle, or that the DLL stayed loaded.",
      "Memory or a TLS slot taken at load or by an error object and not given back at unload; a "
      "pinned module (GET_MODULE_HANDLE_EX_FLAG_PIN, a thread left running): free everything in the "
      "DLL's process detach."}},
    {"lifecycle.handles", MUST, "Ferolinde.h: at any time between load and unload ... keeps no pointer to it",
     "100 load and unload cycles leave the handle count where it was", checkHandleCount,
     "cycles measured: 10 at level 1, 100 at level 5, 800 at level 10",
     {"The load cycles of lifecycle.load-cycles, with the process's handle count compared before "
      "and after; skipped where the platform gives no handle count (Wine).",
      "FAILED with the handle count before and after the cycles.",
      "A file, event, thread or registry handle opened at load and never closed: close it in the "
      "process detach."}},
    {"lifecycle.threads", MUST, "Ferolinde.h: calls may come from any thread",
     "256 threads attach, some calling and some not, and detach; the component answers as before, its lock is "
     "free, and the heap, committed memory and TLS slots do not grow with the threads' count",
     checkThreadAttach,
     "threads: 25 at level 1, 256 at level 5, 2,048 at level 10; the attach wait and the committed "
     "memory's slack grow with them above level 5",
     {"First starts as many threads with no DLL loaded: a machine that cannot is an ERROR, not the "
      "component's fault. Then one thread, whose attach returns within the budget of one call (else "
      "HUNG). Then starts the threads at once, a third calling nothing, a third asking "
      "for the title, a third also making a call that raises; then ends them one by one and takes "
      "the lock after each detach. Three rounds; over the second and third heap, committed memory "
      "and TLS slots are measured, and the heap may not grow by more than 32 bytes a thread in each "
      "of them (a block kept by each thread grows it every round). All attach within 30 s, each "
      "detach and probe within 15 s.",
      "FAILED naming the threads whose calls did not return or answered differently, the thread "
      "whose detach kept the lock or did not end, or what grew over the threads, in each round and "
      "a thread.",
      "Per-thread state (an error object, TLS) not freed at thread detach; a lock taken in DllMain; "
      "a detach that waits for another thread: keep DllMain's thread detach short and lock-free, "
      "free each thread's own there."}},
    {"lifecycle.first-call", MUST, "Ferolinde.h: none needs PElectro first",
     "the first calls right after a load answer as later ones do", checkFirstCall,
     SameAtEveryLevel,
     {"Makes each call twice after PElectro with its language, then makes it first right after a "
      "fresh load, and compares that answer with the later one.",
      "FAILED naming the call whose first answer after a load differs, and both answers.",
      "State set up lazily by PElectro or another call: set it up at load or in each export that "
      "needs it."}},
    {"lifecycle.gdi-objects", MUST,
     "Ferolinde.h: The only exception is the symbol bitmap: ImagCompo and DonneCompo create a handle that the host "
     "returns once through SupImage",
     "every export, failing calls too, called 32 times (bitmaps given back through SupImage) leaves the process's "
     "GDI objects where they were",
     checkGdiObjects,
     "repeats between two counts: 8 at levels 1 and 2 (never so few that a leak of one object a "
     "call hides in the slack), 32 at level 5, 256 at level 10",
     {"Makes every export's calls, failing ones too, the repeats each between two counts of the "
      "process's GDI objects; bitmaps go back through SupImage. When they grew, each call again "
      "between counts of its own.",
      "FAILED naming the call that leaked, repeated so many times, and how many GDI objects of "
      "which kind it left.",
      "A device context, font, brush or bitmap selected or made for drawing and not deleted, also "
      "on the error path: DeleteObject and DeleteDC (or ReleaseDC) on every path."}},
};

}  // namespace

const RuleFamily LifecycleRules = {std::begin(Rows), std::end(Rows)};
