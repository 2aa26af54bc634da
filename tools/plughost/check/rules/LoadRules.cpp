// The lifecycle family, its loads: load cycles that leak nothing, a load
// and unload that leave the process as they found it, handles given back.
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
#include "LoadTraces.h"
#include "ModuleImage.h"
#include "PeImage.h"
#include "ProcessCounters.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/Exercises.h"
#include "kit/Leaks.h"

namespace {

// Handles the platform may open for itself over the cycles (a loader or
// thread-pool handle); a handle kept by each load exceeds it many times.
constexpr DWORD HandleSlack = 8;

// One load, a title, a raised error, the unload; false (with a failure or
// a skip recorded) when the cycle could not be made.
bool loadCycle(RuleContext& context, int cycle)
{
    // Each cycle asks for the export again, because the unload at the end of the previous cycle
    // took the module and its function addresses with it.
    if (!context.require({"GetCompo"}))
        return false;
    const TFerolindeExports& e = context.plugin();
    // The base is kept as a plain number because the module handle means nothing after the unload.
    // The check below asks whether some module still holds that address.
    const uintptr_t base = reinterpret_cast<uintptr_t>(context.module());
    // The title is an ordinary successful call, so the cycle also covers whatever the component
    // sets up on first use. A raise here ends the cycle, since the figures would no longer
    // describe the sequence that measuredCyclesCall names.
    const TitleAnswer title = askTitle(context, EnglishLanguage);
    if (title.outcome.raised()) {
        context.fail(title.call + ", cycle " + std::to_string(cycle), title.outcome.describe(), "the title");
        return false;
    }
    // The error object is the raising thread's: unloading must take it along.
    wchar_t unit = 0;
    // Size 0 makes the call raise. The outcome is dropped on purpose: this line is here to create
    // the error object, and what the call answers is not judged.
    context.call(getCompoCall({.buffer = 1, .size = 0}), [&] { e.GetCompo(&unit, 0, EnglishLanguage, 0); });
    context.unload();
    // A module that stays loaded makes later cycles meaningless, as they would only raise and
    // lower a reference count. The run therefore stops here and does not go on to measure growth.
    if (moduleHolding(base) != nullptr) {
        context.fail("FreeLibrary after cycle " + std::to_string(cycle), "the DLL is still loaded",
                     "the last FreeLibrary unloads it (nothing pins it)");
        return false;
    }
    return true;
}

// Runs the cycles numbered first to first + count - 1 and stops at the first that fails, so one
// fault is reported once and not by each later cycle. With first 5 and count 100 the numbers are 5
// to 104.
bool loadCycles(RuleContext& context, int first, int count)
{
    for (int cycle = first; cycle < first + count; ++cycle)
        if (!loadCycle(context, cycle))
            return false;
    return true;
}

// Names the measured sequence in failure texts. It takes the count as its only argument so that it
// can be handed to judgeGrowth as a function; keep the wording in step with loadCycle.
std::string measuredCyclesCall(int cycles)
{
    return std::to_string(cycles) + " cycles of LoadLibraryW, GetCompo, GetCompo with size 0 (raises), FreeLibrary";
}

}  // namespace

// Works in three stages: unmeasured warm-up cycles, two measured runs judged by judgeGrowth, then
// a comparison of the free thread-local slots around both runs. Each stage needs the one before it
// to have completed.
static void checkLoadCycles(RuleContext& context)
{
    // What the process sets up once, on the first loads, is paid for here and so does not count as
    // growth in the measured runs.
    if (!loadCycles(context, 0, WarmUpCycles))
        return;
    // Read after the warm-up, so that a slot taken once for the whole process is not charged to
    // the cycles.
    const int freeSlots = freeThreadLocalSlots();
    bool made = false;
    // The lambda shifts the cycle numbers past the warm-up, so a failure text names a cycle number
    // used only once: with 5 warm-up cycles, measured cycle 0 is reported as cycle 5.
    judgeGrowth(
        context, measuredRepeats(context, MeasuredCycles), "cycle", false, measuredCyclesCall,
        [&](int first, int count) { return loadCycles(context, WarmUpCycles + first, count); }, made);
    // If the runs were not made, the slot count would describe an interrupted sequence, so it is
    // not compared.
    if (!made)
        return;
    const int freeSlotsAfter = freeThreadLocalSlots();
    // Slots are compared exactly, with no slack, and a change in either direction fails. The count
    // in the text is 3 times N because the runs are N and then 2N: 100 and 200 make 300 cycles.
    if (freeSlotsAfter != freeSlots)
        context.fail(measuredCyclesCall(3 * measuredRepeats(context, MeasuredCycles)),
                     "free thread-local-storage slots went from " + std::to_string(freeSlots) + " to " +
                         std::to_string(freeSlotsAfter),
                     "every slot the component takes given back at its unload");
}

// The figures in these texts are written by hand and do not follow WarmUpCycles or MeasuredCycles,
// so change them together. The floor of 40 cycles works out as follows: half a 64-byte block is 32
// bytes a cycle, so the first run must show 1,280 bytes and the second, of 80 cycles, 1,280 more.
constexpr Rule LoadCyclesRule = {
    .id = "lifecycle.load-cycles",
    .level = MUST,
    .contract = "Ferolinde.h: at any time between load and unload ... keeps no pointer to it",
    .summary =
        "100 load and unload cycles, then 200, cost the process heap, committed memory and TLS slots no more than "
        "the first 100 did",
    .run = checkLoadCycles,
    .scales = true,
    .levels =
        "cycles measured: 40 then 80 at levels 1 to 3 (never fewer, so that half a 64-byte block a cycle stands "
        "out), 100 then 200 at level 5, 800 then 1,600 at level 10",
    .does =
        "Loads and unloads the DLL 5 times to warm up, then measures two runs of cycles, N and then "
        "2N: each cycle loads it, asks for the title, makes a call that raises and unloads it. A leak "
        "shows as growth with the count: both runs cost at least half the smallest leak a cycle and "
        "the second that much more than the first. The smallest leak it sees is one 64-byte heap "
        "block a load (the heap in use, block by block), one 4 KB page of committed memory, one "
        "handle where the platform counts them; free TLS slots are compared before and after both.",
    .failure = "FAILED naming the runs and what grew in each, per cycle, or that the DLL stayed loaded.",
    .fixes =
        "Memory or a TLS slot taken at load or by an error object and not given back at unload; a "
        "pinned module (GET_MODULE_HANDLE_EX_FLAG_PIN, a thread left running): free everything in the "
        "DLL's process detach.",
    .ownProcess = true,
};

// Makes one measured run, not two, since a handle count is a small exact number: the slack alone
// separates the platform's own handles from one kept by each load.
static void checkHandleCount(RuleContext& context)
{
    // Asked before any load, so a platform without a usable count is skipped without spending the
    // cycles.
    if (!handleCount()) {
        context.skip(
            "the platform gives no handle count (GetProcessHandleCount answers 0, or does not move for a "
            "new handle), as under Wine");
        return;
    }
    if (!loadCycles(context, 0, WarmUpCycles))
        return;
    const int cycles = context.scaled(MeasuredCycles);
    // Taken after the warm-up, so handles opened once on the first loads are already in the
    // starting figure.
    const std::optional<DWORD> before = handleCount();
    if (!loadCycles(context, WarmUpCycles, cycles))
        return;
    const std::optional<DWORD> after = handleCount();
    // Each reading is optional and can come back empty even though the first question was
    // answered, so both are tested before they are dereferenced.
    if (!before || !after)
        return context.skip("the handle count stopped answering during the cycles");
    context.note("over " + std::to_string(cycles) + " cycles: handles " + std::to_string(*before) + " -> " +
                 std::to_string(*after));
    // The slack is added to the earlier count, not subtracted from the later one, because DWORD is
    // unsigned and a count that fell would wrap round. From 200 handles, 208 passes and 209 fails.
    if (*after > *before + HandleSlack)
        context.fail(measuredCyclesCall(cycles),
                     "the process's handles went from " + std::to_string(*before) + " to " + std::to_string(*after),
                     "at most " + std::to_string(HandleSlack) + " more, for the platform's own");
}

// The slack limits how short the run may be: at level 1, 10 cycles that each keep one handle give
// 10 more, just above the 8 allowed. With 8 cycles or fewer such a leak would pass.
constexpr Rule HandlesRule = {
    .id = "lifecycle.handles",
    .level = MUST,
    .contract = "Ferolinde.h: at any time between load and unload ... keeps no pointer to it",
    .summary = "100 load and unload cycles leave the handle count where it was",
    .run = checkHandleCount,
    .scales = true,
    .levels = "cycles measured: 10 at level 1, 100 at level 5, 800 at level 10",
    .does =
        "The load cycles of lifecycle.load-cycles, with the process's handle count compared before "
        "and after; skipped where the platform gives no handle count (Wine).",
    .failure = "FAILED with the handle count before and after the cycles.",
    .fixes =
        "A file, event, thread or registry handle opened at load and never closed: close it in the "
        "process detach.",
    .ownProcess = true,
};

namespace {

// For a thread that is ending as the load or the unload returns.
constexpr unsigned ThreadsSettleMilliseconds = 1000;

// Puts "; " between the lines, so "a" and "b" give "a; b"; an empty list gives an empty text.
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
    // The count is read before the first wait, so a process already at or below the limit costs no
    // delay. Otherwise it is polled every 20 ms until the deadline. The result can still be above
    // `most`, so callers must compare it themselves.
    const ULONGLONG deadline = GetTickCount64() + ThreadsSettleMilliseconds;
    int count = processThreadCount();
    while (count > most && GetTickCount64() < deadline) {
        Sleep(20);
        count = processThreadCount();
    }
    return count;
}

}  // namespace

// The order of the steps carries the rule: the baseline first, then the bare load and its checks,
// then every export's call, then the unload and its checks. The settings are put back between
// stages so that a change is reported against the stage that made it.
static void checkLoadLeavesNothing(RuleContext& context)
{
    // The import names come from the file on disk, so they are known before the DLL is loaded for
    // the first time.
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
    // Freed in a second loop, once all of them have been loaded, with one FreeLibrary for each
    // successful LoadLibraryA. Imports that did not load were never added to the list.
    for (const HMODULE module : imports)
        FreeLibrary(module);
    // The baseline must be taken after the imports were loaded and freed, and before the DLL is
    // loaded. Earlier, it would miss what the platform keeps; later, it would hide what the DLL
    // brings in.
    const std::map<std::string, HMODULE> baseline = loadedModules();
    const int threadsBefore = processThreadCount();
    const UnusualHostSettings settings;
    // Read once the host settings are in place, so these are the words in force when the load
    // begins.
    const FloatingPointControl floatingPoint = readFloatingPointControl();
    // What differs from the host's settings and floating-point words now.
    auto hostStateChanges = [&] {
        // Reads the present state at each call and compares it with the state held from before the
        // load. An empty list means nothing changed, and the same check serves after the load and
        // after the unload.
        std::vector<std::string> lines = settings.changes(settings.now());
        if (!(readFloatingPointControl() == floatingPoint))
            lines.push_back("the floating-point control words are " +
                            floatingPointControlText(readFloatingPointControl()) + " afterwards, " +
                            floatingPointControlText(floatingPoint) + " as the host set them");
        return lines;
    };

    // The load with nothing set around it, so the load hook's own changes show.
    context.channel().calling(LoadCall);
    // This handle is the function's own reference to the DLL, separate from the one the context
    // holds. Both have to be released before the module can go.
    const HMODULE loaded = loadWithSettingsUntouched(context.dllPath());
    context.channel().returned();
    if (loaded == nullptr || context.module() == nullptr) {
        if (loaded != nullptr)
            FreeLibrary(loaded);
        return context.skip("the DLL does not load");
    }
    // Waits only while the count is above the one from before the load, so a thread that is just
    // ending is not taken for one the load started.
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
    // Put back once the load has been judged, so its changes are not reported a second time after
    // the unload and the calls below run under the host's settings.
    settings.restore();
    setFloatingPointControl(floatingPoint);

    // Every call once, so that what a call loads or starts on first use is there too.
    const std::set<std::string> named = importClosure(loaded);
    // Kept as a number for the check after the unload, as in loadCycle. The import closure, too,
    // has to be taken while the module is still loaded.
    const uintptr_t base = reinterpret_cast<uintptr_t>(loaded);
    // An export the DLL does not have is passed over here without a failure. The exercises are
    // made for their side effects, and their answers are not looked at in this rule.
    for (const ExportExercise& exercise : everyExportExercise())
        if (context.has(exercise.exports))
            exercise.make(context);
    settings.restore();  // what a call changed is host-state.thread-settings' to name
    // With the settings and these words back at the host's values, a difference found after the
    // unload belongs to the unload.
    setFloatingPointControl(floatingPoint);
    // Releases the context's reference first; the FreeLibrary below then gives up this function's
    // own, and that is the call expected to unmap the DLL.
    context.unload();
    context.channel().calling("FreeLibrary");
    FreeLibrary(loaded);
    context.channel().returned();

    const std::string unloaded = "FreeLibrary, after the load and every export's call";
    // Returns at once, because the modules, threads and windows of a DLL that is still loaded
    // would only repeat the same fault in other words.
    if (moduleHolding(base) != nullptr)
        return context.fail(unloaded, "the DLL is still loaded", "the last FreeLibrary unloads it (nothing pins it)");
    // A module counts as kept only if its name is in neither the baseline nor the import closure.
    // A helper.dll loaded by hand is reported, while a user32.dll named by an import table is not.
    // The names are matched exactly, so both sources must spell them alike.
    std::string kept;
    for (const auto& [name, module] : loadedModules())
        if (baseline.count(name) == 0 && named.count(name) == 0)
            kept += (kept.empty() ? "" : ", ") + name;
    if (!kept.empty())
        context.fail(
            unloaded,
            "still loaded: " + kept + ", loaded after the DLL and named by no import table of it or of its imports",
            "every module the component loads itself freed by its unload");
    // Relies on the current folder having been empty before the load, so any file found counts.
    // Only the first is named, with the total beside it.
    if (const std::vector<std::string> files = settings.filesInFolder(); !files.empty())
        context.fail(unloaded,
                     "the current folder, which the host left empty, holds " + std::to_string(files.size()) +
                         " file(s) afterwards, the first " + files.front(),
                     "no file written: the component reads and writes no files");
    // Measured against the count from before the load, not the one right after it, so a thread
    // started at load and still running is reported here as well.
    const int threadsAfter = threadsSettledTo(threadsBefore);
    if (threadsAfter > threadsBefore)
        context.fail(unloaded,
                     "the process has " + std::to_string(threadsAfter - threadsBefore) +
                         " more thread(s) than before the load, " + std::to_string(ThreadsSettleMilliseconds) +
                         " ms after the unload",
                     "no thread of the component's left: it starts none");
    // The list is filled afresh, and windows now count as failures: one opened by the load was
    // only noted earlier, but by this point it should have been closed.
    changed = hostStateChanges();
    for (const std::string& window : windowsOpened(settings.host(), settings.now()))
        changed.push_back(window);
    if (!changed.empty())
        context.fail(unloaded, joined(changed),
                     "an unload that changes none of the host's settings and leaves no window: it deletes the lock");
}

// Does not scale with the level, as one load shows what is left behind. The 1 s in the text is
// ThreadsSettleMilliseconds written out by hand.
constexpr Rule LoadLeavesNothingRule = {
    .id = "lifecycle.load-leaves-nothing",
    .level = MUST,
    .contract =
        "host contract: the load hook only initialises the lock, unload deletes it; the plug-in starts no threads",
    .summary =
        "the load starts no thread and changes no host setting; after the unload no module, thread, file, "
        "window or setting of the load's is left",
    .run = checkLoadLeavesNothing,
    .does =
        "Loads and frees the DLL's own imports first, and takes the modules then loaded as the "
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
    .fixes =
        "A thread started in DllMain (also one that only waits), LoadLibrary of a helper DLL never "
        "freed, a log or settings file written, a window made at load and never destroyed, SetErrorMode, "
        "SetCurrentDirectory, SetEnvironmentVariable or a locale set at load: "
        "the load hook initialises the lock and nothing else; free at unload whatever a call loads.",
    .ownProcess = true,
};

namespace {

// A rule defined above belongs to the family only if it is listed here. The order is the table's
// own and differs from the order of the definitions.
const Rule Rows[] = {
    LoadCyclesRule,
    LoadLeavesNothingRule,
    HandlesRule,
};

}  // namespace

// Takes its range from the array itself, so a row added to Rows is included without a count to
// update. Rows has static storage and outlives any use of the range.
const RuleFamily LoadRules = {std::begin(Rows), std::end(Rows)};
