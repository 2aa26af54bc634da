// The lifecycle family: the first calls after a load, the DLL under
// another file name, and its calls on other threads than the loader's.
// Its loads, threads and leaks have files of their own (LoadRules.cpp,
// ThreadRules.cpp, LeakRules.cpp).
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
#include "HostThread.h"
#include "ModuleImage.h"
#include "ProcessCounters.h"
#include "BitmapPixels.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/CallThreads.h"
#include "kit/GdiCounts.h"
#include "kit/WatchedMemory.h"

namespace {

// One labelled part of an answer: its bytes, and how a message shows them.
struct AnswerPart {
    // The first thing a failure message says about a difference, so it names the part in the
    // host's terms.
    std::string label;
    // These bytes alone decide whether two parts agree; `shown` never does.
    std::vector<uint8_t> bytes;
    std::string shown;  // empty: the message names the first differing byte
};
using Answer = std::vector<AnswerPart>;

// The description stands for the outcome, so two calls agree when both return or when both raise
// with the same description. An answer begins with its outcome, which makes a raise the first
// difference reported, ahead of the values it left unset.
AnswerPart outcomePart(const CallOutcome& outcome)
{
    const std::string described = outcome.describe();
    return {"outcome", std::vector<uint8_t>(described.begin(), described.end()), described};
}

// The bytes are those of the text as it was read back, by its length.
AnswerPart textPart(const char* label, const std::wstring& text)
{
    return {label, bytesOf(text.data(), text.size()), shortQuoted(text)};
}

// Compares what a bitmap looks like: its facts first, then its pixels. It must be called while the
// handle is still valid, so before SupImage.
AnswerPart bitmapPart(HBITMAP bitmap)
{
    const BitmapFacts facts = bitmapFacts(bitmap);
    Pixels pixels;
    // Without a bitmap the pixels stay empty and the facts alone are compared, so a null handle on
    // both sides counts as agreement.
    if (facts.objectType == OBJ_BITMAP)
        readBitmapPixels(bitmap, pixels);
    std::vector<uint8_t> bytes = bytesOf(&facts);
    const std::vector<uint8_t> pixelBytes = bytesOf(pixels.rgb.data(), pixels.rgb.size());
    // Facts and pixels make one part. Two bitmaps of the same size with other pixels show the same
    // words, and the message then falls back to the first differing byte.
    bytes.insert(bytes.end(), pixelBytes.begin(), pixelBytes.end());
    std::string shown = facts.objectType != OBJ_BITMAP
                            ? "no bitmap"
                            : std::to_string(facts.width) + " x " + std::to_string(facts.height) + " bitmap";
    return {"bitmap", bytes, shown};
}

// A first call to make right after a load, and again later.
struct FirstCall {
    // Names the call in failures, and so says which language and arguments were used.
    std::string call;
    uint16_t language;  // the language the call carries, or 9
    // All the exports `ask` will use, so SupImage is listed beside ImagCompo. The rules look them
    // up before asking, because `ask` itself does not check.
    std::vector<const char*> exports;
    // Gets the context at each call and does not hold one, so the same entry can be asked of the
    // original, of its renamed copy, or again after a reload.
    std::function<Answer(RuleContext&)> ask;
};

// The first calls that need more than one answer read back: each makes its
// calls and returns what a host reads of them.
Answer identityAnswer(RuleContext& context)
{
    // Reads all the strings back from one call; the outcome comes first in the answer, so a raise
    // is told before any string.
    const IdentityAnswer answer = askIdentity(context);
    Answer parts{outcomePart(answer.outcome)};
    // Each string is a part of its own, so a difference is reported under that string's name. They
    // are widened character by character only to be shown.
    for (int i = 0; i < IdentityStringCount; ++i)
        parts.push_back({IdentityStringNames[i],
                         std::vector<uint8_t>(answer.strings[i].begin(), answer.strings[i].end()),
                         quoted(std::wstring(answer.strings[i].begin(), answer.strings[i].end()))});
    return parts;
}

// PElectro and the title carry the same language. Both outcomes are kept, because a title that
// comes out right would otherwise hide a PElectro that raised.
Answer electroThenTitleAnswer(RuleContext& context, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    const CallOutcome outcome =
        context.call(pElectroCall({.language = language}), [&] { e.PElectro(nullptr, 0, language, 0); });
    const TitleAnswer answer = askTitle(context, language);
    return Answer{outcomePart(outcome), outcomePart(answer.outcome), textPart("title", answer.text)};
}

Answer makeCompoAnswer(RuleContext& context, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    // Two records while index 1 is written: the snapshot takes in both, so a write that lands on
    // record 0 after one load and not after another is seen.
    HostArray<TCompo> components(2);
    // A starting value that a result can be told from: if the call raises before it returns one,
    // the part shows 238, which is 0xEE.
    uint8_t result = 0xEE;
    const CallOutcome outcome =
        context.call(makeCompoCall({.index = 1, .components = "array of 2", .language = language}),
                     [&] { result = e.MakeCompo(0, 1, &components.variable, 0, 0, 0, language); });
    return Answer{outcomePart(outcome),
                  {"result", {result}, std::to_string(result)},
                  {"component array", components.snapshot(), ""}};
}

// Keeps both arrays whole, along with the result and the counter, so that everything InitParCompo
// may write through its pointers is compared and not just what it returns.
Answer initParCompoAnswer(RuleContext& context)
{
    const TFerolindeExports& e = context.plugin();
    HostArray<TCompo> components(1);
    HostArray<TParCompo> parameters(1);
    // The counter starts at 7, so a component that changes it shows this in the "counter" part.
    // The parameter index stays 0 and is not part of the answer.
    uint16_t parameterIndex = 0, counter = 7;
    uint8_t result = 0xEE;
    const CallOutcome outcome = context.call(initParCompoCall({.counter = 7}), [&] {
        result = e.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                                nullptr);
    });
    return Answer{outcomePart(outcome),
                  {"result", {result}, std::to_string(result)},
                  {"component array", components.snapshot(), ""},
                  {"parameter array", parameters.snapshot(), ""},
                  {"counter", bytesOf(&counter), std::to_string(counter)}};
}

// Makes a bitmap, reads it and gives it back. All of it happens within one ask, so repeating the
// call leaves no bitmap behind.
Answer imagCompoAnswer(RuleContext& context)
{
    const TFerolindeExports& e = context.plugin();
    HBITMAP bitmap = nullptr;
    const CallOutcome outcome = context.call(imagCompoCall(), [&] { e.ImagCompo(0, &bitmap, 0); });
    // The pixels must be copied out here, for after SupImage the handle can no longer be read.
    Answer parts{outcomePart(outcome), bitmapPart(bitmap)};
    // Its outcome is not part of the answer: the call is here to give the bitmap back, and the
    // variable is passed by address because SupImage writes to it.
    context.call(supImageCall(), [&] { e.SupImage(&bitmap); });
    return parts;
}

Answer donneCompoAnswer(RuleContext& context)
{
    const TFerolindeExports& e = context.plugin();
    // Every byte starts as 0xAB, so bytes the component leaves alone are equal in each run, and a
    // difference comes only from what it writes.
    FencedBuffer record(sizeof(TCompo), 0xAB);
    HBITMAP bitmap = nullptr;
    const CallOutcome outcome = context.call(donneCompoCall({.record = "record of 0xAB"}),
                                             [&] { e.DonneCompo(&bitmap, record.as<TCompo>(), 1); });
    // Bitmap and record are both copied before the bitmap goes back. The record has no short form
    // to show, so a message names its first differing byte.
    Answer parts{outcomePart(outcome), bitmapPart(bitmap), {"record", bytesOf(record), ""}};
    context.call(supImageCall(), [&] { e.SupImage(&bitmap); });
    return parts;
}

// Five calls that give back plain numbers, gathered in one answer. Their outcomes fill parts 0 to
// 4 in the order of the calls and their values parts 5 to 9, so a raise in any of them is reported
// before a value.
Answer fixedAnswers(RuleContext& context, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    // The variables start at zero because a call that raises leaves its own unset, and the values
    // are read below all the same.
    uint16_t type = 0;
    int32_t registered = 0, memory = 0;
    uint8_t calculated = 0, changed = 0;
    Answer parts;
    parts.push_back(outcomePart(context.call(getTypOpCall(), [&] { type = e.GetTypOp(); })));
    parts.push_back(outcomePart(context.call(rInCompoCall(), [&] { registered = e.RInCompo(0, 0, 0, 0); })));
    parts.push_back(outcomePart(context.call(memDonDllCall(), [&] { memory = e.MemDonDll(); })));
    parts.push_back(outcomePart(context.call(calCompoCall(), [&] { calculated = e.CalCompo(0, 0, 0, 0); })));
    parts.push_back(outcomePart(context.call(changeCompoCall({.language = language}),
                                             [&] { changed = e.ChangeCompo(0, 0, 0, 0, 0, 0, language); })));
    // Read only now that all five calls are done. From here on the labels are the names of the
    // exports, so a message tells which number differs.
    parts.push_back({"GetTypOp", bytesOf(&type), std::to_string(type)});
    parts.push_back({"RInCompo", bytesOf(&registered), std::to_string(registered)});
    parts.push_back({"MemDonDll", bytesOf(&memory), std::to_string(memory)});
    parts.push_back({"CalCompo", {calculated}, std::to_string(calculated)});
    parts.push_back({"ChangeCompo", {changed}, std::to_string(changed)});
    return parts;
}

// Makes the list of calls that the three rules below share. Each asks in the given language where
// a language matters, or in English, so a rule run with it meets both a stored and a default
// language. A call added here is at once made in all three rules.
std::vector<FirstCall> firstCalls(uint16_t language)
{
    const std::string in = "language " + std::to_string(language);
    // A maker of askers: the returned closure holds the language by value, since it is used long
    // after this function has ended.
    auto title = [](uint16_t asked) {
        return [asked](RuleContext& context) {
            const TitleAnswer answer = askTitle(context, asked);
            return Answer{outcomePart(answer.outcome), textPart("title", answer.text)};
        };
    };
    // PointCompo or InitFlag: a record of 0xAB, written in place.
    auto onRecord = [](const std::string& call, TPointCompoFunction* TFerolindeExports::*export_) {
        // The call text and the member pointer are copied into the closure. The exports are looked
        // up through the context at each call, for a reload or another copy of the DLL gives other
        // addresses.
        return [call, export_](RuleContext& context) {
            const TFerolindeExports& e = context.plugin();
            FencedBuffer record(sizeof(TCompo), 0xAB);
            const CallOutcome outcome = context.call(call, [&] { (e.*export_)(record.as<TCompo>()); });
            return Answer{outcomePart(outcome), {"record", bytesOf(record), ""}};
        };
    };
    // The line's text, result, two values and end marker are separate parts, so a wrong value is
    // not mistaken for a wrong text.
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
    // Language 9 stands beside the given language for the title and the print lines. An answer
    // taken from the wrong one of the two then differs in at least one entry, provided the given
    // language has a text of its own.
    return {
        {"GetCompo, " + in, language, {"GetCompo"}, title(language)},
        {"GetCompo, language 9", EnglishLanguage, {"GetCompo"}, title(EnglishLanguage)},
        {"PrintCompo line 0, " + in, language, {"PrintCompo"}, line(0, language)},
        {"PrintCompo line 1, language 9", EnglishLanguage, {"PrintCompo"}, line(1, EnglishLanguage)},
        {"PrintCompo line 2, language 9", EnglishLanguage, {"PrintCompo"}, line(2, EnglishLanguage)},
        {"Identity, every maximum 255", EnglishLanguage, {"Identity"}, identityAnswer},
        {pElectroCall({.language = language}) + ", then GetCompo in it",
         language,
         {"PElectro", "GetCompo"},
         [language](RuleContext& context) { return electroThenTitleAnswer(context, language); }},
        {"PointCompo on a record of 0xAB",
         EnglishLanguage,
         {"PointCompo"},
         onRecord(pointCompoCall("record of 0xAB"), &TFerolindeExports::PointCompo)},
        {"InitFlag on a record of 0xAB",
         EnglishLanguage,
         {"InitFlag"},
         onRecord(initFlagCall("record of 0xAB"), &TFerolindeExports::InitFlag)},
        {"MakeCompo, index 1 of 2, " + in,
         language,
         {"MakeCompo"},
         [language](RuleContext& context) { return makeCompoAnswer(context, language); }},
        {"InitParCompo, index 0 of 1, parameter 0 of 1, counter 7",
         EnglishLanguage,
         {"InitParCompo"},
         initParCompoAnswer},
        {"ImagCompo", EnglishLanguage, {"ImagCompo", "SupImage"}, imagCompoAnswer},
        {"DonneCompo, writeGeometry 1", EnglishLanguage, {"DonneCompo", "SupImage"}, donneCompoAnswer},
        {"the fixed answers: GetTypOp, RInCompo, MemDonDll, CalCompo, ChangeCompo",
         language,
         {"GetTypOp", "RInCompo", "MemDonDll", "CalCompo", "ChangeCompo"},
         [language](RuleContext& context) { return fixedAnswers(context, language); }},
    };
}

// Where `got` first differs from `want`: the part's index, and what it
// holds instead ("title: …") in `happened`; -1 when they agree.
int firstDifferingPart(const Answer& got, const Answer& want, std::string& happened)
{
    // Parts are compared by position, so both answers must come from the same entry of firstCalls.
    // It goes only as far as the shorter one; extra parts at the end are not looked at, and an
    // index returned is valid in both.
    for (size_t part = 0; part < got.size() && part < want.size(); ++part) {
        const AnswerPart& g = got[part];
        const AnswerPart& w = want[part];
        if (g.bytes == w.bytes)
            continue;
        happened = g.label + ": ";
        // The short form is used only when it tells the two apart. Two bitmaps both shown as "24 x
        // 24 bitmap" but with other pixels go on to the byte comparison, for the words would say
        // nothing.
        if (!g.shown.empty() && g.shown != w.shown)
            happened += g.shown;
        else if (g.bytes.size() != w.bytes.size())
            happened += std::to_string(g.bytes.size()) + " bytes";
        else
            happened += firstDifference(g.bytes.data(), w.bytes);
        // Later parts are not reported, so one call gives one failure however much of its answer
        // differs.
        return static_cast<int>(part);
    }
    return -1;
}

}  // namespace

// Works in two passes because a fresh load can be used for one first call only. The first pass
// collects settled answers with the DLL loaded throughout; the second unloads before each call and
// compares.
static void checkFirstCall(RuleContext& context)
{
    if (!context.require({}))
        return;
    // One language for the whole rule, so the answers of both passes belong to the same list of
    // calls.
    const uint16_t language = telltaleLanguage(context);
    const std::vector<FirstCall> calls = firstCalls(language);
    // The later answers: each call made twice after PElectro with its
    // language, the second answer; judged against the first call alone
    // after a load, so only what the load changes shows.
    std::vector<Answer> later(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!context.has(calls[i].exports))
            continue;
        // PElectro carries the call's own language, so the answer kept here is that of a component
        // whose stored language and asked language agree.
        announceLanguage(context, calls[i].language);
        // Asked once for nothing: anything the component sets up at the first use of this export
        // is done before the answer that counts.
        calls[i].ask(context);
        // An answer holds copies of bytes and no pointer into the DLL, so it stays good through
        // the unloads below.
        later[i] = calls[i].ask(context);
    }

    int judged = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        // Done for every entry, even the ones passed over next. The context loads the DLL again
        // when it is next needed, so the ask below is the first call the new load sees.
        context.unload();
        if (!context.has(calls[i].exports))
            continue;
        // Counts the entries really compared, to tell a rule that found no difference from one
        // that had nothing to ask.
        ++judged;
        const Answer first = calls[i].ask(context);
        std::string happened;
        // The later answer is the standard and the first one is judged, so `happened` tells what
        // the first call gave.
        const int part = firstDifferingPart(first, later[i], happened);
        if (part >= 0) {
            const AnswerPart& want = later[i][part];
            context.fail(calls[i].call + ", the first call after a load", happened,
                         want.label + " as later calls answer it" + (want.shown.empty() ? "" : ": " + want.shown));
        }
    }
    // Without any judged call a silent end would read as a pass.
    if (judged == 0)
        context.skip("the DLL lacks every export these calls need (binary.exports)");
}

// The rule unloads the DLL again and again, which no other rule's loaded state should have to
// bear, so it runs in a process of its own.
constexpr Rule FirstCallRule = {
    .id = "lifecycle.first-call",
    .level = MUST,
    .contract = "Ferolinde.h: none needs PElectro first",
    .summary = "the first calls right after a load answer as later ones do",
    .run = checkFirstCall,
    .does =
        "Makes each call twice after PElectro with its language, then makes it first right after a "
        "fresh load, and compares that answer with the later one.",
    .failure = "FAILED naming the call whose first answer after a load differs, and both answers.",
    .fixes =
        "State set up lazily by PElectro or another call: set it up at load or in each export that "
        "needs it.",
    .ownProcess = true,
};

namespace {

// The DLL copied to a folder of the rule's own under another file name, and
// removed again with the folder.
class OtherNameCopy {
public:
    // Never throws for a failed copy: the result is kept for the caller, who asks copied() before
    // using the path.
    explicit OtherNameCopy(const std::wstring& original)
    {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps two checks that run at once from sharing a folder. GetTempPathW
        // ends its path with a backslash, so none is added.
        folder_ = std::wstring(temp) + L"plughost-other-name-" + std::to_wstring(GetCurrentProcessId());
        // The result is not looked at: a folder that already exists will do, and if there is none
        // the copy fails and says so.
        CreateDirectoryW(folder_.c_str(), nullptr);
        const size_t separator = original.find_last_of(L"\\/");
        // Takes the name after the last separator, so "C:\dir\X.dll" becomes "Other-X.dll". With
        // no separator the whole string is the name.
        path_ = folder_ + L"\\Other-" + original.substr(separator == std::wstring::npos ? 0 : separator + 1);
        // FALSE lets the copy replace a file that an earlier process with the same id left there.
        copied_ = CopyFileW(original.c_str(), path_.c_str(), FALSE) != 0;
        // The error has to be read before any other Windows call can replace it; after a good copy
        // it means nothing and is set to 0.
        error_ = copied_ ? 0 : GetLastError();
    }
    // The file goes first, as RemoveDirectoryW takes only an empty folder. Windows does not delete
    // a DLL that is still loaded, so the copy has to be unloaded by then.
    ~OtherNameCopy()
    {
        DeleteFileW(path_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    // Two objects for one folder would both delete it, the first while the other still used it.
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
    // An empty text means there is nothing to report, so a pair of exports that is not there
    // counts as no finding.
    if (!original.has({"MakeCompo"}) || !copy.has({"GetCompo"}))
        return "";
    const TFerolindeExports& e = original.plugin();
    const TFerolindeExports& c = copy.plugin();
    PageAlignedHostArray<TCompo> components{1, 0xAB};
    // Declared outside the block of the threads, so that the buffer is still there for as long as
    // the reader can write to it.
    wchar_t title[LargeTextUnits] = {};
    AccessTraps traps;
    // Without the trap the writer would run through and never stand in its lock, so there would be
    // nothing to judge.
    if (!traps.add("the original's component record", components.variable, sizeof(TCompo)))
        return "";
    std::string problem;
    // The limit told to the channel is three times 5000 ms, one for each wait below: for the stop,
    // for the reader and for the release. A shorter one would let it run out while this check was
    // still within its own limits.
    context.channel().holding(makeCompoCall() +
                                  " of the original, stopped at its "
                                  "record, and GetCompo of the copy on another thread",
                              3 * CopyLockMilliseconds);
    {
        TrappedCall writer(traps, [&] { e.MakeCompo(0, 0, &components.variable, 0, 0, 0, EnglishLanguage); });
        // Null means MakeCompo never touched the record in time. The reader is not started then,
        // for its return would prove nothing about the lock.
        if (writer.waitForStop(CopyLockMilliseconds) != nullptr) {
            // Started only now that the original is known to stand at its record, so the copy's
            // call falls wholly within the time the lock is held.
            CallsOnThreads reader({{"GetCompo", [&] { c.GetCompo(title, LargeTextUnits, EnglishLanguage, 0); }}});
            if (!reader.allReturnedWithin(CopyLockMilliseconds))
                problem = "the copy's GetCompo did not return within " + std::to_string(CopyLockMilliseconds / 1000) +
                          " s: it waits for the original's lock";
            // Comes after the verdict but before the reader goes out of scope: a GetCompo that was
            // in fact waiting for the original can then go on and end.
            writer.release(CopyLockMilliseconds);
        }
    }
    // Ends the announcement made above; every path that reached `holding` comes through here.
    context.channel().returned();
    return problem;
}

// For messages only, never for opening a file: each UTF-16 unit outside ASCII becomes a question
// mark, so different paths can give the same text.
std::string narrowPath(const std::wstring& path)
{
    std::string text;
    for (wchar_t c : path)
        text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

}  // namespace

// The original's answers, taken while it is the only one loaded, are the standard for all that
// follows. Then come the copy alone, both together, and the original after the copy has gone, in
// that order, since each stage depends on what is loaded at the time.
static void checkOtherFileName(RuleContext& context)
{
    if (!context.require({}))
        return;
    // Declared before the copy's context, so it is destroyed after it, and the file is deleted
    // only once that context is gone.
    OtherNameCopy copy(context.dllPath());
    if (!copy.copied())
        return context.skip("the DLL could not be copied to " + narrowPath(copy.path()) + " (error " +
                            std::to_string(copy.error()) + ")");
    const std::string copyName = narrowPath(copy.path().substr(copy.path().find_last_of(L'\\') + 1));
    const uint16_t language = telltaleLanguage(context);
    const std::vector<FirstCall> calls = firstCalls(language);
    // Remembers which calls the original could make, so the copy is compared on exactly those and
    // never against an empty answer.
    std::vector<bool> made(calls.size());
    std::vector<Answer> originals(calls.size());
    for (size_t i = 0; i < calls.size(); ++i)
        if ((made[i] = context.has(calls[i].exports)))
            originals[i] = calls[i].ask(context);

    // The copy's answers, `when` it is loaded as it is then, against the original's.
    RuleContext other(copy.path(), context.seed(), context.level(), nullptr, context.channel());
    // Every stage is compared with the same `originals`, which are not asked for again. `which`
    // and `when` go into the message, because the same call may fail in one stage and pass in
    // another.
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
    // Asking for the module loads the copy here, with the original already unloaded. Without it
    // none of the later stages can be run, so the rule ends.
    if (other.module() == nullptr)
        return context.fail("LoadLibraryW of the copy " + copyName, "it does not load",
                            "a DLL that loads under any file name and from any folder");
    compare(other, copyName, "loaded alone");

    // Both at once, each told another language first: what one stores must
    // not show in the other.
    if (context.module() == nullptr)
        return context.fail("LoadLibraryW of the original beside " + copyName, "it does not load",
                            "two copies loaded at once, each a module of its own");
    // The copy is told the given language and the original is asked. A stored language that both
    // shared would now show in the original's answers.
    announceLanguage(other, language);
    compare(context, "the original", "with " + copyName + " loaded too and told language " + std::to_string(language));
    announceLanguage(context, language);
    // The other way round: the original holds the given language and the copy English. The copy is
    // told last, so its own store is what it should go by when it is asked next.
    announceLanguage(other, EnglishLanguage);
    compare(other, copyName, "with the original loaded too and told language " + std::to_string(language));
    // Made while both are loaded, and after the comparisons, so that a lock left in a bad state
    // cannot spoil them.
    const std::string waited = copyWaitsForOriginal(context, context, other);
    if (!waited.empty())
        context.fail(getCompoCall() + " in " + copyName + " while the original's MakeCompo stands inside its lock",
                     waited, "a lock of each loaded module's own: the copy answers at once");

    // Each unloads on its own: the copy first, the original still answering after it.
    const uintptr_t copyBase = reinterpret_cast<uintptr_t>(other.module());
    other.unload();
    // Looks up whether a module still covers the old address, so it sees what the loader did and
    // not what the context believes.
    if (moduleHolding(copyBase) != nullptr)
        context.fail("FreeLibrary of " + copyName, "the copy is still loaded",
                     "the last FreeLibrary unloads it (nothing pins it)");
    // The original was loaded all along. If it leaned on something that went away with the copy,
    // its answers change now.
    compare(context, "the original", "after " + copyName + " was unloaded");
    const uintptr_t base = reinterpret_cast<uintptr_t>(context.module());
    // Unloaded last and checked like the copy, by the address noted before.
    context.unload();
    if (moduleHolding(base) != nullptr)
        context.fail("FreeLibrary of the original, after the copy's", "the DLL is still loaded",
                     "the last FreeLibrary unloads it (nothing pins it)");
}

// Two modules in one process and their unloads are what is judged here, so the process must hold
// no other use of the DLL. The 5 s in the text is CopyLockMilliseconds.
constexpr Rule OtherFileNameRule = {
    .id = "lifecycle.other-file-name",
    .level = MUST,
    .contract =
        "host contract: how the host finds and loads the module is its own; CurrentLanguage and the lock are one per "
        "loaded module",
    .summary = "the DLL copied to another name answers as the original, alone and loaded beside it, and each unloads",
    .run = checkOtherFileName,
    .does =
        "Copies the DLL to a folder of the rule's own as Other-<name>.dll. Makes the calls of "
        "lifecycle.first-call on the original (titles in English and in a language of the DLL's own, "
        "print lines, identity, records, bitmap, fixed answers), then on the copy loaded alone, then "
        "on each of the two loaded at once after the other was told another language (PElectro), "
        "and on the original again after the copy was unloaded; every answer must equal the "
        "original's. While both are loaded, the original's MakeCompo is stopped at its first touch "
        "of the host's record (inside its lock) and the copy's GetCompo must return within 5 s. "
        "Both unload.",
    .failure =
        "FAILED naming the call, which copy and when, and the first part of the answer that differs; "
        "or that the copy does not load or stays loaded.",
    .fixes =
        "A component that finds itself by its file name (GetModuleFileName compared with a name, a "
        "GetModuleHandle of a fixed name) or keeps its state where copies share it (a named mapping, "
        "a global atom, an environment variable): use the module handle the loader gives DllMain, "
        "and keep state in the module's own variables.",
    .ownProcess = true,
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
    // A new thread for every call, so each body runs on a thread that has not called the DLL
    // before.
    HostThread thread(body);
    // Waiting without a limit is what lets a body hold references to its caller's variables: they
    // cannot go out of scope while the thread still runs.
    thread.returnedWithin(INFINITE);
}

// A bitmap from ImagCompo on one side and SupImage on the other: each made
// on the thread its flag names.
void bitmapAcrossThreads(RuleContext& context, bool madeElsewhere, std::vector<std::string>& notNulled)
{
    const TFerolindeExports& e = context.plugin();
    HBITMAP bitmap = nullptr;
    // Both closures work on the same local variable, one from each thread. They never run at once,
    // as onAnotherThread waits, so it needs no lock.
    auto make = [&] { context.call(imagCompoCall(), [&] { e.ImagCompo(0, &bitmap, 0); }); };
    auto release = [&] { context.call(supImageCall(), [&] { e.SupImage(&bitmap); }); };
    // Whichever side is made elsewhere, the other runs on the thread that called this function, so
    // exactly one of the two calls crosses over.
    if (madeElsewhere) {
        onAnotherThread(make);
        release();
    } else {
        make();
        onAnotherThread(release);
    }
    // Only the first handle left behind is noted. The fault would repeat for each bitmap of a
    // crossing, and one line is enough for its message.
    if (bitmap != nullptr && notNulled.empty())
        notNulled.push_back("the variable holds the handle still");
}

}  // namespace

// First compares the answers given on the loader's thread with those given on others, then passes
// bitmaps between the two threads and counts the GDI objects.
static void checkOtherThreads(RuleContext& context)
{
    if (!context.require({}))
        return;
    // Loaded afresh here, so that the rule's own thread is the loader's.
    context.unload();
    // The load happens here, on the rule's own thread, which makes it the thread that `here`
    // stands for in the comparison below.
    if (context.module() == nullptr)
        return context.skip("the DLL does not load");
    const uint16_t language = telltaleLanguage(context);
    const std::vector<FirstCall> calls = firstCalls(language);
    for (const FirstCall& call : calls) {
        if (!context.has(call.exports))
            continue;
        // The loader's thread is asked first and sets the standard, so a difference is always told
        // as what the other thread got.
        const Answer here = call.ask(context);
        Answer there;
        // `there` is filled by the other thread and read on this one only after the wait is over.
        onAnotherThread([&] { there = call.ask(context); });
        std::string happened;
        const int part = firstDifferingPart(there, here, happened);
        if (part < 0)
            continue;
        const AnswerPart& want = here[part];
        context.fail(
            call.call + ", on a thread other than the loader's", happened,
            want.label + " as on the thread that loaded the DLL" + (want.shown.empty() ? "" : ": " + want.shown));
    }

    // The comparisons above are complete by now, so a DLL without these two exports simply has no
    // crossings to make.
    if (!context.has({"ImagCompo", "SupImage"}))
        return;
    // One of each first: the platform's own first use comes before the count.
    std::vector<std::string> unused;
    // One crossing each way as a warm-up. What it finds about the variable is dropped, as the
    // counted crossings below will find it again.
    bitmapAcrossThreads(context, true, unused);
    bitmapAcrossThreads(context, false, unused);
    // Both directions are counted apart, so a failure tells on which side SupImage did not delete.
    const struct {
        bool madeElsewhere;
        std::string call;
    } crossings[] = {
        {true, imagCompoCall() + " on another thread, then " + supImageCall() + " on the loader's"},
        {false, imagCompoCall() + " on the loader's thread, then " + supImageCall() + " on another"},
    };
    for (const auto& crossing : crossings) {
        const std::string call = crossing.call + ", " + std::to_string(CrossThreadBitmaps) + " times";
        // Each crossing has a count of its own before it, so a leak in the first direction is not
        // charged to the second.
        const std::optional<GdiObjectCount> before = countGdiObjects(context, "before " + call);
        if (!before)
            return context.skip(NoGdiObjectCount);
        // Starts empty for each direction, for otherwise the first one's finding would be reported
        // for both.
        std::vector<std::string> notNulled;
        for (int i = 0; i < CrossThreadBitmaps; ++i)
            bitmapAcrossThreads(context, crossing.madeElsewhere, notNulled);
        const std::optional<GdiObjectCount> after = countGdiObjects(context, "after " + call);
        // Judged whether or not the second count answered, since the state of the variable does
        // not depend on it.
        if (!notNulled.empty())
            context.fail(call, "after SupImage " + notNulled.front(), "null in the variable: SupImage deleted it");
        // With the 8 bitmaps the rule's text names and a slack of 2, one bitmap left by each
        // crossing gives a growth of 8 and fails. Without a second count the growth is not judged.
        if (after && after->heldBeyond(*before) > GdiObjectSlack)
            context.fail(call, gdiGrowth(*before, *after),
                         "at most " + std::to_string(GdiObjectSlack) +
                             " more, for the platform's own: SupImage deletes the bitmap on any thread");
    }
}

// The eights in the text come from CrossThreadBitmaps, which follows GdiObjectSlack, so they must
// change with it. The counts are of the whole process, hence one of its own.
constexpr Rule OtherThreadsRule = {
    .id = "lifecycle.other-threads",
    .level = MUST,
    .contract = "Ferolinde.h: calls may come from any thread",
    .summary =
        "every export answers on another thread as on the loader's; a bitmap made on one thread and given back "
        "on the other is deleted",
    .run = checkOtherThreads,
    .does =
        "Loads the DLL afresh on the rule's thread, then makes each call of lifecycle.first-call "
        "there and again on a new thread of its own, comparing the answers part by part. Then 8 "
        "bitmaps from ImagCompo on another thread given back through SupImage on the loader's, and 8 "
        "the other way round, each 8 between two counts of the process's GDI objects.",
    .failure =
        "FAILED naming the call whose answer on another thread differs and how, or the crossing whose "
        "SupImage left the variable set or the GDI objects more.",
    .fixes =
        "State set up for the loading thread only (a thread variable or TLS slot filled in "
        "DllMain), a check of the caller's thread id, a bitmap deleted only where it was made: "
        "keep module state in the module's variables, and let SupImage delete on any thread.",
    .ownProcess = true,
};

namespace {

// Holds only the rules defined in this file, each of which gets its calls from firstCalls.
const Rule Rows[] = {
    FirstCallRule,
    OtherFileNameRule,
    OtherThreadsRule,
};

}  // namespace

// Defined after the array, as its ends must already be known, and good for the whole run because
// the array is static.
const RuleFamily LifecycleRules = {std::begin(Rows), std::end(Rows)};
