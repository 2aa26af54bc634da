// The host-state family: a host built on the class library runs with
// floating-point exceptions unmasked, and its control words must survive
// the component's load, every call and the unload; and the host's window
// waits for every call.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

#include "Check.h"
#include "FloatingPointControl.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "RuleFamily.h"

namespace {

// One call of every export, with host memory of its own for each; the last
// ones raise on purpose. Each call's description starts with its export.
class EveryExportCall {
public:
    explicit EveryExportCall(const TFerolindeExports& exports);

    struct Entry {
        std::string call;
        std::function<void()> body;
        std::string exportName() const { return call.substr(0, call.find('(')); }
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    const TFerolindeExports& e_;
    FencedBuffer text_{LargeTextUnits * sizeof(wchar_t)}, first_{8}, second_{8}, end_{1},
        bitmap_{sizeof(HBITMAP), 0};
    uint8_t strings_[IdentityStringCount][256] = {};
    HostArray<TCompo> components_{2}, noComponents_{0};
    HostArray<TParCompo> parameters_{2};
    HostArray<double> values_{3};
    uint16_t parameterIndex_ = 1, counter_ = 7, fullCounter_ = 65535;
    std::vector<Entry> entries_;
};

EveryExportCall::EveryExportCall(const TFerolindeExports& exports) : e_(exports)
{
    HBITMAP* handle = bitmap_.as<HBITMAP>();
    auto printLine = [this](int32_t line) {
        return Entry{"PrintCompo(0, buffer of 4096, size 4096, line " + std::to_string(line) + ", language 9, 0, ...)",
                     [this, line] {
                         e_.PrintCompo(0, text_.as<wchar_t>(), LargeTextUnits, line, 9, 0, first_.as<int64_t>(),
                                      second_.as<double>(), end_.as<uint8_t>());
                     }};
    };
    entries_ = {
        {"PElectro(null, 0, language 12, 0)", [this] { e_.PElectro(nullptr, 0, 12, 0); }},
        {"GetTypOp()", [this] { e_.GetTypOp(); }},
        {"RInCompo(0, 0, 0, 0)", [this] { e_.RInCompo(0, 0, 0, 0); }},
        {"MemDonDll()", [this] { e_.MemDonDll(); }},
        {"CalCompo(0, 0, 0, 0)", [this] { e_.CalCompo(0, 0, 0, 0); }},
        {"ChangeCompo(0, 0, 0, 0, 0, 0, language 7)", [this] { e_.ChangeCompo(0, 0, 0, 0, 0, 0, 7); }},
        {"CtlValCompo(0, 0, 0, language 9)", [this] { e_.CtlValCompo(0, 0, 0, 9); }},
        {"GetCompo(buffer of 4096, size 4096, language 57, 0)",
         [this] { e_.GetCompo(text_.as<wchar_t>(), LargeTextUnits, 57, 0); }},
        {"Identity(five buffers of 256 bytes, each maximum 255)",
         [this] {
             auto* s = strings_;
             e_.Identity(s[0], 255, s[1], 255, s[2], 255, s[3], 255, s[4], 255);
         }},
        printLine(0),
        printLine(1),
        printLine(100),
        {"PointCompo(record)", [this] { e_.PointCompo(&components_[0]); }},
        {"InitFlag(record)", [this] { e_.InitFlag(&components_[0]); }},
        {"MakeCompo(0, 1, array of 2, 0, 0, 0, language 9)",
         [this] { e_.MakeCompo(0, 1, &components_.variable, 0, 0, 0, 9); }},
        {"InitParCompo(0, 1, &1, array of 2, array of 2, 0, &7, 0, 0, Double array)",
         [this] {
             e_.InitParCompo(0, 1, &parameterIndex_, &components_.variable, &parameters_.variable, 0, &counter_, 0, 0,
                            values_.variable);
         }},
        {"ImagCompo(0, &bitmap, 0)", [this, handle] { e_.ImagCompo(0, handle, 0); }},
        {"SupImage(&bitmap)", [this, handle] { e_.SupImage(handle); }},
        {"DonneCompo(&bitmap, record, 1)", [this, handle] { e_.DonneCompo(handle, &components_[0], 1); }},
        {"SupImage(&bitmap)", [this, handle] { e_.SupImage(handle); }},
        {"GetCompo(buffer of 4096, size 0, language 9, 0), raising",
         [this] { e_.GetCompo(text_.as<wchar_t>(), 0, 9, 0); }},
        {"GetCompo(buffer of 4096, size INT32_MIN, language 9, 0), raising",
         [this] { e_.GetCompo(text_.as<wchar_t>(), INT32_MIN, 9, 0); }},
        {"PrintCompo(0, buffer of 4096, size 4096, line -1, language 9, 0, ...), raising", printLine(-1).body},
        {"MakeCompo(0, 0, empty array, 0, 0, 0, language 9), raising",
         [this] { e_.MakeCompo(0, 0, &noComponents_.variable, 0, 0, 0, 9); }},
        {"InitParCompo(0, 0, &1, array of 2, array of 2, 0, &65535, 0, 0, Double array), raising",
         [this] {
             e_.InitParCompo(0, 0, &parameterIndex_, &components_.variable, &parameters_.variable, 0, &fullCounter_, 0,
                            0, values_.variable);
         }},
    };
}

}  // namespace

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
    const EveryExportCall every(check.plugin());
    for (const EveryExportCall::Entry& entry : every.entries()) {
        // An export the DLL lacks is binary.exports' to judge.
        if (check.has({entry.exportName().c_str()}))
            step(entry.call, [&] { check.call(entry.call, entry.body); });
    }
    step("FreeLibrary", [&] { check.unload(); });
    setFloatingPointControl(original);
}

namespace {

// A host's window answers no input while one of its calls runs: longer than
// this, a user sees it freeze.
constexpr double SlowCallSeconds = 1.0;
// A sleeping call freezes the window as a computing one does, so the wall
// time is what counts; a slow call is timed again alone, and only a call
// slow every time is slow of its own, not through a loaded machine.
constexpr int SlowCallTimings = 3;

double secondsOf(Check& check, const std::string& call, const std::function<void()>& body)
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    check.call(call, body);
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
    const EveryExportCall every(check.plugin());
    std::string slowest;
    double slowestSeconds = 0;
    for (const EveryExportCall::Entry& entry : every.entries()) {
        if (!check.has({entry.exportName().c_str()}))
            continue;
        std::string timings;
        double fastest = 0;
        for (int timing = 0; timing < SlowCallTimings; ++timing) {
            const double seconds = secondsOf(check, entry.call, entry.body);
            fastest = timing == 0 ? seconds : std::min(fastest, seconds);
            timings += (timing == 0 ? "" : timing + 1 == SlowCallTimings ? " and " : ", ") + secondsText(seconds);
            if (fastest <= SlowCallSeconds)
                break;
        }
        if (fastest > slowestSeconds || slowest.empty()) {
            slowestSeconds = fastest;
            slowest = entry.call;
        }
        if (fastest > SlowCallSeconds)
            check.fail(entry.call, "took " + timings + " in " + std::to_string(SlowCallTimings) + " calls",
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
