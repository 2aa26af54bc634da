// The lifecycle family: loads and unloads, threads that come and go, the
// first calls after a load, what calls leave behind (GDI objects, and the
// cost of calls that fail), the DLL under another file name and its calls on
// other threads.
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
#include "FloatingPointControl.h"
#include "HostBuffers.h"
#include "HostSettings.h"
#include "HostThread.h"
#include "LoadTraces.h"
#include "LockProbe.h"
#include "ModuleImage.h"
#include "PeImage.h"
#include "ProcessCounters.h"
#include "BitmapPixels.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/Errors.h"
#include "kit/Exercises.h"
#include "kit/GdiCounts.h"
#include "kit/CallThreads.h"
#include "kit/WatchedMemory.h"

namespace {

constexpr int WarmUpCycles = 5;
constexpr int MeasuredCycles = 100;
// The slack for what the platform itself allocates meanwhile over the
// threads, at the default level (it grows and shrinks with their number):
// Wine itself keeps some 32 bytes of each thread that ended, and a thread
// that leaks 512 exceeds it. (The load cycles judge by growth instead.)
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
void judgeUsage(RuleContext& context, const std::string& run, int count, const char* part, const Usage& before,
                const Usage& after, bool judgeHeap = true)
{
    const size_t heapSlack = HeapSlackBytes * context.scaled(100) / 100;
    const size_t committedSlack = CommittedSlackBytes * std::max(100, context.scaled(100)) / 100;
    const std::string over = "over " + std::to_string(count) + " " + part + "s";
    char figures[160];
    std::snprintf(figures, sizeof figures, ": heap in use %+lld bytes, committed memory %+lld bytes, free TLS slots "
                  "%d -> %d", grown(before.heap, after.heap), grown(before.committed, after.committed),
                  before.freeSlots, after.freeSlots);
    context.note(over + figures);
    auto growth = [&](const char* what, size_t from, size_t to) {
        return std::string(what) + " grew by " + std::to_string(grown(from, to)) + " bytes " + over + ", " +
               std::to_string(grown(from, to) / count) + " a " + part;
    };
    if (judgeHeap && after.heap > before.heap + heapSlack)
        context.fail(run, growth("the heap in use", before.heap, after.heap),
                   "at most " + std::to_string(heapSlack) + " bytes for the platform's own");
    if (after.committed > before.committed + committedSlack)
        context.fail(run, growth("committed memory", before.committed, after.committed),
                   "at most " + std::to_string(committedSlack) + " bytes for the platform's own");
    if (after.freeSlots != before.freeSlots)
        context.fail(run,
                   "free thread-local-storage slots went from " + std::to_string(before.freeSlots) + " to " +
                       std::to_string(after.freeSlots) + " " + over,
                   "every slot the component takes given back, at its unload or at its thread's detach");
}

// A leak is told by growth, not by a slack: the cost of a run of 2N repeats
// (load cycles, calls) exceeds the cost of N by N leaks, where what the
// platform allocates once for itself shows in one run only or in both alike.
// A leak shows when both runs cost at least half the smallest leak a repeat
// and the second costs that much more than the first: the smallest leaks
// seen are one 64-byte heap block, one committed page, one handle or one GDI
// object a repeat.
constexpr long long SmallestHeapLeak = 64;
constexpr long long SmallestCommittedLeak = 4096;
constexpr int FewestMeasuredRepeats = 40;

struct Counts {
    size_t heap = 0;
    size_t committed = 0;
    std::optional<DWORD> handles;
    std::optional<GdiObjectCount> gdi;
};

// The GDI count (which commits memory of its own as it counts) is taken
// outside the memory figures of a run: first before it, last after it.
Counts countsNow(RuleContext& context, bool withGdi, bool beforeRun, const std::string& when)
{
    Counts counts;
    if (withGdi && beforeRun)
        counts.gdi = countGdiObjects(context, when);
    counts.handles = handleCount();
    counts.heap = heapBytesInUse();
    counts.committed = committedBytes();
    if (withGdi && !beforeRun)
        counts.gdi = countGdiObjects(context, when);
    return counts;
}

struct Cost {
    long long heap, committed;
    std::optional<long long> handles, gdi;
};

Cost costBetween(const Counts& before, const Counts& after)
{
    Cost cost{grown(before.heap, after.heap), grown(before.committed, after.committed), {}, {}};
    if (before.handles && after.handles)
        cost.handles = static_cast<long long>(*after.handles) - static_cast<long long>(*before.handles);
    if (before.gdi && after.gdi)
        cost.gdi = after.gdi->heldBeyond(*before.gdi);
    return cost;
}

// The repeats of one measured run: at least FewestMeasuredRepeats, so that
// half the smallest leak over them stands above the platform's own noise.
int measuredRepeats(RuleContext& context, int defaultLevelRepeats)
{
    return std::max(FewestMeasuredRepeats, context.scaled(defaultLevelRepeats));
}

// Runs `run(first, count)` for `repeats` and then for 2 x `repeats` repeats,
// counting before and after each; `what(count)` names such a run. Records a
// failure for each count that grew with the repeats and returns whether any
// did; false too (with a failure or skip recorded) when a run could not be
// made, which `made` then tells. The figures go to a note where `noted`.
bool judgeGrowth(RuleContext& context, int repeats, const char* part, bool withGdi,
                 const std::function<std::string(int)>& what, const std::function<bool(int, int)>& run,
                 bool& made, bool noted = true)
{
    made = false;
    Cost costs[2];
    for (int i = 0; i < 2; ++i) {
        const int count = repeats * (i + 1);
        const Counts before = countsNow(context, withGdi, true, "before " + what(count));
        if (!run(i * repeats, count))
            return false;
        costs[i] = costBetween(before, countsNow(context, withGdi, false, "after " + what(count)));
    }
    made = true;
    const Cost& first = costs[0];
    const Cost& second = costs[1];
    char figures[200];
    std::snprintf(figures, sizeof figures, "heap in use %+lld then %+lld bytes, committed memory %+lld then %+lld bytes",
                  first.heap, second.heap, first.committed, second.committed);
    std::string figuresNote = what(repeats) + ", then " + std::to_string(2 * repeats) + ": " + figures;
    if (first.handles && second.handles)
        figuresNote += ", handles " + std::to_string(*first.handles) + " then " + std::to_string(*second.handles);
    if (first.gdi && second.gdi)
        figuresNote += ", GDI objects " + std::to_string(*first.gdi) + " then " + std::to_string(*second.gdi);
    if (noted)
        context.note(figuresNote);

    const std::string runs = what(repeats) + ", then " + std::to_string(2 * repeats);
    bool grew = false;
    auto judge = [&](const char* count, const char* unit, long long firstCost, long long secondCost,
                     long long smallestLeak, const char* smallest) {
        const long long half = smallestLeak * repeats / 2;
        if (firstCost < half || secondCost - firstCost < half)
            return;
        grew = true;
        context.fail(runs,
                   std::string(count) + " grew by " + std::to_string(firstCost) + " " + unit + " over " +
                       std::to_string(repeats) + " " + part + "s and by " + std::to_string(secondCost) + " over " +
                       std::to_string(2 * repeats) + ", " + std::to_string((secondCost - firstCost) / repeats) +
                       " a " + part,
                   std::string(count) + " level however many " + part +
                       "s: nothing kept from one to the next (the smallest leak told: " + smallest + " a " + part +
                       ")");
    };
    judge("the heap in use", "bytes", first.heap, second.heap, SmallestHeapLeak, "a 64-byte block");
    judge("committed memory", "bytes", first.committed, second.committed, SmallestCommittedLeak, "a 4 KB page");
    if (first.handles && second.handles)
        judge("the process's handles", "handles", *first.handles, *second.handles, 1, "one handle");
    if (first.gdi && second.gdi)
        judge("the process's GDI objects", "objects", *first.gdi, *second.gdi, 1, "one GDI object");
    return grew;
}

// One load, a title, a raised error, the unload; false (with a failure or
// a skip recorded) when the cycle could not be made.
bool loadCycle(RuleContext& context, int cycle)
{
    if (!context.require({"GetCompo"}))
        return false;
    const TFerolindeExports& e = context.plugin();
    const uintptr_t base = reinterpret_cast<uintptr_t>(context.module());
    const TitleAnswer title = askTitle(context, EnglishLanguage);
    if (title.outcome.raised()) {
        context.fail(title.call + ", cycle " + std::to_string(cycle), title.outcome.describe(), "the title");
        return false;
    }
    // The error object is the raising thread's: unloading must take it along.
    wchar_t unit = 0;
    context.call("GetCompo(buffer of 1, size 0, language 9, 0)", [&] { e.GetCompo(&unit, 0, EnglishLanguage, 0); });
    context.unload();
    if (moduleHolding(base) != nullptr) {
        context.fail("FreeLibrary after cycle " + std::to_string(cycle), "the DLL is still loaded",
                   "the last FreeLibrary unloads it (nothing pins it)");
        return false;
    }
    return true;
}

bool loadCycles(RuleContext& context, int first, int count)
{
    for (int cycle = first; cycle < first + count; ++cycle)
        if (!loadCycle(context, cycle))
            return false;
    return true;
}

std::string measuredCyclesCall(int cycles)
{
    return std::to_string(cycles) + " cycles of LoadLibraryW, GetCompo, GetCompo with size 0 (raises), FreeLibrary";
}

}  // namespace

static void checkLoadCycles(RuleContext& context)
{
    if (!loadCycles(context, 0, WarmUpCycles))
        return;
    const int freeSlots = freeThreadLocalSlots();
    bool made = false;
    judgeGrowth(context, measuredRepeats(context, MeasuredCycles), "cycle", false, measuredCyclesCall,
                [&](int first, int count) { return loadCycles(context, WarmUpCycles + first, count); }, made);
    if (!made)
        return;
    const int freeSlotsAfter = freeThreadLocalSlots();
    if (freeSlotsAfter != freeSlots)
        context.fail(measuredCyclesCall(3 * measuredRepeats(context, MeasuredCycles)),
                   "free thread-local-storage slots went from " + std::to_string(freeSlots) + " to " +
                       std::to_string(freeSlotsAfter),
                   "every slot the component takes given back at its unload");
}

constexpr Rule LoadCyclesRule = {
    .id = "lifecycle.load-cycles",
    .level = MUST,
    .contract = "Ferolinde.h: at any time between load and unload ... keeps no pointer to it",
    .summary = "100 load and unload cycles, then 200, cost the process heap, committed memory and TLS slots no more than "
        "the first 100 did",
    .run = checkLoadCycles,
    .scales = true,
    .levels = "cycles measured: 40 then 80 at levels 1 to 3 (never fewer, so that half a 64-byte block a cycle stands "
        "out), 100 then 200 at level 5, 800 then 1,600 at level 10",
    .does = "Loads and unloads the DLL 5 times to warm up, then measures two runs of cycles, N and then "
        "2N: each cycle loads it, asks for the title, makes a call that raises and unloads it. A leak "
        "shows as growth with the count: both runs cost at least half the smallest leak a cycle and "
        "the second that much more than the first. The smallest leak it sees is one 64-byte heap "
        "block a load (the heap in use, block by block), one 4 KB page of committed memory, one "
        "handle where the platform counts them; free TLS slots are compared before and after both.",
    .failure = "FAILED naming the runs and what grew in each, per cycle, or that the DLL stayed loaded.",
    .fixes = "Memory or a TLS slot taken at load or by an error object and not given back at unload; a "
        "pinned module (GET_MODULE_HANDLE_EX_FLAG_PIN, a thread left running): free everything in the "
        "DLL's process detach.",
};

static void checkHandleCount(RuleContext& context)
{
    if (!handleCount()) {
        context.skip(
            "the platform gives no handle count (GetProcessHandleCount answers 0, or does not move for a "
            "new handle), as under Wine");
        return;
    }
    if (!loadCycles(context, 0, WarmUpCycles))
        return;
    const int cycles = context.scaled(MeasuredCycles);
    const std::optional<DWORD> before = handleCount();
    if (!loadCycles(context, WarmUpCycles, cycles))
        return;
    const std::optional<DWORD> after = handleCount();
    if (!before || !after)
        return context.skip("the handle count stopped answering during the cycles");
    context.note("over " + std::to_string(cycles) + " cycles: handles " + std::to_string(*before) + " -> " +
               std::to_string(*after));
    if (*after > *before + HandleSlack)
        context.fail(measuredCyclesCall(cycles),
                   "the process's handles went from " + std::to_string(*before) + " to " + std::to_string(*after),
                   "at most " + std::to_string(HandleSlack) + " more, for the platform's own");
}

constexpr Rule HandlesRule = {
    .id = "lifecycle.handles",
    .level = MUST,
    .contract = "Ferolinde.h: at any time between load and unload ... keeps no pointer to it",
    .summary = "100 load and unload cycles leave the handle count where it was",
    .run = checkHandleCount,
    .scales = true,
    .levels = "cycles measured: 10 at level 1, 100 at level 5, 800 at level 10",
    .does = "The load cycles of lifecycle.load-cycles, with the process's handle count compared before "
        "and after; skipped where the platform gives no handle count (Wine).",
    .failure = "FAILED with the handle count before and after the cycles.",
    .fixes = "A file, event, thread or registry handle opened at load and never closed: close it in the "
        "process detach.",
};

namespace {

// For a thread that is ending as the load or the unload returns.
constexpr unsigned ThreadsSettleMilliseconds = 1000;

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "; ") + line;
    return text;
}

// The process's threads once they are at most `most`, or after the wait.
int threadsSettledTo(int most)
{
    const ULONGLONG deadline = GetTickCount64() + ThreadsSettleMilliseconds;
    int count = processThreadCount();
    while (count > most && GetTickCount64() < deadline) {
        Sleep(20);
        count = processThreadCount();
    }
    return count;
}

}  // namespace

static void checkLoadLeavesNothing(RuleContext& context)
{
    const PeImage image = readPeImage(context.dllPath());
    if (!image.isPe)
        return context.skip("the file " + image.problem + " (binary.pe64)");
    // What the platform keeps of the DLL's imports once they were loaded and
    // freed without it (Wine keeps user32, gdi32 and the like on purpose) is
    // the host's, as a host has them loaded long before.
    std::vector<HMODULE> imports;
    for (const auto* names : {&image.imports, &image.delayImports})
        for (const std::string& name : *names)
            if (const HMODULE module = LoadLibraryA(name.c_str()))
                imports.push_back(module);
    for (const HMODULE module : imports)
        FreeLibrary(module);
    const std::map<std::string, HMODULE> baseline = loadedModules();
    const int threadsBefore = processThreadCount();
    const UnusualHostSettings settings;
    const FloatingPointControl floatingPoint = readFloatingPointControl();
    // What differs from the host's settings and floating-point words now.
    auto hostStateChanges = [&] {
        std::vector<std::string> lines = settings.changes(settings.now());
        if (!(readFloatingPointControl() == floatingPoint))
            lines.push_back("the floating-point control words are " +
                            floatingPointControlText(readFloatingPointControl()) + " afterwards, " +
                            floatingPointControlText(floatingPoint) + " as the host set them");
        return lines;
    };

    // The load with nothing set around it, so the load hook's own changes show.
    context.channel().calling(LoadCall);
    const HMODULE loaded = loadWithSettingsUntouched(context.dllPath());
    context.channel().returned();
    if (loaded == nullptr || context.module() == nullptr) {
        if (loaded != nullptr)
            FreeLibrary(loaded);
        return context.skip("the DLL does not load");
    }
    const int threadsAtLoad = threadsSettledTo(threadsBefore);
    if (threadsAtLoad > threadsBefore)
        context.fail(LoadCall,
                   "the process has " + std::to_string(threadsAtLoad - threadsBefore) +
                       " more thread(s) right after the load than before it",
                   "a load that starts no thread: the load hook only initialises the lock");
    std::vector<std::string> changed = hostStateChanges();
    if (!changed.empty())
        context.fail(LoadCall, joined(changed),
                   "a load that changes none of the host's settings: the load hook only initialises the lock");
    // A class library's start-up may open a window that its unload closes.
    if (const std::vector<std::string> opened = windowsOpened(settings.host(), settings.now()); !opened.empty())
        context.note("the load opened a window, allowed only until the unload: " + opened.front());
    settings.restore();
    setFloatingPointControl(floatingPoint);

    // Every call once, so that what a call loads or starts on first use is there too.
    const std::set<std::string> named = importClosure(loaded);
    const uintptr_t base = reinterpret_cast<uintptr_t>(loaded);
    for (const ExportExercise& exercise : everyExportExercise())
        if (context.has(exercise.exports))
            exercise.make(context);
    settings.restore();  // what a call changed is host-state.thread-settings' to name
    setFloatingPointControl(floatingPoint);
    context.unload();
    context.channel().calling("FreeLibrary");
    FreeLibrary(loaded);
    context.channel().returned();

    const std::string unloaded = "FreeLibrary, after the load and every export's call";
    if (moduleHolding(base) != nullptr)
        return context.fail(unloaded, "the DLL is still loaded", "the last FreeLibrary unloads it (nothing pins it)");
    std::string kept;
    for (const auto& [name, module] : loadedModules())
        if (baseline.count(name) == 0 && named.count(name) == 0)
            kept += (kept.empty() ? "" : ", ") + name;
    if (!kept.empty())
        context.fail(unloaded, "still loaded: " + kept + ", loaded after the DLL and named by no import table of it or of its imports",
                   "every module the component loads itself freed by its unload");
    if (const std::vector<std::string> files = settings.filesInFolder(); !files.empty())
        context.fail(unloaded,
                   "the current folder, which the host left empty, holds " + std::to_string(files.size()) +
                       " file(s) afterwards, the first " + files.front(),
                   "no file written: the component reads and writes no files");
    const int threadsAfter = threadsSettledTo(threadsBefore);
    if (threadsAfter > threadsBefore)
        context.fail(unloaded,
                   "the process has " + std::to_string(threadsAfter - threadsBefore) +
                       " more thread(s) than before the load, " + std::to_string(ThreadsSettleMilliseconds) +
                       " ms after the unload",
                   "no thread of the component's left: it starts none");
    changed = hostStateChanges();
    for (const std::string& window : windowsOpened(settings.host(), settings.now()))
        changed.push_back(window);
    if (!changed.empty())
        context.fail(unloaded, joined(changed),
                   "an unload that changes none of the host's settings and leaves no window: it deletes the lock");
}

constexpr Rule LoadLeavesNothingRule = {
    .id = "lifecycle.load-leaves-nothing",
    .level = MUST,
    .contract = "host contract: the load hook only initialises the lock, unload deletes it; the plug-in starts no threads",
    .summary = "the load starts no thread and changes no host setting; after the unload no module, thread, file, "
        "window or setting of the load's is left",
    .run = checkLoadLeavesNothing,
    .does = "Loads and frees the DLL's own imports first, and takes the modules then loaded as the "
        "platform's (Wine keeps user32, gdi32 and the like). Sets the host settings of "
        "host-state.thread-settings, loads the DLL with nothing set around the load, and compares the "
        "process's threads (Toolhelp32), every setting, the environment and the floating-point "
        "control words with those before; makes every export's call once, unloads it, and looks for "
        "modules loaded since that no import table of the DLL or of its imports names, threads more "
        "than before the load (after 1 s for those ending), files in the current folder (the rule's "
        "own, left empty), windows of the process (top-level and message-only) not there before the "
        "load, and settings changed; a window the load opened is noted, as a class library's start-up "
        "may open one that its unload closes. What a call changes "
        "is host-state.thread-settings' to name; heap left by a load is lifecycle.load-cycles'.",
    .failure = "FAILED naming the load or the unload, and the threads, modules, windows or settings it left.",
    .fixes = "A thread started in DllMain (also one that only waits), LoadLibrary of a helper DLL never "
        "freed, a log or settings file written, a window made at load and never destroyed, SetErrorMode, "
        "SetCurrentDirectory, SetEnvironmentVariable or a locale set at load: "
        "the load hook initialises the lock and nothing else; free at unload whatever a call loads.",
};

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
bool attachAndDetach(RuleContext& context, LockProbe& probe, Workers& workers, const std::wstring& title, bool judgeAnswers,
                     size_t& started)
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
        {stuck, attached,
         "every call answered at once (within " + std::to_string(attachWait / 1000) + " s for all)"},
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
                       " bytes over " + std::to_string(measured) + " threads, by at least " +
                       std::to_string(least) + " over each " + std::to_string(threads) + " (" + rounds +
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
    .summary = "256 threads attach, some calling and some not, and detach; the component answers as before, its lock is "
        "free, and the heap, committed memory and TLS slots do not grow with the threads' count",
    .run = checkThreadAttach,
    .scales = true,
    .levels = "threads: 25 at level 1, 256 at level 5, 2,048 at level 10; the attach wait and the committed "
        "memory's slack grow with them above level 5",
    .does = "First starts as many threads with no DLL loaded: a machine that cannot is an ERROR, not the "
        "component's fault. Then one thread, whose attach returns within the budget of one call (else "
        "HUNG). Then starts the threads at once, a third calling nothing, a third asking "
        "for the title, a third also making a call that raises; then ends them one by one and takes "
        "the lock after each detach. Three rounds; over the second and third heap, committed memory "
        "and TLS slots are measured, and the heap may not grow by more than 32 bytes a thread in each "
        "of them (a block kept by each thread grows it every round). All attach within 30 s, each "
        "detach and probe within 15 s.",
    .failure = "FAILED naming the threads whose calls did not return or answered differently, the thread "
        "whose detach kept the lock or did not end, or what grew over the threads, in each round and "
        "a thread.",
    .fixes = "Per-thread state (an error object, TLS) not freed at thread detach; a lock taken in DllMain; "
        "a detach that waits for another thread: keep DllMain's thread detach short and lock-free, "
        "free each thread's own there.",
};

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
    std::function<Answer(RuleContext&)> ask;
};

std::vector<FirstCall> firstCalls(uint16_t language)
{
    const std::string in = "language " + std::to_string(language);
    auto title = [](uint16_t asked) {
        return [asked](RuleContext& context) {
            const TitleAnswer answer = askTitle(context, asked);
            return Answer{outcomePart(answer.outcome), textPart("title", answer.text)};
        };
    };
    // PointCompo or InitFlag: a record of 0xAB, written in place.
    auto onRecord = [](const char* name, TPointCompoFunction* TFerolindeExports::*export_) {
        return [name, export_](RuleContext& context) {
            const TFerolindeExports& e = context.plugin();
            FencedBuffer record(sizeof(TCompo), 0xAB);
            const CallOutcome outcome =
                context.call(std::string(name) + "(record of 0xAB)", [&] { (e.*export_)(record.as<TCompo>()); });
            return Answer{outcomePart(outcome), {"record", bytesOf(record), ""}};
        };
    };
    auto line = [](int32_t index, uint16_t asked) {
        return [index, asked](RuleContext& context) {
            const PrintAnswer answer = askPrintLine(context, index, asked);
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
         [](RuleContext& context) {
             const IdentityAnswer answer = askIdentity(context);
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
         [language](RuleContext& context) {
             const TFerolindeExports& e = context.plugin();
             const CallOutcome outcome = context.call("PElectro(null, 0, language " + std::to_string(language) + ", 0)",
                                                    [&] { e.PElectro(nullptr, 0, language, 0); });
             const TitleAnswer answer = askTitle(context, language);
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
         [language](RuleContext& context) {
             const TFerolindeExports& e = context.plugin();
             HostArray<TCompo> components(2);
             uint8_t result = 0xEE;
             const CallOutcome outcome =
                 context.call("MakeCompo(0, 1, array of 2, 0, 0, 0, language " + std::to_string(language) + ")",
                            [&] { result = e.MakeCompo(0, 1, &components.variable, 0, 0, 0, language); });
             return Answer{outcomePart(outcome),
                           {"result", {result}, std::to_string(result)},
                           {"component array", components.snapshot(), ""}};
         }},
        {"InitParCompo, index 0 of 1, parameter 0 of 1, counter 7",
         EnglishLanguage,
         {"InitParCompo"},
         [](RuleContext& context) {
             const TFerolindeExports& e = context.plugin();
             HostArray<TCompo> components(1);
             HostArray<TParCompo> parameters(1);
             uint16_t parameterIndex = 0, counter = 7;
             uint8_t result = 0xEE;
             const CallOutcome outcome =
                 context.call("InitParCompo(0, 0, &0, array of 1, array of 1, 0, &7, 0, 0, null)", [&] {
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
         [](RuleContext& context) {
             const TFerolindeExports& e = context.plugin();
             HBITMAP bitmap = nullptr;
             const CallOutcome outcome = context.call("ImagCompo(0, &bitmap, 0)", [&] { e.ImagCompo(0, &bitmap, 0); });
             Answer parts{outcomePart(outcome), bitmapPart(bitmap)};
             context.call("SupImage(&bitmap)", [&] { e.SupImage(&bitmap); });
             return parts;
         }},
        {"DonneCompo, writeGeometry 1",
         EnglishLanguage,
         {"DonneCompo", "SupImage"},
         [](RuleContext& context) {
             const TFerolindeExports& e = context.plugin();
             FencedBuffer record(sizeof(TCompo), 0xAB);
             HBITMAP bitmap = nullptr;
             const CallOutcome outcome = context.call("DonneCompo(&bitmap, record of 0xAB, 1)",
                                                    [&] { e.DonneCompo(&bitmap, record.as<TCompo>(), 1); });
             Answer parts{outcomePart(outcome), bitmapPart(bitmap), {"record", bytesOf(record), ""}};
             context.call("SupImage(&bitmap)", [&] { e.SupImage(&bitmap); });
             return parts;
         }},
        {"the fixed answers: GetTypOp, RInCompo, MemDonDll, CalCompo, ChangeCompo",
         language,
         {"GetTypOp", "RInCompo", "MemDonDll", "CalCompo", "ChangeCompo"},
         [language](RuleContext& context) {
             const TFerolindeExports& e = context.plugin();
             uint16_t type = 0;
             int32_t registered = 0, memory = 0;
             uint8_t calculated = 0, changed = 0;
             Answer parts;
             parts.push_back(outcomePart(context.call("GetTypOp()", [&] { type = e.GetTypOp(); })));
             parts.push_back(
                 outcomePart(context.call("RInCompo(0, 0, 0, 0)", [&] { registered = e.RInCompo(0, 0, 0, 0); })));
             parts.push_back(outcomePart(context.call("MemDonDll()", [&] { memory = e.MemDonDll(); })));
             parts.push_back(
                 outcomePart(context.call("CalCompo(0, 0, 0, 0)", [&] { calculated = e.CalCompo(0, 0, 0, 0); })));
             parts.push_back(
                 outcomePart(context.call("ChangeCompo(0, 0, 0, 0, 0, 0, language " + std::to_string(language) + ")",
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

// Where `got` first differs from `want`: the part's index, and what it
// holds instead ("title: …") in `happened`; -1 when they agree.
int firstDifferingPart(const Answer& got, const Answer& want, std::string& happened)
{
    for (size_t part = 0; part < got.size() && part < want.size(); ++part) {
        const AnswerPart& g = got[part];
        const AnswerPart& w = want[part];
        if (g.bytes == w.bytes)
            continue;
        happened = g.label + ": ";
        if (!g.shown.empty() && g.shown != w.shown)
            happened += g.shown;
        else if (g.bytes.size() != w.bytes.size())
            happened += std::to_string(g.bytes.size()) + " bytes";
        else
            happened += firstDifference(g.bytes.data(), w.bytes);
        return static_cast<int>(part);
    }
    return -1;
}

}  // namespace

static void checkFirstCall(RuleContext& context)
{
    if (!context.require({}))
        return;
    const uint16_t language = telltaleLanguage(context);
    const std::vector<FirstCall> calls = firstCalls(language);
    // The later answers: each call made twice after PElectro with its
    // language, the second answer; judged against the first call alone
    // after a load, so only what the load changes shows.
    std::vector<Answer> later(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!context.has(calls[i].exports))
            continue;
        announceLanguage(context, calls[i].language);
        calls[i].ask(context);
        later[i] = calls[i].ask(context);
    }

    int judged = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        context.unload();
        if (!context.has(calls[i].exports))
            continue;
        ++judged;
        const Answer first = calls[i].ask(context);
        std::string happened;
        const int part = firstDifferingPart(first, later[i], happened);
        if (part >= 0) {
            const AnswerPart& want = later[i][part];
            context.fail(calls[i].call + ", the first call after a load", happened,
                       want.label + " as later calls answer it" + (want.shown.empty() ? "" : ": " + want.shown));
        }
    }
    if (judged == 0)
        context.skip("the DLL lacks every export these calls need (binary.exports)");
}

constexpr Rule FirstCallRule = {
    .id = "lifecycle.first-call",
    .level = MUST,
    .contract = "Ferolinde.h: none needs PElectro first",
    .summary = "the first calls right after a load answer as later ones do",
    .run = checkFirstCall,
    .does = "Makes each call twice after PElectro with its language, then makes it first right after a "
        "fresh load, and compares that answer with the later one.",
    .failure = "FAILED naming the call whose first answer after a load differs, and both answers.",
    .fixes = "State set up lazily by PElectro or another call: set it up at load or in each export that "
        "needs it.",
};

namespace {

// The DLL copied to a folder of the rule's own under another file name, and
// removed again with the folder.
class OtherNameCopy {
public:
    explicit OtherNameCopy(const std::wstring& original)
    {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"plughost-other-name-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        const size_t separator = original.find_last_of(L"\\/");
        path_ = folder_ + L"\\Other-" + original.substr(separator == std::wstring::npos ? 0 : separator + 1);
        copied_ = CopyFileW(original.c_str(), path_.c_str(), FALSE) != 0;
        error_ = copied_ ? 0 : GetLastError();
    }
    ~OtherNameCopy()
    {
        DeleteFileW(path_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    OtherNameCopy(const OtherNameCopy&) = delete;
    OtherNameCopy& operator=(const OtherNameCopy&) = delete;

    const std::wstring& path() const { return path_; }
    bool copied() const { return copied_; }
    DWORD error() const { return error_; }

private:
    std::wstring folder_, path_;
    bool copied_ = false;
    DWORD error_ = 0;
};

// For a trapped call to reach its record, and for the other copy's call to
// come back while it stands there.
constexpr unsigned CopyLockMilliseconds = 5000;

// The original's MakeCompo stopped at its first touch of the host's record,
// holding its own lock, while the copy's GetCompo runs on another thread:
// each loaded module has a lock of its own, so GetCompo returns. "" when it
// did (or the writer never stopped, which the lock rules judge), else what
// happened.
std::string copyWaitsForOriginal(RuleContext& context, RuleContext& original, RuleContext& copy)
{
    if (!original.has({"MakeCompo"}) || !copy.has({"GetCompo"}))
        return "";
    const TFerolindeExports& e = original.plugin();
    const TFerolindeExports& c = copy.plugin();
    PageAlignedHostArray<TCompo> components{1, 0xAB};
    wchar_t title[LargeTextUnits] = {};
    AccessTraps traps;
    if (!traps.add("the original's component record", components.variable, sizeof(TCompo)))
        return "";
    std::string problem;
    context.channel().holding("MakeCompo(0, index 0, array of 1, 0, 0, 0, language 9) of the original, stopped at its "
                            "record, and GetCompo of the copy on another thread",
                            3 * CopyLockMilliseconds);
    {
        TrappedCall writer(traps, [&] { e.MakeCompo(0, 0, &components.variable, 0, 0, 0, EnglishLanguage); });
        if (writer.waitForStop(CopyLockMilliseconds) != nullptr) {
            CallsOnThreads reader({{"GetCompo", [&] { c.GetCompo(title, LargeTextUnits, EnglishLanguage, 0); }}});
            if (!reader.allReturnedWithin(CopyLockMilliseconds))
                problem = "the copy's GetCompo did not return within " +
                          std::to_string(CopyLockMilliseconds / 1000) + " s: it waits for the original's lock";
            writer.release(CopyLockMilliseconds);
        }
    }
    context.channel().returned();
    return problem;
}

std::string narrowPath(const std::wstring& path)
{
    std::string text;
    for (wchar_t c : path)
        text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

}  // namespace

static void checkOtherFileName(RuleContext& context)
{
    if (!context.require({}))
        return;
    OtherNameCopy copy(context.dllPath());
    if (!copy.copied())
        return context.skip("the DLL could not be copied to " + narrowPath(copy.path()) + " (error " +
                          std::to_string(copy.error()) + ")");
    const std::string copyName = narrowPath(copy.path().substr(copy.path().find_last_of(L'\\') + 1));
    const uint16_t language = telltaleLanguage(context);
    const std::vector<FirstCall> calls = firstCalls(language);
    std::vector<bool> made(calls.size());
    std::vector<Answer> originals(calls.size());
    for (size_t i = 0; i < calls.size(); ++i)
        if ((made[i] = context.has(calls[i].exports)))
            originals[i] = calls[i].ask(context);

    // The copy's answers, `when` it is loaded as it is then, against the original's.
    RuleContext other(copy.path(), context.seed(), context.level(), nullptr, context.channel());
    auto compare = [&](RuleContext& asked, const std::string& which, const std::string& when) {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (!made[i])
                continue;
            const Answer answer = calls[i].ask(asked);
            std::string happened;
            const int part = firstDifferingPart(answer, originals[i], happened);
            if (part < 0)
                continue;
            const AnswerPart& want = originals[i][part];
            context.fail(calls[i].call + " in " + which + ", " + when, happened,
                       want.label + " as the DLL answers under its own name, alone" +
                           (want.shown.empty() ? "" : ": " + want.shown));
        }
    };

    // Alone, under the other name.
    context.unload();
    if (other.module() == nullptr)
        return context.fail("LoadLibraryW of the copy " + copyName, "it does not load",
                          "a DLL that loads under any file name and from any folder");
    compare(other, copyName, "loaded alone");

    // Both at once, each told another language first: what one stores must
    // not show in the other.
    if (context.module() == nullptr)
        return context.fail("LoadLibraryW of the original beside " + copyName, "it does not load",
                          "two copies loaded at once, each a module of its own");
    announceLanguage(other, language);
    compare(context, "the original", "with " + copyName + " loaded too and told language " + std::to_string(language));
    announceLanguage(context, language);
    announceLanguage(other, EnglishLanguage);
    compare(other, copyName, "with the original loaded too and told language " + std::to_string(language));
    const std::string waited = copyWaitsForOriginal(context, context, other);
    if (!waited.empty())
        context.fail("GetCompo(buffer of 4096, size 4096, language 9, 0) in " + copyName +
                       " while the original's MakeCompo stands inside its lock",
                   waited, "a lock of each loaded module's own: the copy answers at once");

    // Each unloads on its own: the copy first, the original still answering after it.
    const uintptr_t copyBase = reinterpret_cast<uintptr_t>(other.module());
    other.unload();
    if (moduleHolding(copyBase) != nullptr)
        context.fail("FreeLibrary of " + copyName, "the copy is still loaded",
                   "the last FreeLibrary unloads it (nothing pins it)");
    compare(context, "the original", "after " + copyName + " was unloaded");
    const uintptr_t base = reinterpret_cast<uintptr_t>(context.module());
    context.unload();
    if (moduleHolding(base) != nullptr)
        context.fail("FreeLibrary of the original, after the copy's", "the DLL is still loaded",
                   "the last FreeLibrary unloads it (nothing pins it)");
}

constexpr Rule OtherFileNameRule = {
    .id = "lifecycle.other-file-name",
    .level = MUST,
    .contract = "host contract: how the host finds and loads the module is its own; CurrentLanguage and the lock are one per "
        "loaded module",
    .summary = "the DLL copied to another name answers as the original, alone and loaded beside it, and each unloads",
    .run = checkOtherFileName,
    .does = "Copies the DLL to a folder of the rule's own as Other-<name>.dll. Makes the calls of "
        "lifecycle.first-call on the original (titles in English and in a language of the DLL's own, "
        "print lines, identity, records, bitmap, fixed answers), then on the copy loaded alone, then "
        "on each of the two loaded at once after the other was told another language (PElectro), "
        "and on the original again after the copy was unloaded; every answer must equal the "
        "original's. While both are loaded, the original's MakeCompo is stopped at its first touch "
        "of the host's record (inside its lock) and the copy's GetCompo must return within 5 s. "
        "Both unload.",
    .failure = "FAILED naming the call, which copy and when, and the first part of the answer that differs; "
        "or that the copy does not load or stays loaded.",
    .fixes = "A component that finds itself by its file name (GetModuleFileName compared with a name, a "
        "GetModuleHandle of a fixed name) or keeps its state where copies share it (a named mapping, "
        "a global atom, an environment variable): use the module handle the loader gives DllMain, "
        "and keep state in the module's own variables.",
};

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

static void checkGdiObjects(RuleContext& context)
{
    if (!context.require({}))
        return;
    std::vector<ExportExercise> exercises;
    for (ExportExercise& exercise : everyExportExercise())
        if (context.has(exercise.exports))
            exercises.push_back(std::move(exercise));
    if (exercises.empty())
        return context.skip("the DLL lacks every export these calls need (binary.exports)");
    const int repeats = std::max(FewestGdiCallsPerCount, context.scaled(GdiCallsPerCount));
    const std::string times = std::to_string(repeats) + " times";
    auto repeat = [&](const ExportExercise& exercise) {
        for (int i = 0; i < repeats; ++i)
            exercise.make(context);
    };
    // The platform's own first use (the screen's objects for the first
    // bitmap, say) comes before the first count.
    for (const ExportExercise& exercise : exercises)
        for (int i = 0; i < 2; ++i)
            exercise.make(context);

    const std::optional<GdiObjectCount> before = countGdiObjects(context, "before the calls");
    if (!before)
        return context.skip(NoGdiObjectCount);
    for (const ExportExercise& exercise : exercises)
        repeat(exercise);
    const std::optional<GdiObjectCount> after = countGdiObjects(context, "after the calls");
    if (!after)
        return context.skip("the GDI object count stopped answering during the calls");
    context.note(std::to_string(exercises.size()) + " calls " + times + " each: GDI objects counted by " +
               after->since(*before));
    if (after->heldBeyond(*before) <= GdiObjectSlack)
        return;

    // Each call again, between counts of its own, to name those that leak.
    bool named = false;
    std::optional<GdiObjectCount> last = countGdiObjects(context, "before each call's own turn");
    for (const ExportExercise& exercise : exercises) {
        if (!last)
            break;
        repeat(exercise);
        const std::optional<GdiObjectCount> now = countGdiObjects(context, "after " + exercise.call + ", " + times);
        if (now && now->heldBeyond(*last) > GdiObjectSlack) {
            context.fail(exercise.call + ", " + times, gdiGrowth(*last, *now), GdiExpected);
            named = true;
        }
        last = now;
    }
    if (!named)
        context.fail("each of " + std::to_string(exercises.size()) + " calls to every export, " + times +
                       " (no one of them alone gained more than " + std::to_string(GdiObjectSlack) + ")",
                   gdiGrowth(*before, *after), GdiExpected);
}

constexpr Rule GdiObjectsRule = {
    .id = "lifecycle.gdi-objects",
    .level = MUST,
    .contract = "Ferolinde.h: The only exception is the symbol bitmap: ImagCompo and DonneCompo create a handle that the host "
        "returns once through SupImage",
    .summary = "every export, failing calls too, called 32 times (bitmaps given back through SupImage) leaves the process's "
        "GDI objects where they were",
    .run = checkGdiObjects,
    .scales = true,
    .levels = "repeats between two counts: 8 at levels 1 and 2 (never so few that a leak of one object a "
        "call hides in the slack), 32 at level 5, 256 at level 10",
    .does = "Makes every export's calls, failing ones too, the repeats each between two counts of the "
        "process's GDI objects; bitmaps go back through SupImage. When they grew, each call again "
        "between counts of its own.",
    .failure = "FAILED naming the call that leaked, repeated so many times, and how many GDI objects of "
        "which kind it left.",
    .fixes = "A device context, font, brush or bitmap selected or made for drawing and not deleted, also "
        "on the error path: DeleteObject and DeleteDC (or ReleaseDC) on every path.",
};

namespace {

// Bitmaps handed out on one thread and given back on another, between two
// counts of the GDI objects: a leak of one a bitmap stands far above
// GdiObjectSlack.
constexpr int CrossThreadBitmaps = 4 * GdiObjectSlack;

// Runs `body` on a new host thread and waits for it: a call that never
// returns is the channel's to report, as it announced it.
void onAnotherThread(const std::function<void()>& body)
{
    HostThread thread(body);
    thread.returnedWithin(INFINITE);
}

// A bitmap from ImagCompo on one side and SupImage on the other: each made
// on the thread its flag names.
void bitmapAcrossThreads(RuleContext& context, bool madeElsewhere, std::vector<std::string>& notNulled)
{
    const TFerolindeExports& e = context.plugin();
    HBITMAP bitmap = nullptr;
    auto make = [&] { context.call("ImagCompo(0, &bitmap, 0)", [&] { e.ImagCompo(0, &bitmap, 0); }); };
    auto release = [&] { context.call("SupImage(&bitmap)", [&] { e.SupImage(&bitmap); }); };
    if (madeElsewhere) {
        onAnotherThread(make);
        release();
    } else {
        make();
        onAnotherThread(release);
    }
    if (bitmap != nullptr && notNulled.empty())
        notNulled.push_back("the variable holds the handle still");
}

}  // namespace

static void checkOtherThreads(RuleContext& context)
{
    if (!context.require({}))
        return;
    // Loaded afresh here, so that the rule's own thread is the loader's.
    context.unload();
    if (context.module() == nullptr)
        return context.skip("the DLL does not load");
    const uint16_t language = telltaleLanguage(context);
    const std::vector<FirstCall> calls = firstCalls(language);
    for (const FirstCall& call : calls) {
        if (!context.has(call.exports))
            continue;
        const Answer here = call.ask(context);
        Answer there;
        onAnotherThread([&] { there = call.ask(context); });
        std::string happened;
        const int part = firstDifferingPart(there, here, happened);
        if (part < 0)
            continue;
        const AnswerPart& want = here[part];
        context.fail(call.call + ", on a thread other than the loader's", happened,
                   want.label + " as on the thread that loaded the DLL" + (want.shown.empty() ? "" : ": " + want.shown));
    }

    if (!context.has({"ImagCompo", "SupImage"}))
        return;
    // One of each first: the platform's own first use comes before the count.
    std::vector<std::string> unused;
    bitmapAcrossThreads(context, true, unused);
    bitmapAcrossThreads(context, false, unused);
    const struct {
        bool madeElsewhere;
        const char* call;
    } crossings[] = {
        {true, "ImagCompo(0, &bitmap, 0) on another thread, then SupImage(&bitmap) on the loader's"},
        {false, "ImagCompo(0, &bitmap, 0) on the loader's thread, then SupImage(&bitmap) on another"},
    };
    for (const auto& crossing : crossings) {
        const std::string call = std::string(crossing.call) + ", " + std::to_string(CrossThreadBitmaps) + " times";
        const std::optional<GdiObjectCount> before = countGdiObjects(context, "before " + call);
        if (!before)
            return context.skip(NoGdiObjectCount);
        std::vector<std::string> notNulled;
        for (int i = 0; i < CrossThreadBitmaps; ++i)
            bitmapAcrossThreads(context, crossing.madeElsewhere, notNulled);
        const std::optional<GdiObjectCount> after = countGdiObjects(context, "after " + call);
        if (!notNulled.empty())
            context.fail(call, "after SupImage " + notNulled.front(), "null in the variable: SupImage deleted it");
        if (after && after->heldBeyond(*before) > GdiObjectSlack)
            context.fail(call, gdiGrowth(*before, *after),
                       "at most " + std::to_string(GdiObjectSlack) +
                           " more, for the platform's own: SupImage deletes the bitmap on any thread");
    }
}

constexpr Rule OtherThreadsRule = {
    .id = "lifecycle.other-threads",
    .level = MUST,
    .contract = "Ferolinde.h: calls may come from any thread",
    .summary = "every export answers on another thread as on the loader's; a bitmap made on one thread and given back "
        "on the other is deleted",
    .run = checkOtherThreads,
    .does = "Loads the DLL afresh on the rule's thread, then makes each call of lifecycle.first-call "
        "there and again on a new thread of its own, comparing the answers part by part. Then 8 "
        "bitmaps from ImagCompo on another thread given back through SupImage on the loader's, and 8 "
        "the other way round, each 8 between two counts of the process's GDI objects.",
    .failure = "FAILED naming the call whose answer on another thread differs and how, or the crossing whose "
        "SupImage left the variable set or the GDI objects more.",
    .fixes = "State set up for the loading thread only (a thread variable or TLS slot filled in "
        "DllMain), a check of the caller's thread id, a bitmap deleted only where it was made: "
        "keep module state in the module's variables, and let SupImage delete on any thread.",
};

namespace {

constexpr int MeasuredCallRounds = FewestMeasuredRepeats;

// A call made again and again, with host memory of its own each time.
struct RepeatedCall {
    std::string call;
    std::function<void()> make;
};

// The export a failing call is made to: its description up to "(".
std::string exportOf(const FailingCall& call)
{
    const std::string text = call.call;
    return text.substr(0, text.find('('));
}

// What the calls cost, by growth: rounds of every call once, N and then 2N
// of them; when a count grew, each call alone the same way, to name it (the
// failure of all of them together stays above it).
void judgeCallCosts(RuleContext& context, const std::vector<RepeatedCall>& calls, const std::string& all)
{
    auto makeAll = [&](const std::vector<const RepeatedCall*>& chosen, int rounds) {
        for (int round = 0; round < rounds; ++round)
            for (const RepeatedCall* call : chosen)
                call->make();
        return true;
    };
    std::vector<const RepeatedCall*> every;
    for (const RepeatedCall& call : calls)
        every.push_back(&call);
    // The platform's own first use (and an error object kept for reuse)
    // comes before the first count.
    makeAll(every, 2);
    const int rounds = measuredRepeats(context, MeasuredCallRounds);
    bool made = false;
    const bool grew = judgeGrowth(
        context, rounds, "round", true, [&](int count) { return all + ", " + std::to_string(count) + " rounds"; },
        [&](int, int count) { return makeAll(every, count); }, made);
    if (!grew || calls.size() == 1)
        return;
    for (const RepeatedCall* call : every)
        judgeGrowth(
            context, rounds, "call", true, [&](int count) { return call->call + ", " + std::to_string(count) + " times"; },
            [&](int, int count) { return makeAll({call}, count); }, made, false);
}

}  // namespace

static void checkFailingCalls(RuleContext& context)
{
    if (!context.require({}))
        return;
    std::vector<RepeatedCall> calls;
    for (const FailingCall& call : failingCalls())
        if (context.has({exportOf(call).c_str()}))
            calls.push_back({call.call, [&context, &call] { call.make(context, call.call); }});
    if (calls.empty())
        return context.skip("the DLL lacks every export these calls need (binary.exports)");
    judgeCallCosts(context, calls, "each of the " + std::to_string(calls.size()) + " calls that must raise");
}

constexpr Rule FailingCallsRule = {
    .id = "lifecycle.failing-calls",
    .level = MUST,
    .contract = "Ferolinde.h: a failed check leaves the export as the structured exception ... the plug-in's lock is free again",
    .summary = "every call that must raise, made 40 times and then 80, costs the heap, committed memory, handles and GDI "
        "objects no more than 40 times did",
    .run = checkFailingCalls,
    .scales = true,
    .levels = "rounds measured: 40 then 80 at levels 1 to 5 (never fewer, so that half a 64-byte block a call stands "
        "out), 60 then 120 at level 6, 320 then 640 at level 10",
    .does = "Makes every call that the contract says must raise (text sizes below 1, negative line "
        "indices, indices at the count or into empty arrays, the counter at 65535) twice to warm up, "
        "then two runs of rounds, N and then 2N, each round every such call once, counting the heap "
        "in use, committed memory, handles (where the platform counts them) and GDI objects before "
        "and after each run. A leak shows as growth with the count: the smallest it sees is one "
        "64-byte heap block, one 4 KB page, one handle or one GDI object a call. When a count grew, "
        "each call is measured alone the same way, to name it.",
    .failure = "FAILED naming the runs (and then the call) and what grew in each, per round or call.",
    .fixes = "A temporary string, list or scratch buffer made before the failing check and not freed as "
        "the error unwinds, or an error object made anew for each failure and never freed: free it "
        "in the unwinding (a finally block, a handler that frees and raises again), or keep one error "
        "object per thread and reuse it.",
};

static void checkCallCosts(RuleContext& context)
{
    if (!context.require({}))
        return;
    // The calls that must raise are lifecycle.failing-calls'.
    std::vector<RepeatedCall> calls;
    for (ExportExercise& exercise : everyExportExercise()) {
        bool failing = false;
        for (const FailingCall& call : failingCalls())
            failing = failing || exercise.call == call.call;
        if (!failing && context.has(exercise.exports))
            calls.push_back({exercise.call, [&context, make = std::move(exercise.make)] { make(context); }});
    }
    if (calls.empty())
        return context.skip("the DLL lacks every export these calls need (binary.exports)");
    judgeCallCosts(context, calls,
                   "each of the " + std::to_string(calls.size()) + " calls with sound arguments (bitmaps given back)");
}

constexpr Rule CallCostsRule = {
    .id = "lifecycle.call-costs",
    .level = MUST,
    .contract = "Ferolinde.h: the plug-in writes into it during the call and keeps no pointer to it",
    .summary = "every export's call with sound arguments, made 40 times and then 80 (bitmaps given back), costs the "
        "heap, committed memory, handles and GDI objects no more than 40 times did",
    .run = checkCallCosts,
    .scales = true,
    .levels = "rounds measured: 40 then 80 at levels 1 to 5 (never fewer, so that half a 64-byte block a call stands "
        "out), 60 then 120 at level 6, 320 then 640 at level 10",
    .does = "Makes every export's call with sound arguments (each bitmap given back through SupImage) "
        "twice to warm up, then two runs of rounds, N and then 2N, each round every call once, "
        "counting the heap in use, committed memory, handles (where the platform counts them) and "
        "GDI objects before and after each run; the calls that must raise are "
        "lifecycle.failing-calls'. A leak shows as growth with the count: the smallest it sees is "
        "one 64-byte heap block, one 4 KB page, one handle or one GDI object a call. When a count "
        "grew, each call is measured alone the same way, to name it.",
    .failure = "FAILED naming the runs (and then the call) and what grew in each, per round or call.",
    .fixes = "A temporary string, list or scratch buffer not freed on return, or a cache that grows "
        "with every call: free what a call makes before it returns; keep nothing from one call to "
        "the next but the bitmap the host holds.",
};

namespace {

const Rule Rows[] = {
    LoadCyclesRule,
    LoadLeavesNothingRule,
    HandlesRule,
    ThreadsRule,
    FirstCallRule,
    OtherFileNameRule,
    OtherThreadsRule,
    GdiObjectsRule,
    CallCostsRule,
    FailingCallsRule,
};

}  // namespace

const RuleFamily LifecycleRules = {std::begin(Rows), std::end(Rows)};
