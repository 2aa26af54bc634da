// The arguments family, its unused arguments: whatever a call is given in
// an argument named unused*, its answer stays the one with 0.
#include <array>
#include <climits>
#include <cstring>
#include <functional>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "BitmapPixels.h"
#include "RuleFamily.h"
#include "WideExports.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/WatchedMemory.h"
#include "ArgumentObservations.h"

namespace {

// An export whose contract names arguments "unused*": a call with its other
// arguments fixed, made with each unused argument given a value of its own.
struct UnreadProbe {
    // Goes only into the expected text of a failure; the call itself is made by the function in
    // run, so the two must be kept in step by hand.
    const char* exportName;
    std::string call;                      // as announced, "unusedN" where an unused argument goes
    // The position here is the position in the values given to run: names[i] is replaced in the
    // text by unused[i], and run must pass u[i] in that same argument. For PElectro u[0] is the
    // second argument and u[1] the fourth.
    std::vector<const char*> unusedNames;  // in their order
    // Makes the call once and returns what it left behind. Each run has to return the same parts
    // in the same order, because answerDifference pairs them by index with those of the run with
    // 0.
    std::function<Observed(const std::string& announced, const std::vector<uint64_t>& unused)> run;
};

// A value an unused argument is given, and how messages name it.
struct UnusedValue {
    // Kept unsigned; the probes cast it to int64_t where the export takes a signed argument, so
    // all bits set arrives as -1.
    uint64_t value;
    // Added after the call's text, where the hex number alone would not tell that the value is a
    // pointer or a language id.
    std::string shown;
};

// Host memory an unused 64-bit argument may point at: poisoned bytes the
// call must not change, and the fence page right after them, which faults
// at any touch. Poison lies before each address too, where a host array's
// header would be.
struct PoisonedMemory {
    // 64 bytes of 0x5A. The same fill is expected in change and written back by refill, so the
    // three must agree.
    FencedBuffer memory{64, 0x5A};
    // The middle of the buffer: a write from 32 bytes before this address up to 31 bytes after it
    // lands in poison and is found by change, and one at 32 bytes after it meets the fence.
    uint64_t bytes() const { return reinterpret_cast<uintptr_t>(memory.data() + 32); }
    // One past the last poisoned byte, so that even a one-byte read through this pointer faults,
    // where a read through bytes() would go unnoticed unless it altered the answer.
    uint64_t fence() const { return reinterpret_cast<uintptr_t>(memory.data() + memory.size()); }
    // "" when every byte holds its poison, else the first that does not.
    std::string change() const { return firstChangedBuffer({{"poisoned memory", memory, 0x5A}}); }
    // Needed after a failure: bytes changed for one argument would otherwise be reported again for
    // the next argument, which may not have touched them.
    void refill() const { std::memset(memory.data(), 0x5A, memory.size()); }
};

// Gives 13 values, or 14 with the caller's own language. Two of them are raw addresses inside
// `poisoned`, which must therefore outlive the list and stay where it is. The order matters, as
// the rule stops at an argument's first failing value.
std::vector<UnusedValue> unusedValues(const PoisonedMemory& poisoned, uint16_t ownLanguage)
{
    // The pointers first: an argument taken for an address is caught at the
    // fence, before a number faults elsewhere.
    std::vector<UnusedValue> values = {
        {poisoned.bytes(), "a pointer to host memory of 0x5A"},
        {poisoned.fence(), "a pointer to fenced host memory (no access)"},
        {1, "1"},
        {~uint64_t{0}, "-1 (all 64 bits set)"},
        {0x8000000000000000ull, "0x8000000000000000"},
        {0x80000000ull, "0x80000000"},
        {0x8000, "0x8000"},
        {0xFFFF, "0xFFFF"},
        {0x123456789ABCDEF0ull, "0x123456789ABCDEF0 (the full 64-bit width)"},
        {EnglishLanguage, "9 (English's language id)"},
        {12, "12 (a language id)"},
        {2, "2 (a line index, an element count)"},
        {64, "64 (the buffer's size)"},
    };
    // 9 and 12 are in the list already, so a language equal to either would only repeat the same
    // call.
    if (ownLanguage != EnglishLanguage && ownLanguage != 12)
        values.push_back({ownLanguage, std::to_string(ownLanguage) + " (a language with a title of its own)"});
    return values;
}

// Turns a probe's template into the text of one real call. With names unused2 and unused4 and
// values 0 and 0x8000, a plain 0 takes the place of unused2 and the hex number that of unused4;
// the rest of the text stays.
std::string withUnused(const std::string& call, const std::vector<const char*>& names,
                       const std::vector<uint64_t>& unused)
{
    std::string shown = call;
    for (size_t i = 0; i < names.size(); ++i) {
        // Only the first place that holds the name is replaced, so a template should hold each
        // name once, and no name may be the beginning of another that stands before it.
        const size_t at = shown.find(names[i]);
        // A name that is absent from the template is passed over and its value is then missing
        // from the text, though run still passes it.
        if (at != std::string::npos)
            shown.replace(at, std::strlen(names[i]), unused[i] == 0 ? std::string("0") : hex(unused[i]));
    }
    return shown;
}

// A result byte as the probes compare it: 0xEE where the call raised.
std::vector<uint8_t> resultByte(const CallOutcome& outcome, uint8_t value)
{
    // The value is ignored after a raise, since the call never assigned it. A call that really
    // answers 0xEE is not mistaken for a raise, because answerDifference compares the outcomes
    // before the bytes.
    return {outcome.raised() ? uint8_t{0xEE} : value};
}

// The exports whose answers are fixed or none: PElectro, RInCompo,
// CalCompo, ChangeCompo and CtlValCompo.
void addFixedAnswerProbes(std::vector<UnreadProbe>& probes, RuleContext& context, const WideExports& wide,
                          uint16_t language)
{
    // A plain function pointer, which the lambdas below copy; they run long after this function
    // has returned, so they must not hold a reference to a local.
    const auto result = resultByte;
    // PElectro gives no result, so its probe records the outcome alone and no parts. Any other
    // effect can only show in the title asked for afterwards or in the poisoned memory. Its first
    // argument stays null in every run.
    probes.push_back({"PElectro",
                      pElectroCall({.unused2 = "unused2", .language = language, .unused4 = "unused4"}),
                      {"unused2", "unused4"},
                      [&context, &wide, language](const std::string& announced, const std::vector<uint64_t>& u) {
                          Observed seen;
                          seen.outcome = context.call(announced, [&] {
                              wide.PElectro(nullptr, static_cast<int64_t>(u[0]), language, static_cast<int64_t>(u[1]));
                          });
                          return seen;
                      }});
    // All four arguments are unused, which makes five rounds in checkUnreadArguments: each
    // argument alone, then all four. With 14 values that is up to 70 calls after the one with 0.
    probes.push_back({"RInCompo",
                      rInCompoCall({"unused1", "unused2", "unused3", "unused4"}),
                      {"unused1", "unused2", "unused3", "unused4"},
                      [&context, &wide](const std::string& announced, const std::vector<uint64_t>& u) {
                          int32_t answer = 0;
                          Observed seen;
                          seen.outcome = context.call(announced, [&] {
                              answer = wide.RInCompo(static_cast<int64_t>(u[0]), static_cast<int64_t>(u[1]),
                                                     static_cast<int64_t>(u[2]), static_cast<int64_t>(u[3]));
                          });
                          // All four bytes of the int32_t are compared. It starts at 0, so a call
                          // that raises leaves the same bytes each time and only the outcome can
                          // differ.
                          seen.parts = {{"result", bytesOf(&answer)}};
                          return seen;
                      }});
    // The first and last arguments are passed unsigned and the two between them signed; the casts
    // keep the 64 bits as they are.
    probes.push_back({"CalCompo",
                      calCompoCall({"unused1", "unused2", "unused3", "unused4"}),
                      {"unused1", "unused2", "unused3", "unused4"},
                      [&context, &wide, result](const std::string& announced, const std::vector<uint64_t>& u) {
                          uint8_t answer = 0;
                          Observed seen;
                          seen.outcome = context.call(announced, [&] {
                              answer =
                                  wide.CalCompo(u[0], static_cast<int64_t>(u[1]), static_cast<int64_t>(u[2]), u[3]);
                          });
                          // Has to come after the call, as resultByte looks at the outcome to
                          // decide whether the answer counts.
                          seen.parts = {{"result", result(seen.outcome, answer)}};
                          return seen;
                      }});
    // The language comes last and is no unused argument: it stays the same in every run, so a
    // changed answer can only come from the six before it.
    probes.push_back(
        {"ChangeCompo",
         changeCompoCall({"unused1", "unused2", "unused3", "unused4", "unused5", "unused6", language}),
         {"unused1", "unused2", "unused3", "unused4", "unused5", "unused6"},
         [&context, &wide, language, result](const std::string& announced, const std::vector<uint64_t>& u) {
             uint8_t answer = 0;
             Observed seen;
             seen.outcome = context.call(announced, [&] {
                 answer = wide.ChangeCompo(static_cast<int64_t>(u[0]), u[1], u[2], static_cast<int64_t>(u[3]),
                                           static_cast<int64_t>(u[4]), static_cast<int64_t>(u[5]), language);
             });
             seen.parts = {{"result", result(seen.outcome, answer)}};
             return seen;
         }});
    // Like PElectro, a call without a result: the parts stay empty and the outcome is all that
    // answerDifference can compare.
    probes.push_back({"CtlValCompo",
                      ctlValCompoCall({"unused1", "unused2", "unused3", language}),
                      {"unused1", "unused2", "unused3"},
                      [&context, &wide, language](const std::string& announced, const std::vector<uint64_t>& u) {
                          Observed seen;
                          seen.outcome = context.call(
                              announced, [&] { wide.CtlValCompo(static_cast<int64_t>(u[0]), u[1], u[2], language); });
                          return seen;
                      }});
}

// The title in English and in the other language, each line and the end marker.
void addTextProbes(std::vector<UnreadProbe>& probes, RuleContext& context, const WideExports& wide, uint16_t language,
                   int32_t lines)
{
    // The title in English and in the other language: an unused argument
    // taken for the language shows in one of them.
    std::vector<uint16_t> titleLanguages = {EnglishLanguage};
    // Without this check English would be probed twice when it is also the telltale language.
    if (language != EnglishLanguage)
        titleLanguages.push_back(language);
    for (const uint16_t titleLanguage : titleLanguages) {
        // The language is captured by value, so each probe keeps its own after the loop has moved
        // on.
        probes.push_back(
            {"GetCompo",
             getCompoCall({.buffer = 64, .size = 64, .language = titleLanguage, .unused4 = "unused4"}),
             {"unused4"},
             [&context, &wide, titleLanguage](const std::string& announced, const std::vector<uint64_t>& u) {
                 // A new buffer for each run, so that text left by an earlier call cannot pass for
                 // this one's answer. 64 units of wchar_t are 128 bytes on Windows.
                 FencedBuffer buffer(64 * sizeof(wchar_t));
                 Observed seen;
                 seen.outcome =
                     context.call(announced, [&] { wide.GetCompo(buffer.as<wchar_t>(), 64, titleLanguage, u[0]); });
                 // The whole buffer is compared, not just the text up to its zero, so a stray
                 // write behind the text counts as a difference too.
                 seen.parts = {{"destination", bytesOf(buffer)}};
                 return seen;
             }});
    }
    // Each line, and the end marker past them.
    for (int32_t line = 0; line <= lines; ++line) {
        probes.push_back(
            {"PrintCompo",
             printCompoCall({.unused1 = "unused1",
                             .buffer = 64,
                             .size = 64,
                             .line = line,
                             .language = language,
                             .unused6 = "unused6"}),
             {"unused1", "unused6"},
             [&context, &wide, line, language](const std::string& announced, const std::vector<uint64_t>& u) {
                 // The two 8-byte values start as 0xAB and the end marker as 0. An out value that
                 // the call leaves alone keeps its fill, so one written in only one of the two
                 // runs shows up, unless it was written with exactly that fill.
                 FencedBuffer buffer(64 * sizeof(wchar_t)), first(8, 0xAB), second(8, 0xAB), end(1, 0);
                 // Starts at the byte that stands for a raise in the other probes too.
                 uint8_t answer = 0xEE;
                 Observed mine;
                 mine.outcome = context.call(announced, [&] {
                     answer = wide.PrintCompo(static_cast<int64_t>(u[0]), buffer.as<wchar_t>(), 64,
                                              static_cast<uint32_t>(line), language, static_cast<int64_t>(u[1]),
                                              first.as<int64_t>(), second.as<double>(), end.as<uint8_t>());
                 });
                 // The first differing part is the one reported, so the text comes before the out
                 // values and the result.
                 mine.parts = {{"destination", bytesOf(buffer)},
                               {"first value", bytesOf(first)},
                               {"second value", bytesOf(second)},
                               {"end marker", bytesOf(end)},
                               {"result", {mine.outcome.raised() ? uint8_t{0xEE} : answer}}};
                 return mine;
             }});
    }
}

// The record writers with arrays of 2.
void addRecordProbes(std::vector<UnreadProbe>& probes, RuleContext& context, const WideExports& wide, uint16_t language)
{
    const auto result = resultByte;
    // Both elements of the array of 2 are asked for in turn, so an unused argument taken for the
    // index would pick the other element in at least one of the probes.
    for (const uint16_t index : {uint16_t{0}, uint16_t{1}}) {
        probes.push_back(
            {"MakeCompo",
             makeCompoCall({"unused1", index, "array of 2", "unused4", "unused5", "unused6", language}),
             {"unused1", "unused4", "unused5", "unused6"},
             [&context, &wide, index, language, result](const std::string& announced, const std::vector<uint64_t>& u) {
                 // Made anew for each run: the snapshot must hold only what this one call wrote
                 // over the fill.
                 HostArray<TCompo> components(2);
                 uint8_t answer = 0;
                 Observed seen;
                 seen.outcome = context.call(announced, [&] {
                     answer = wide.MakeCompo(static_cast<int64_t>(u[0]), index, &components.variable,
                                             static_cast<int64_t>(u[1]), static_cast<int64_t>(u[2]),
                                             static_cast<int64_t>(u[3]), language);
                 });
                 // The snapshot is taken after the call and before the array goes out of scope at
                 // the end of the lambda; the Observed keeps it for the comparison.
                 seen.parts = {{"component array", components.snapshot()}, {"result", result(seen.outcome, answer)}};
                 return seen;
             }});
    }
    // The four values go to the first, sixth, eighth and ninth arguments. The fixed ones are index
    // 1, parameter index 1 and counter 7, and they must match what the template says, as the text
    // is not built from the call.
    probes.push_back({"InitParCompo",
                      initParCompoCall({.unused1 = "unused1",
                                        .index = 1,
                                        .parameterIndex = 1,
                                        .arrays = "arrays of 2",
                                        .unused6 = "unused6",
                                        .counter = 7,
                                        .unused8 = "unused8",
                                        .unused9 = "unused9",
                                        .values = "Double array of 3"}),
                      {"unused1", "unused6", "unused8", "unused9"},
                      [&context, &wide, result](const std::string& announced, const std::vector<uint64_t>& u) {
                          HostArray<TCompo> components(2);
                          HostArray<TParCompo> parameters(2, 0xCD);
                          HostArray<double> values(3, 0x5A, 2);
                          // Both are passed by address and may be changed by the call, so they are
                          // set again for each run; a counter carried over from the last call
                          // would make equal calls answer differently. Their final values are
                          // compared as parts of the answer.
                          uint16_t parameterIndex = 1, counter = 7;
                          uint8_t answer = 0;
                          Observed seen;
                          seen.outcome = context.call(announced, [&] {
                              answer = wide.InitParCompo(
                                  static_cast<int64_t>(u[0]), 1, &parameterIndex, &components.variable,
                                  &parameters.variable, static_cast<int64_t>(u[1]), &counter,
                                  static_cast<int64_t>(u[2]), static_cast<int64_t>(u[3]), values.variable);
                          });
                          seen.parts = {{"component array", components.snapshot()},
                                        {"parameter array", parameters.snapshot()},
                                        {"Double array", values.snapshot()},
                                        {"parameter index", bytesOf(&parameterIndex)},
                                        {"counter", bytesOf(&counter)},
                                        {"result", result(seen.outcome, answer)}};
                          return seen;
                      }});
}

// Builds every probe before any of them runs. The probes hold `context` and `wide` by reference,
// so both must live until the last probe has run; the language and the line numbers are copied.
std::vector<UnreadProbe> unreadProbes(RuleContext& context, const WideExports& wide, uint16_t language, int32_t lines)
{
    std::vector<UnreadProbe> probes;
    addFixedAnswerProbes(probes, context, wide, language);
    addTextProbes(probes, context, wide, language, lines);
    addRecordProbes(probes, context, wide, language);
    // This probe makes two calls in each run, which is why its text names both; the unused values
    // go only to ImagCompo, as its first and third arguments.
    probes.push_back(
        {"ImagCompo",
         imagCompoCall({.unused1 = "unused1", .unused3 = "unused3"}) + ", then SupImage",
         {"unused1", "unused3"},
         [&context, &wide](const std::string& announced, const std::vector<uint64_t>& u) {
             // Reset to null for each run, so a call that sets no bitmap cannot be credited with
             // the one from the run before.
             HBITMAP bitmap = nullptr;
             Observed seen;
             seen.outcome = context.call(announced, [&] { wide.ImagCompo(u[0], &bitmap, u[1]); });
             const BitmapFacts facts = bitmapFacts(bitmap);
             Pixels pixels;
             const bool read = readBitmapPixels(bitmap, pixels);
             // Two bytes, 1 and 1 for a bitmap whose pixels could be read, 1 and 0 for one whose
             // pixels could not. They come before the sizes, so a missing bitmap is reported as
             // missing and not as a wrong width.
             seen.parts = {{"bitmap (1: a bitmap whose pixels read, 0: none)", {facts.objectType == OBJ_BITMAP, read}},
                           {"bitmap width", bytesOf(&facts.width)},
                           {"bitmap height", bytesOf(&facts.height)},
                           {"bitmap pixels", bytesOf(pixels.rgb.data(), pixels.rgb.size())}};
             // Runs only after the size and pixels have been copied out, because it is handed the
             // bitmap's address. It is called in every run, also when ImagCompo raised, and its
             // outcome is not part of the answer.
             context.call(supImageCall(), [&] { wide.SupImage(&bitmap); });
             return seen;
         }});
    return probes;
}

// The first part in which two answers differ, "" when none does.
std::string answerDifference(const Observed& seen, const Observed& clean)
{
    // Compared first: after a raise the parts hold mostly untouched fill, and a difference in them
    // would hide the real news.
    if (outcomeKey(seen.outcome) != outcomeKey(clean.outcome))
        return seen.outcome.describe() + ", where with 0 it " + clean.outcome.describe();
    // Walks the parts of `seen` and indexes those of `clean` without a check, so both must come
    // from the same probe.
    for (size_t i = 0; i < seen.parts.size(); ++i) {
        // The sizes must be equal before the bytes are compared, since firstDifference gets only a
        // bare pointer for the first answer and cannot know its length. Bitmaps of different sizes
        // can get here, though their width or height is reported first.
        if (seen.parts[i].second.size() != clean.parts[i].second.size())
            return "the " + seen.parts[i].first + " holds " + std::to_string(seen.parts[i].second.size()) +
                   " bytes, with 0 " + std::to_string(clean.parts[i].second.size());
        const std::string byte = firstDifference(seen.parts[i].second.data(), clean.parts[i].second);
        if (!byte.empty())
            return "the " + seen.parts[i].first + "'s " + byte + " (the expected byte is the answer with 0)";
    }
    return "";
}

}  // namespace

// Runs each probe once with zeros and keeps that answer and the title after it, then repeats the
// call for every choice of argument and value and compares with both. A failure ends the values of
// that argument only; the next argument and the next probe still run.
static void checkUnreadArguments(RuleContext& context)
{
    // SupImage has no probe of its own, but the one for ImagCompo calls it after every bitmap.
    if (!context.require({"PElectro", "RInCompo", "CalCompo", "ChangeCompo", "CtlValCompo", "GetCompo", "PrintCompo",
                          "MakeCompo", "InitParCompo", "ImagCompo", "SupImage"}))
        return;
    const WideExports wide(context.plugin());
    const uint16_t language = telltaleLanguage(context);
    const int32_t lines = printLineCount(context, 1000, language);
    // A negative count gives no range of lines to probe, so the rule ends before its first probe.
    if (lines < 0)
        return;
    // Declared before the values that hold its addresses and kept for all probes; its content has
    // to be whole again before each next argument.
    const PoisonedMemory poisoned;
    const std::vector<UnusedValue> values = unusedValues(poisoned, language);
    // The probes are made once, up front, and the vector lives as long as the loop; the calls
    // happen only in run.
    for (const UnreadProbe& probe : unreadProbes(context, wide, language, lines)) {
        const std::vector<uint64_t> zeros(probe.unusedNames.size(), 0);
        const Observed clean = probe.run(withUnused(probe.call, probe.unusedNames, zeros), zeros);
        // What the module shows afterwards: the title the next GetCompo gives.
        const TitleAnswer cleanTitle = askTitle(context, language);
        // Each unused argument alone, then all of them at once (the last
        // round, "argument" past the last).
        const size_t count = probe.unusedNames.size();
        // PElectro with two unused arguments has three rounds: unused2 alone, unused4 alone, then
        // both.
        for (size_t argument = 0; argument <= count; ++argument) {
            // With a single unused argument, as in GetCompo, the round with all of them would
            // repeat the one just made.
            if (argument == count && count == 1)
                break;
            const std::string named = argument < count ? probe.unusedNames[argument] : "every unused argument";
            for (const UnusedValue& value : values) {
                // Starts from zeros each time, so an argument not under test is back at 0. For
                // PElectro and 0x8000 the rounds pass {0x8000, 0}, {0, 0x8000} and {0x8000,
                // 0x8000}.
                std::vector<uint64_t> unused = zeros;
                for (size_t i = 0; i < count; ++i)
                    if (i == argument || argument == count)
                        unused[i] = value.value;
                // Built before the call, because run announces it along with the call.
                const std::string call =
                    withUnused(probe.call, probe.unusedNames, unused) + ", " + named + " " + value.shown;
                const std::string wanted =
                    "the same answer as with " + named + " 0: " + probe.exportName + " reads no argument named unused*";
                // The same function that gave the answer with 0, now with only the unused values
                // changed; the three checks below run in order and stop at the first difference.
                const Observed seen = probe.run(call, unused);
                std::string difference = answerDifference(seen, clean);
                if (difference.empty() && !poisoned.change().empty())
                    difference = "it wrote into the host memory " + named +
                                 " points at (32 bytes into it): " + poisoned.change();
                // Catches what the answer itself cannot show, such as a call without a result that
                // changed what the module keeps. It is asked only when nothing else differed, as
                // one difference is enough to report.
                if (difference.empty()) {
                    const TitleAnswer title = askTitle(context, language);
                    // The text alone would not do: a GetCompo that raises may still have written
                    // the same title.
                    if (outcomeKey(title.outcome) != outcomeKey(cleanTitle.outcome) || title.text != cleanTitle.text)
                        difference = "the next " + title.call + " wrote " + shortQuoted(title.text) +
                                     (title.outcome.raised() ? " and " + title.outcome.describe() : "") +
                                     ", after the call with 0 " + shortQuoted(cleanTitle.text);
                }
                if (!difference.empty()) {
                    // Done for every kind of difference: when the answer already differed, the
                    // memory was not looked at and may have been changed as well.
                    poisoned.refill();
                    context.fail(call, difference, wanted);
                    break;  // the next values of this argument would say the same
                }
            }
        }
    }
}

// The texts repeat by hand what the code does: the values listed are those of unusedValues, and
// the exports those required in checkUnreadArguments apart from SupImage. A change to either list
// belongs here too.
constexpr Rule UnreadRule = {
    .id = "arguments.unread",
    .level = MUST,
    .contract = "Ferolinde.h: Arguments named unused* are ignored but keep their positions",
    .summary =
        "every unused argument, given 1, -1, 0x8000..., full 64-bit values, language ids, sizes, indices and "
        "pointers to poisoned or fenced host memory, leaves every answer as with 0",
    .run = checkUnreadArguments,
    .does =
        "For each export with arguments named unused* (PElectro, RInCompo, CalCompo, ChangeCompo, CtlValCompo, "
        "GetCompo in English and another language, PrintCompo for each line and past them, MakeCompo, "
        "InitParCompo, ImagCompo), calls it with one unused argument at a time set to each of 1, -1, "
        "0x8000000000000000, 0x80000000, 0x8000, 0xFFFF, a full 64-bit value, the language ids 9 and 12 and one "
        "with a title of its own, 2, 64, a pointer to 64 bytes of 0x5A and a pointer to a fence page (then every "
        "unused argument of the call at once with each value), and compares "
        "the result, every text buffer, record, array and out value, the bitmap's size and pixels, and the title "
        "the next GetCompo gives, byte for byte with the call where it is 0.",
    .failure =
        "FAILED naming the call with the unused argument's value and the first part of the answer that differs "
        "from the answer with 0; a touch of the fenced memory is FAILED at the fence.",
    .fixes =
        "An unused argument read for a language, a size, an index or a flag, or dereferenced: declare it, keep "
        "its position and never read it.",
};

namespace {

// A further rule of this family takes effect by being added here, as the family below spans the
// whole array.
const Rule Rows[] = {
    UnreadRule,
};

}  // namespace

// Built from the two ends of Rows, which has static storage, so they stay valid for the whole run
// of the program.
const RuleFamily UnreadArgumentRules = {std::begin(Rows), std::end(Rows)};
