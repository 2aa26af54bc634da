// The lifecycle family: loads and unloads, threads that come and go, and the
// first calls after a load.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "Check.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "LockProbe.h"
#include "ModuleImage.h"
#include "ProcessCounters.h"
#include "Rules.h"
#include "SymbolPicture.h"

namespace {

constexpr int WarmUpCycles = 5;
constexpr int MeasuredCycles = 100;
// The lifecycle tests' slack for what the platform itself allocates
// meanwhile, 256 KB over their 300 cycles, taken per cycle: a load that
// leaks 1 KB still exceeds it.
constexpr size_t HeapSlackBytes = 256 * 1024 * MeasuredCycles / 300;
// Committed memory moves by whole heap segments; this catches a leak of
// pages or mappings, the heap figure a small one.
constexpr size_t CommittedSlackBytes = 4 * 1024 * 1024;
// Handles the platform may open for itself over the cycles (a loader or
// thread-pool handle); a handle kept by each load exceeds it many times.
constexpr DWORD HandleSlack = 8;

long long grown(size_t before, size_t after)
{
    return static_cast<long long>(after) - static_cast<long long>(before);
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

const std::string MeasuredCyclesCall =
    std::to_string(MeasuredCycles) + " cycles of LoadLibraryW, GetCompo, GetCompo with size 0 (raises), FreeLibrary";

struct Usage {
    size_t heap;
    size_t committed;
    int freeSlots;
};

Usage usageNow()
{
    return {heapBytesInUse(), committedBytes(), freeThreadLocalSlots()};
}

}  // namespace

void checkLoadCycles(Check& check)
{
    if (!loadCycles(check, 0, WarmUpCycles))
        return;
    const Usage before = usageNow();
    if (!loadCycles(check, WarmUpCycles, MeasuredCycles))
        return;
    const Usage after = usageNow();

    char figures[200];
    std::snprintf(figures, sizeof figures,
                  "over %d cycles: heap in use %+lld bytes, committed memory %+lld bytes, free TLS slots %d -> %d",
                  MeasuredCycles, grown(before.heap, after.heap), grown(before.committed, after.committed),
                  before.freeSlots, after.freeSlots);
    check.note(figures);
    if (after.heap > before.heap + HeapSlackBytes)
        check.fail(MeasuredCyclesCall,
                   "the heap in use grew by " + std::to_string(grown(before.heap, after.heap)) + " bytes",
                   "at most " + std::to_string(HeapSlackBytes) + " bytes for the platform's own");
    if (after.committed > before.committed + CommittedSlackBytes)
        check.fail(MeasuredCyclesCall,
                   "committed memory grew by " + std::to_string(grown(before.committed, after.committed)) + " bytes",
                   "at most " + std::to_string(CommittedSlackBytes) + " bytes for the platform's own");
    if (after.freeSlots != before.freeSlots)
        check.fail(MeasuredCyclesCall,
                   "free thread-local-storage slots went from " + std::to_string(before.freeSlots) + " to " +
                       std::to_string(after.freeSlots),
                   "every slot a load takes given back at its unload");
}

void checkHandleCount(Check& check)
{
    if (!handleCount()) {
        check.skip(
            "the platform gives no handle count (GetProcessHandleCount answers 0, or does not move for a "
            "new handle), as under Wine");
        return;
    }
    if (!loadCycles(check, 0, WarmUpCycles))
        return;
    const std::optional<DWORD> before = handleCount();
    if (!loadCycles(check, WarmUpCycles, MeasuredCycles))
        return;
    const std::optional<DWORD> after = handleCount();
    if (!before || !after)
        return check.skip("the handle count stopped answering during the cycles");
    check.note("over " + std::to_string(MeasuredCycles) + " cycles: handles " + std::to_string(*before) + " -> " +
               std::to_string(*after));
    if (*after > *before + HandleSlack)
        check.fail(MeasuredCyclesCall,
                   "the process's handles went from " + std::to_string(*before) + " to " + std::to_string(*after),
                   "at most " + std::to_string(HandleSlack) + " more, for the platform's own");
}

namespace {

constexpr int AttachingThreads = 64;

// A host thread: it attaches, asks for the title, and waits to be let go
// (bounded), then ends and detaches.
struct Worker {
    const TFerolindeExports* exports;
    HANDLE called = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    CaughtException caught{};
    wchar_t title[LargeTextUnits];
};

DWORD WINAPI askThenPark(void* parameter)
{
    Worker& worker = *static_cast<Worker*>(parameter);
    std::memset(worker.title, 0xCC, sizeof worker.title);
    worker.caught = catchingSeh([&] { worker.exports->GetCompo(worker.title, LargeTextUnits, EnglishLanguage, 0); });
    SetEvent(worker.called);
    WaitForSingleObject(worker.letGo, 60000);
    return 0;
}

}  // namespace

void checkThreadAttach(Check& check)
{
    if (!check.require({LOCKED_EXPORT_CALLS}))
        return;
    const TitleAnswer before = settledTitle(check, EnglishLanguage);
    if (before.outcome.raised())
        return check.fail(before.call, before.outcome.describe(), "the title");
    // Its thread attaches now, and detaches only after the rule.
    LockProbe probe(check.plugin());
    if (!probe.lockIsFree())
        return check.skip("the lock cannot be probed here: " + lockProbeFailure(probe) +
                          " before any thread detached (lock.free-after-failure, bitmap.release-null)");

    std::vector<std::unique_ptr<Worker>> workers;
    bool abandon = false;  // a thread may still be inside the component: leave its memory alone
    const std::string attached = std::to_string(AttachingThreads) +
                                 " threads attached at once, each calling GetCompo(buffer of 4096, size 4096, "
                                 "language 9, 0)";
    check.channel().calling(attached);
    for (int i = 0; i < AttachingThreads; ++i) {
        workers.push_back(std::make_unique<Worker>());
        Worker& worker = *workers.back();
        worker.exports = &check.plugin();
        worker.thread = CreateThread(nullptr, 0, askThenPark, &worker, 0, nullptr);
        if (worker.thread == nullptr) {
            workers.pop_back();
            break;
        }
    }
    for (size_t i = 0; i < workers.size(); ++i) {
        Worker& worker = *workers[i];
        if (WaitForSingleObject(worker.called, 10000) != WAIT_OBJECT_0) {
            check.fail(attached, "thread " + std::to_string(i) + "'s GetCompo did not return within 10 s",
                       "every call answered at once");
            abandon = true;
            continue;
        }
        const std::wstring text = textBeforeZero(worker.title, LargeTextUnits);
        if (worker.caught.raised)
            check.fail(attached,
                       "on thread " + std::to_string(i) + " it raised exception " + hex(worker.caught.code, 8),
                       "the title");
        else if (text != before.text)
            check.fail(attached, "on thread " + std::to_string(i) + " it wrote " + shortQuoted(text),
                       shortQuoted(before.text) + ", as on the first thread");
    }
    check.channel().returned();
    if (workers.size() < AttachingThreads)
        check.note("only " + std::to_string(workers.size()) + " threads could be started");

    // One thread ends at a time, and the lock is probed after each detach:
    // a detach that kept the lock is named before a second detach could
    // wait on it while holding the loader's own lock.
    for (size_t i = 0; i < workers.size() && !abandon; ++i) {
        Worker& worker = *workers[i];
        const std::string detached =
            "thread " + std::to_string(i) + " of " + std::to_string(workers.size()) + " ending (its thread detach)";
        check.channel().calling(detached);
        SetEvent(worker.letGo);
        const bool ended = WaitForSingleObject(worker.thread, 10000) == WAIT_OBJECT_0;
        check.channel().returned();
        if (!ended) {
            check.fail(detached, "the thread did not end within 10 s", "a thread detach that does nothing");
            abandon = true;
            break;
        }
        if (!probe.lockIsFree()) {
            check.fail("after " + detached, lockProbeFailure(probe),
                       "the lock free: a thread detach takes nothing with it");
            abandon = true;
        }
    }
    if (!abandon) {
        const TitleAnswer after = askTitle(check, EnglishLanguage);
        if (after.outcome.raised() || after.text != before.text)
            check.fail(after.call + " after the threads ended",
                       after.outcome.raised() ? after.outcome.describe() : "it wrote " + shortQuoted(after.text),
                       shortQuoted(before.text) + ", as before the threads");
    }
    for (auto& worker : workers) {
        if (abandon) {
            // A thread still parked is ended without a detach, which could
            // only wait on what the component holds; one stuck inside the
            // component still uses its memory.
            if (WaitForSingleObject(worker->letGo, 0) != WAIT_OBJECT_0)
                TerminateThread(worker->thread, 1);
            worker.release();
            continue;
        }
        CloseHandle(worker->thread);
        CloseHandle(worker->called);
        CloseHandle(worker->letGo);
    }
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

void checkFirstCall(Check& check)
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
