// The host-state family: a host built on the class library runs with
// floating-point exceptions unmasked, and its control words must survive
// the component's load, every call and the unload, as must the rest of the
// thread's and the process's settings; and the host's window waits for
// every call.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "Check.h"
#include "ContractCalls.h"
#include "FloatingPointControl.h"
#include "HostSettings.h"
#include "RuleFamily.h"

static void checkFloatingPointControl(Check& check)
{
    // A GUI host has these loaded before any component; their first load
    // under Wine sets the inexact flag, which is no concern of the component.
    LoadLibraryW(L"user32.dll");
    LoadLibraryW(L"gdi32.dll");
    const FloatingPointControl original = readFloatingPointControl();
    setFloatingPointControl({HostMxcsr, HostX87ControlWord});
    const FloatingPointControl host = readFloatingPointControl();  // bit 6 of the x87 word reads back as 1

    // Each step starts from the host's state, so every step that changes it is named.
    auto step = [&](const std::string& name, const std::function<void()>& body) {
        body();
        const FloatingPointControl after = readFloatingPointControl();
        setFloatingPointControl(host);
        if (!(after == host))
            check.fail(name, floatingPointControlText(after) + " afterwards",
                       floatingPointControlText(host) + " as the host set them (the MXCSR status flags aside)");
    };

    step("LoadLibraryW", [&] { check.plugin(); });
    if (check.module() == nullptr) {
        setFloatingPointControl(original);
        return check.skip("the DLL does not load");
    }
    for (const ExportExercise& exercise : everyExportExercise()) {
        // An export the DLL lacks is binary.exports' to judge.
        if (check.has(exercise.exports))
            step(exercise.call, [&] { exercise.make(check); });
    }
    step("FreeLibrary", [&] { check.unload(); });
    setFloatingPointControl(original);
}

static void checkThreadSettings(Check& check)
{
    // The imports' own first load may touch what a host has long had set.
    LoadLibraryW(L"user32.dll");
    LoadLibraryW(L"gdi32.dll");
    const UnusualHostSettings settings;
    if (!settings.notCompared().empty())
        check.note("not compared: " + settings.notCompared());

    // Each step starts from the host's settings, so every step that changes
    // them is named. A window cannot be put back: each step is judged on the
    // windows it opened itself. The load and PElectro may open one while the
    // unload closes it (a class library's start-up, its answer to the host's
    // window); the unload answers for every window opened since the host's.
    enum class Windows { Judged, UntilUnload, SinceHost };
    auto step = [&](const std::string& name, const std::function<void()>& body, Windows windows) {
        const HostSettings before = windows == Windows::SinceHost ? settings.host() : settings.now();
        body();
        const HostSettings after = settings.now();
        std::vector<std::string> changes = settings.changes(after);
        const std::vector<std::string> opened = windowsOpened(before, after);
        if (windows == Windows::UntilUnload && !opened.empty())
            check.note(name + " opened a window, allowed only until the unload: " + opened.front());
        else
            changes.insert(changes.end(), opened.begin(), opened.end());
        if (changes.empty())
            return;
        settings.restore();
        std::string happened;
        for (const std::string& change : changes)
            happened += (happened.empty() ? "" : "; ") + change;
        check.fail(name, happened,
                   "every setting of the host's thread and process as the host left it, and no window opened");
    };

    // Loaded here first, so that the load hooks run without the error boxes
    // that Check::plugin() turns off around its own load.
    HMODULE loaded = nullptr;
    step(LoadCall, [&] {
        check.channel().calling(LoadCall);
        loaded = loadWithSettingsUntouched(check.dllPath());
        check.channel().returned();
    }, Windows::UntilUnload);
    if (loaded == nullptr || check.module() == nullptr)
        return check.skip("the DLL does not load");
    for (const ExportExercise& exercise : everyExportExercise()) {
        // An export the DLL lacks is binary.exports' to judge.
        if (check.has(exercise.exports))
            step(exercise.call, [&] { exercise.make(check); },
                 exercise.exports.size() == 1 && std::string(exercise.exports[0]) == "PElectro" ? Windows::UntilUnload
                                                                                                : Windows::Judged);
    }
    step("FreeLibrary", [&] {
        check.unload();
        check.channel().calling("FreeLibrary");
        FreeLibrary(loaded);
        check.channel().returned();
    }, Windows::SinceHost);
}

namespace {

// A host's window answers no input while one of its calls runs: longer than
// this, a user sees it freeze.
constexpr double SlowCallSeconds = 1.0;
// A sleeping call freezes the window as a computing one does, so the wall
// time is what counts; a slow call is timed again alone, and only a call
// slow every time is slow of its own, not through a loaded machine.
constexpr int SlowCallTimings = 3;

double secondsOf(Check& check, const ExportExercise& exercise)
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    exercise.make(check);
    QueryPerformanceCounter(&after);
    return static_cast<double>(after.QuadPart - before.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, seconds < 0.1 ? "%.2f ms" : "%.2f s", seconds < 0.1 ? seconds * 1000 : seconds);
    return text;
}

}  // namespace

static void checkCallTime(Check& check)
{
    if (check.module() == nullptr)
        return check.skip("the DLL does not load");
    std::string slowest;
    double slowestSeconds = 0;
    for (const ExportExercise& exercise : everyExportExercise()) {
        if (!check.has(exercise.exports))
            continue;
        std::string timings;
        double fastest = 0;
        for (int timing = 0; timing < SlowCallTimings; ++timing) {
            const double seconds = secondsOf(check, exercise);
            fastest = timing == 0 ? seconds : std::min(fastest, seconds);
            timings += (timing == 0 ? "" : timing + 1 == SlowCallTimings ? " and " : ", ") + secondsText(seconds);
            if (fastest <= SlowCallSeconds)
                break;
        }
        if (fastest > slowestSeconds || slowest.empty()) {
            slowestSeconds = fastest;
            slowest = exercise.call;
        }
        if (fastest > SlowCallSeconds)
            check.fail(exercise.call, "took " + timings + " in " + std::to_string(SlowCallTimings) + " calls",
                       "an answer within 1 s: the host's window does not respond while the call runs");
    }
    if (!slowest.empty())
        check.note("slowest call: " + slowest + ", " + secondsText(slowestSeconds));
}

namespace {

const Rule Rows[] = {
    {"host-state.floating-point", MUST, ClassLibraryHost,
     "load, every call (raising ones too) and unload keep MXCSR and the x87 control word",
     checkFloatingPointControl,
     SameAtEveryLevel,
     {"Sets MXCSR and the x87 control word, then loads the DLL, makes every call (raising ones too) "
      "and unloads it, reading both after each.",
      "FAILED naming the call and the control word found and expected.",
      "A runtime that resets the floating-point state at load, or code that changes it: save and "
      "restore it, or leave it alone."}},
    {"host-state.thread-settings", MUST,
     "host contract: the host owns everything that lasts; the plug-in reads no environment variables",
     "load, every call (raising ones too) and unload keep the thread's locale, error mode and UI languages, the "
     "process's error mode, current folder and environment, and open no window",
     checkThreadSettings,
     SameAtEveryLevel,
     {"Sets unusual host settings first (thread locale 0x0807, thread error mode 0x8000, process "
      "error mode 0x8002, a current folder of the rule's own, the thread's UI language and preferred "
      "UI languages fr-CH where the platform keeps them: Wine 8 does not, and says so in a note), "
      "then loads the DLL with nothing set around the load, makes every call (raising ones too) and "
      "unloads it, reading every setting, the whole environment and the process's windows "
      "(top-level ones through EnumWindows, message-only ones through FindWindowExW) after each. "
      "A window opened by the load or PElectro is noted and judged at the unload, which must "
      "have closed it (a class library's start-up and its answer to the host's window may open "
      "one); any other call must open none. Wine without a display makes no top-level window, so "
      "there only message-only ones show. The last-error value is no setting of the host's and is "
      "not read.",
      "FAILED naming the load, call or unload after which a setting differed, the setting "
      "(GetThreadLocale, GetErrorMode ...) and both values; an environment variable by its name; "
      "a window by its kind, class and title.",
      "SetThreadLocale, SetErrorMode, SetThreadErrorMode, SetCurrentDirectory, "
      "SetThreadUILanguage or SetEnvironmentVariable at load or in a call, also to \"restore "
      "defaults\": the component owns none of these; leave them alone, or use an API that takes the "
      "locale, the folder or the mode as an argument. A window made to measure text or receive "
      "messages: measure on a memory DC, and keep no window."}},
    {"host-state.call-time", SHOULD, "Ferolinde.h: Every call is answered at once on the caller's thread",
     "every export's call returns within 1 s (one slower is timed twice more, alone)", checkCallTime,
     SameAtEveryLevel,
     {"Times every export's call; one slower than 1 s is timed twice more, alone.",
      "WARNING naming the call and its three times.",
      "Work done per call that could be done once (building a table, loading a resource): do it at "
      "load or cache it."}},
};

}  // namespace

const RuleFamily HostStateRules = {std::begin(Rows), std::end(Rows)};
