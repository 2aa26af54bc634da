// The arguments family: narrow arguments with junk above them, and Booleans
// of any non-zero value. Unused arguments that change nothing, and results
// read in their declared widths, have files of their own
// (UnreadArgumentRules.cpp, ResultWidthRules.cpp).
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

// One call, or a fixed group of calls, that can be made again with other junk. checkUpperBits runs
// it with 0 first and compares the later runs with that one, so `run` must set up fresh memory
// each time and return its parts in the same order.
struct Probe {
    // The call as a failure names it; the junk of the run is added by checkUpperBits.
    std::string call;
    std::function<Observed(uint64_t junk)> run;  // junk 0: clean upper bits
    // Empty: each UpperBitJunk goes above every narrow argument. Else the
    // call carries junk of its own, as `call` shows it, and run(1) passes
    // it; this says so in the messages.
    std::string ownJunk = "";
};

// A 16-bit value in host memory with two bytes on either side of it, those
// holding junk (or zeros, for the clean call), the fence after them.
class WordWithNeighbours {
public:
    // The six bytes are two of junk, the value, then two more of junk. On little-endian x64, junk
    // ending in 0xDDCCBBAA puts AA BB before the value and CC DD after it, so a 32-bit read of the
    // value picks up CC DD as its upper half.
    WordWithNeighbours(uint16_t value, uint64_t junk) : memory_(6, 0)
    {
        std::memcpy(memory_.data(), &junk, 2);
        std::memcpy(memory_.data() + 2, &value, 2);
        std::memcpy(memory_.data() + 4, reinterpret_cast<const uint8_t*>(&junk) + 2, 2);
        // A copy of both neighbours as they were put there, for neighboursKept to compare with
        // after the call.
        std::memcpy(neighbours_, memory_.data(), 2);
        std::memcpy(neighbours_ + 2, memory_.data() + 4, 2);
    }
    // Points into this object's memory, so the object must live until the call has returned.
    uint16_t* word() const { return reinterpret_cast<uint16_t*>(memory_.data() + 2); }
    std::vector<uint8_t> value() const { return {memory_.data()[2], memory_.data()[3]}; }
    // The neighbours hold other junk in each run, so they cannot be compared with the clean call's
    // as the parts are. They are compared with their own first state instead.
    bool neighboursKept() const
    {
        return std::memcmp(neighbours_, memory_.data(), 2) == 0 &&
               std::memcmp(neighbours_ + 2, memory_.data() + 4, 2) == 0;
    }

private:
    FencedBuffer memory_;
    uint8_t neighbours_[4];
};

// PrintCompo with these arguments into a destination of `units` code units
// of 0xCC, values of 0xAB and an end marker of `endFill`, each fenced.
Observed printInto(RuleContext& context, const WideExports& wide, const std::string& announced, size_t units,
                   uint64_t unused, uint64_t size, uint64_t line, uint64_t language, uint8_t endFill)
{
    // Everything the call may write to is new for each run and filled alike, so that a byte which
    // differs between two runs comes from the call.
    FencedBuffer buffer(units * sizeof(wchar_t)), first(8, 0xAB), second(8, 0xAB), end(1, endFill);
    // A start value that tells a result never given from a 0 or 1.
    uint8_t result = 0xEE;
    Observed seen;
    seen.outcome = context.call(announced, [&] {
        result =
            wide.PrintCompo(static_cast<int64_t>(unused), buffer.as<wchar_t>(), size, line, language,
                            static_cast<int64_t>(unused), first.as<int64_t>(), second.as<double>(), end.as<uint8_t>());
    });
    // checkUpperBits compares the parts by their position, so both runs must list them in this
    // order and with the same sizes. After a raise the result is set to 0xEE, as no value was
    // returned.
    seen.parts = {{"destination", bytesOf(buffer)},
                  {"first value", bytesOf(first)},
                  {"second value", bytesOf(second)},
                  {"end marker", bytesOf(end)},
                  {"result", {seen.outcome.raised() ? uint8_t{0xEE} : result}}};
    return seen;
}

// GetCompo and PrintCompo with junk above their narrow arguments.
void addTextProbes(std::vector<Probe>& probes, RuleContext& context, const WideExports& wide, uint16_t language)
{
    struct TitleRow {
        int32_t size;
        uint16_t language;
    };
    // The sizes go from the whole buffer through 5, 1 and 0 to negative ones. The buffer keeps its
    // 64 units throughout, so a size misread because of junk shows in the destination or in the
    // outcome.
    for (const TitleRow row :
         {TitleRow{64, language}, TitleRow{64, EnglishLanguage}, TitleRow{5, language}, TitleRow{1, EnglishLanguage},
          TitleRow{0, EnglishLanguage}, TitleRow{-1, language}, TitleRow{INT32_MIN, EnglishLanguage}}) {
        // The row is captured by value because the loop's variable is gone when the probe runs.
        // The context and the exports are captured by reference and must outlive the probes.
        probes.push_back({getCompoCall({.buffer = 64, .size = row.size, .language = row.language}),
                          [&context, &wide, row](uint64_t junk) {
                              FencedBuffer buffer(64 * sizeof(wchar_t));
                              Observed seen;
                              // The declared bits of each argument stay the same and only those
                              // above them change. A size of -1 stays 0xFFFFFFFF in the lower
                              // half, whatever lies above it.
                              seen.outcome = context.call("GetCompo, junk " + hex(junk), [&] {
                                  wide.GetCompo(buffer.as<wchar_t>(), junk32(junk, row.size),
                                                junk16(junk, row.language), junk16(junk, 0));
                              });
                              seen.parts = {{"destination", bytesOf(buffer)}};
                              return seen;
                          }});
    }

    struct LineRow {
        int32_t size, line;
        uint16_t language;
    };
    // Beside ordinary lines these take both ends of the 32-bit range and -1, where it matters
    // whether a line is read as 32 bits with a sign or as a wider number.
    for (const LineRow row : {LineRow{64, 0, language}, LineRow{64, 1, EnglishLanguage}, LineRow{5, 0, language},
                              LineRow{64, 2, EnglishLanguage}, LineRow{64, INT32_MAX, EnglishLanguage},
                              LineRow{64, -1, EnglishLanguage}, LineRow{64, INT32_MIN, EnglishLanguage},
                              LineRow{0, 0, EnglishLanguage}, LineRow{INT32_MIN, 1, EnglishLanguage}}) {
        probes.push_back({printCompoCall({.buffer = 64, .size = row.size, .line = row.line, .language = row.language}),
                          [&context, &wide, row](uint64_t junk) {
                              // The junk also fills the two unused arguments whole, so this probe
                              // notices a component that reads those as well.
                              return printInto(context, wide, "PrintCompo, junk " + hex(junk), 64, junk,
                                               junk32(junk, row.size), junk32(junk, row.line),
                                               junk16(junk, row.language), 0xAB);
                          }});
    }
    // Junk of its own above each narrow argument, or above one alone, as a
    // host compiled elsewhere may leave it; the unused arguments hold junk
    // in the clean call too.
    struct OwnLineRow {
        uint64_t size, line, language;
        size_t units;
    };
    // The same value goes into the clean call and the other, so it cannot be what makes them
    // differ.
    constexpr uint64_t Unused = 0x5A5A5A5A5A5A5A5A;
    for (const OwnLineRow row :
         {OwnLineRow{0xA5A5A5A5000000C8, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFF000C, 200},
          OwnLineRow{0x00000001000000C8, 0x7FFFFFFF00000001, 0x1234567800090009, 200},
          OwnLineRow{0xFFFFFFFF000000C8, 0xFFFFFFFF00000002, 0x0000000100000009, 64},
          OwnLineRow{0x00000000000000C8, 0x00000001FFFFFFFF, 9, 64}, OwnLineRow{0x0000000100000000, 0, 9, 64}}) {
        probes.push_back({printCompoCall({.unused1 = hex(Unused),
                                          .buffer = row.units,
                                          .size = hex(row.size),
                                          .line = hex(row.line),
                                          .language = hex(row.language),
                                          .unused6 = hex(Unused),
                                          .outputs = "..., end marker of 0xFF"}),
                          [&context, &wide, row](uint64_t junk) {
                              // Here the junk argument is only a switch. With 1 the value goes
                              // through as the row has it; with 0 the bits above its width are
                              // cleared, so 0xA5A5A5A5000000C8 becomes 0xC8 for the clean call.
                              const auto passed = [junk](uint64_t value, unsigned bits) {
                                  return junk != 0 ? value : withJunkAbove(0, bits, value);
                              };
                              return printInto(context, wide,
                                               junk != 0 ? "PrintCompo, junk of its own" : "PrintCompo, no junk",
                                               row.units, Unused, passed(row.size, 32), passed(row.line, 32),
                                               passed(row.language, 16), 0xFF);
                          },
                          "each argument's upper bits as shown"});
    }
}

// Identity with junk above each maximum.
void addIdentityProbes(std::vector<Probe>& probes, RuleContext& context, const WideExports& wide)
{
    // The same maximum for each buffer, then maxima that differ from buffer
    // to buffer, the last with junk in bits 8 to 31.
    using Maxima = std::array<int32_t, IdentityStringCount>;
    // Lists one element per buffer, so it must be changed together with IdentityStringCount.
    const auto each = [](int32_t maximum) { return Maxima{maximum, maximum, maximum, maximum, maximum}; };
    // The casts are needed for constants above INT32_MAX, which a braced list does not turn into
    // int32_t by itself; 0x12345600 fits and has none.
    for (const Maxima& maxima : {each(255), each(3), each(256), each(0x103), each(-1), each(0),
                                 Maxima{3, 255, 255, 255, 255}, Maxima{19, 3, 5, 17, 9}, Maxima{18, 2, 4, 16, 8},
                                 Maxima{static_cast<int32_t>(0xABCDEF03), 0x12345600, static_cast<int32_t>(0xFFFFFF05),
                                        -1, static_cast<int32_t>(0x80000108)}}) {
        std::string shown = "each maximum " + hex(static_cast<uint32_t>(maxima[0]));
        // Maxima that are all equal are named once in the message; otherwise they are listed in
        // the order of the buffers.
        if (maxima != each(maxima[0])) {
            shown = "maxima";
            for (size_t i = 0; i < maxima.size(); ++i)
                shown += (i == 0 ? " " : ", ") + hex(static_cast<uint32_t>(maxima[i]));
        }
        probes.push_back({identityCall({.maxima = shown}), [&context, &wide, maxima](uint64_t junk) {
                              // Each buffer has 256 bytes whatever maximum is passed with it, so a
                              // maximum misread because of junk shows as other bytes in the
                              // buffer.
                              FencedBuffer a(256), b(256), c(256), d(256), f(256);
                              uint64_t m[IdentityStringCount];
                              // Each maximum gets its junk on its own, above its 32 bits, so the
                              // values listed in the message are still the ones passed.
                              for (size_t i = 0; i < maxima.size(); ++i)
                                  m[i] = junk32(junk, maxima[i]);
                              Observed seen;
                              seen.outcome = context.call("Identity, junk " + hex(junk), [&] {
                                  wide.Identity(a.data(), m[0], b.data(), m[1], c.data(), m[2], d.data(), m[3],
                                                f.data(), m[4]);
                              });
                              // The names follow the order of the arguments and end up in the
                              // failure's text, as in "the author buffer's ...".
                              seen.parts = {{"description buffer", bytesOf(a)},
                                            {"author buffer", bytesOf(b)},
                                            {"version buffer", bytesOf(c)},
                                            {"web site buffer", bytesOf(d)},
                                            {"file name buffer", bytesOf(f)}};
                              return seen;
                          }});
    }
}

// MakeCompo and InitParCompo with junk above their indices and beside the
// 16-bit values they are given by address.
void addRecordProbes(std::vector<Probe>& probes, RuleContext& context, const WideExports& wide, uint16_t language)
{
    // The array has two elements: 0 and 1 lie inside it, 2 is just past its end, and 65535 has all
    // 16 bits set, which a signed or a wider read would take for another number.
    for (const uint16_t index : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{65535}}) {
        probes.push_back({makeCompoCall({.index = index, .components = "array of 2", .language = language}),
                          [&context, &wide, index, language](uint64_t junk) {
                              HostArray<TCompo> components(2);
                              uint8_t result = 0xEE;
                              // Arguments that are not narrow get the junk as a whole, and 0 in
                              // the clean call.
                              const auto any = static_cast<int64_t>(junk);
                              Observed seen;
                              seen.outcome = context.call("MakeCompo, junk " + hex(junk), [&] {
                                  result = wide.MakeCompo(any, junk16(junk, index), &components.variable, any, any, any,
                                                          junk16(junk, language));
                              });
                              // The snapshot of the array is taken after the call, so writes to
                              // either element count, not only those to the one indexed.
                              seen.parts = {{"component array", components.snapshot()},
                                            {"result", {seen.outcome.raised() ? uint8_t{0xEE} : result}}};
                              return seen;
                          }});
    }

    struct RecordRow {
        uint16_t index, parameterIndex, counter;
    };
    // The rows take both indices at the last element, a counter with all its bits set, then a
    // parameter index and a component index past the end of their arrays.
    for (const RecordRow row :
         {RecordRow{1, 1, 7}, RecordRow{0, 0, 0xFFFF}, RecordRow{1, 2, 7}, RecordRow{0xFFFF, 0, 7}}) {
        probes.push_back({initParCompoCall({.index = row.index,
                                            .parameterIndex = row.parameterIndex,
                                            .arrays = "arrays of 2",
                                            .counter = row.counter,
                                            .values = "Double array of 3"}) +
                              ", each 16-bit value by address with junk beside it",
                          [&context, &wide, row](uint64_t junk) {
                              // The arrays get different fills, and each run makes them anew, so
                              // nothing written by an earlier run is compared.
                              HostArray<TCompo> components(2);
                              HostArray<TParCompo> parameters(2, 0xCD);
                              HostArray<double> values(3, 0x5A, 2);
                              // The same junk lies above the index in its register and beside
                              // these two values in memory, so one run tests both ways of reading
                              // too wide.
                              WordWithNeighbours parameterIndex(row.parameterIndex, junk), counter(row.counter, junk);
                              uint8_t result = 0xEE;
                              const auto any = static_cast<int64_t>(junk);
                              Observed seen;
                              seen.outcome = context.call("InitParCompo, junk " + hex(junk), [&] {
                                  result = wide.InitParCompo(any, junk16(junk, row.index), parameterIndex.word(),
                                                             &components.variable, &parameters.variable, any,
                                                             counter.word(), any, any, values.variable);
                              });
                              // Only the two bytes of each value are compared as parts, for the
                              // bytes beside them differ between runs by design.
                              seen.parts = {{"component array", components.snapshot()},
                                            {"parameter array", parameters.snapshot()},
                                            {"Double array", values.snapshot()},
                                            {"parameter index", parameterIndex.value()},
                                            {"counter", counter.value()},
                                            {"result", {seen.outcome.raised() ? uint8_t{0xEE} : result}}};
                              // Tells of one neighbour only, the parameter index's first;
                              // checkUpperBits reads this when the outcome and the parts agree.
                              if (!parameterIndex.neighboursKept())
                                  seen.besideChanged = "a byte beside the 16-bit parameter index changed";
                              else if (!counter.neighboursKept())
                                  seen.besideChanged = "a byte beside the 16-bit counter changed";
                              return seen;
                          }});
    }
}

// The fixed answers, and ImagCompo's bitmap.
void addOtherProbes(std::vector<Probe>& probes, RuleContext& context, const WideExports& wide, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    // One probe for several exports, as their answers are small and need no buffers. The parts
    // carry the export's name, so a failure still tells which answer changed.
    probes.push_back({"the fixed answers: " + getTypOpCall() + ", " + rInCompoCall() + ", " + memDonDllCall() + ", " +
                          calCompoCall() + ", " + changeCompoCall({.unused2 = 1, .unused3 = 2, .language = language}) +
                          ", " + ctlValCompoCall({.unused2 = -1, .unused3 = 1, .language = language}) + ", " +
                          pElectroCall({.language = language}),
                      [&context, &wide, language](uint64_t junk) {
                          const auto any = static_cast<int64_t>(junk);
                          // These start at zero in each run, so an export that was not reached
                          // because an earlier one raised leaves the same value each time.
                          uint16_t type = 0;
                          int32_t registered = 0, memory = 0;
                          uint8_t calculated = 0, changed = 0;
                          Observed seen;
                          seen.outcome = context.call("the fixed answers, junk " + hex(junk), [&] {
                              type = wide.GetTypOp();
                              registered = wide.RInCompo(any, any, any, any);
                              memory = wide.MemDonDll();
                              calculated = wide.CalCompo(junk16(junk, 0), any, any, junk16(junk, 0));
                              changed = wide.ChangeCompo(any, junk16(junk, 1), junk16(junk, 2), any, any, any,
                                                         junk16(junk, language));
                              // This call and the next give nothing back that is compared: they
                              // count only through the outcome, when junk makes them raise.
                              wide.CtlValCompo(any, junk32(junk, -1), junk32(junk, 1), junk16(junk, language));
                              wide.PElectro(nullptr, any, junk16(junk, language), any);
                          });
                          seen.parts = {{"GetTypOp", bytesOf(&type)},
                                        {"RInCompo", bytesOf(&registered)},
                                        {"MemDonDll", bytesOf(&memory)},
                                        {"CalCompo", {calculated}},
                                        {"ChangeCompo", {changed}}};
                          return seen;
                      }});

    // The bitmap is judged by its type and size, not by its handle, which may differ from call to
    // call without any fault of the component.
    probes.push_back({imagCompoCall() + ", then SupImage", [&context, &wide, &e](uint64_t junk) {
                          HBITMAP bitmap = nullptr;
                          Observed seen;
                          seen.outcome = context.call("ImagCompo, junk " + hex(junk), [&] {
                              wide.ImagCompo(junk32(junk, 0), &bitmap, junk16(junk, 0));
                          });
                          // The facts must be read before SupImage, which is given the bitmap's
                          // address and may end its use.
                          const BitmapFacts facts = bitmapFacts(bitmap);
                          seen.parts = {{"bitmap", {facts.objectType == OBJ_BITMAP}},
                                        {"bitmap width", bytesOf(&facts.width)},
                                        {"bitmap height", bytesOf(&facts.height)}};
                          // The outcome of this call is not put into `seen`, so the comparison is
                          // about ImagCompo alone.
                          context.call(supImageCall(), [&] { e.SupImage(&bitmap); });
                          return seen;
                      }});
}

// The order here is the order in which failures are reported. The probes hold references to the
// context and the exports, so the list must not outlive either.
std::vector<Probe> upperBitProbes(RuleContext& context, const WideExports& wide, uint16_t language)
{
    std::vector<Probe> probes;
    addTextProbes(probes, context, wide, language);
    addIdentityProbes(probes, context, wide);
    addRecordProbes(probes, context, wide, language);
    addOtherProbes(probes, context, wide, language);
    return probes;
}

}  // namespace

// Needs no knowledge of the right answers: each probe's clean call is the measure for its own
// calls with junk. A component that gives a wrong answer, but the same one each time, passes here.
static void checkUpperBits(RuleContext& context)
{
    // The list names each export the probes call, SupImage among them for the bitmap of ImagCompo.
    // A probe for another export needs its name here too.
    if (!context.require({"GetCompo", "PrintCompo", "Identity", "MakeCompo", "InitParCompo", "GetTypOp", "RInCompo",
                          "MemDonDll", "CalCompo", "ChangeCompo", "CtlValCompo", "PElectro", "ImagCompo", "SupImage"}))
        return;
    const WideExports wide(context.plugin());
    // A language whose title shows when the component read more than 16 bits.
    const uint16_t language = telltaleLanguage(context);
    for (const Probe& probe : upperBitProbes(context, wide, language)) {
        // Made once for each probe and kept for all its junk values, before the first of them.
        const Observed clean = probe.run(0);
        // A probe with junk of its own is run once, with 1 as the switch described at Probe; the
        // others run once for each value of UpperBitJunk.
        const std::vector<uint64_t> junks =
            probe.ownJunk.empty() ? std::vector<uint64_t>(std::begin(UpperBitJunk), std::end(UpperBitJunk))
                                  : std::vector<uint64_t>{1};
        for (const uint64_t junk : junks) {
            const Observed seen = probe.run(junk);
            const std::string call = probe.ownJunk.empty()
                                         ? probe.call + ", junk " + hex(junk, 16) + " above every narrow argument"
                                         : probe.call + ", " + probe.ownJunk;
            // The outcome is compared before the memory, since a call that raised may have stopped
            // halfway and its bytes would say less. The break limits a probe to one failure; the
            // next probe still runs.
            if (outcomeKey(seen.outcome) != outcomeKey(clean.outcome)) {
                context.fail(call, seen.outcome.describe(), "as with clean upper bits: " + clean.outcome.describe());
                break;
            }
            std::string difference;
            // Ends at the first part that differs. The length compared is the clean part's, so
            // both runs must give parts of equal size, as they do when the same function made
            // them.
            for (size_t i = 0; i < seen.parts.size() && difference.empty(); ++i) {
                const std::string byte = firstDifference(seen.parts[i].second.data(), clean.parts[i].second);
                if (!byte.empty())
                    difference = "the " + seen.parts[i].first + "'s " + byte;
            }
            // The bytes beside the 16-bit values are reported only when the answers themselves
            // agree, as a changed answer tells more.
            if (difference.empty())
                difference = seen.besideChanged;
            if (!difference.empty()) {
                context.fail(call, difference + " (the expected byte is the clean call's)",
                             "the same answer and host memory as with clean upper bits");
                break;
            }
        }
    }
}

// The output reads this too: the JSON document gives the id, the contract as "source" and the
// summary as "line", so a change of wording shows there.
constexpr Rule UpperBitsRule = {
    .id = "arguments.upper-bits",
    .level = MUST,
    .contract = "FerolindeExports.h: The exports with their exact argument lists",
    .summary =
        "junk in the upper bits of narrow arguments, and beside 16-bit values passed by address, changes nothing",
    .run = checkUpperBits,
    .does =
        "Calls every export with junk in the upper bits of each narrow argument register and in the "
        "bytes beside 16-bit values passed by address, and compares the answers with clean calls.",
    .failure = "FAILED naming the call with the junk it carried and how its answer differed.",
    .fixes =
        "Reading a whole register or a 32-bit word where the contract passes 8 or 16 bits: declare "
        "each parameter with its exact width.",
};

// Two checks in one: Booleans passed to DonneCompo, judged by the record it writes, and the
// Boolean that PrintCompo writes, judged by the bytes around it.
static void checkBooleanArguments(RuleContext& context)
{
    if (!context.require({"DonneCompo", "PointCompo", "SupImage", "PrintCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WideExports wide(e);
    constexpr uint8_t Fill = 0xCD;

    // What "true" must write: the geometry as PointCompo writes it.
    FencedBuffer geometry(sizeof(TCompo), Fill);
    // PointCompo gets a record with the same fill as DonneCompo's below. Bytes that neither writes
    // are then 0xCD in both, and the records can be compared whole.
    context.call(pointCompoCall("record of 0xCD"), [&] { e.PointCompo(geometry.as<TCompo>()); });
    const std::vector<uint8_t> withGeometry = bytesOf(geometry);
    const std::vector<uint8_t> untouched(sizeof(TCompo), Fill);

    // Each value catches another way of testing: 2 fails a comparison with 1, 0x80 has only the
    // top bit set, and 0xFF has all of them. 0 is the one that must count as false.
    for (const uint8_t low : {uint8_t{1}, uint8_t{2}, uint8_t{0x80}, uint8_t{0xFF}, uint8_t{0}}) {
        // With junk of 0 the byte stands alone. Five low bytes by five values of junk make 25
        // calls.
        for (const uint64_t junk : {uint64_t{0}, UpperBitJunk[0], UpperBitJunk[1], UpperBitJunk[2], UpperBitJunk[3]}) {
            // Low byte 0 under junk is the telling case: the register as a whole is not zero, so a
            // component that tests more than the byte takes it for true and writes the record.
            const uint64_t argument = withJunkAbove(junk, 8, low);
            FencedBuffer record(sizeof(TCompo), Fill);
            HBITMAP bitmap = nullptr;
            const std::string call =
                donneCompoCall({.record = "record of 0xCD", .writeGeometry = "writeGeometry " + hex(argument, 16)});
            const CallOutcome outcome =
                context.call(call, [&] { wide.DonneCompo(&bitmap, record.as<TCompo>(), argument); });
            const bool isTrue = low != 0;
            const std::string wanted =
                isTrue ? "low byte " + hex(low, 2) + " counts as true: the geometry as PointCompo writes it"
                       : "low byte 0 counts as false: the record untouched";
            if (outcome.raised()) {
                context.fail(call, outcome.describe(), wanted);
            } else {
                // True is compared with PointCompo's record and false with the bare fill, so a
                // false that writes even one other byte is noticed.
                const std::string difference = firstDifference(record.data(), isTrue ? withGeometry : untouched);
                if (!difference.empty())
                    context.fail(call, "the record's " + difference, wanted);
            }
            // Done after a raise as well, since the bitmap may have been made before it. The next
            // turn starts with a null handle of its own.
            context.call(supImageCall(), [&] { e.SupImage(&bitmap); });
        }
    }

    // PrintCompo's end marker is one byte: the bytes on either side of it
    // stay as the host put them, for a delivered line and past the last.
    const int32_t lines = printLineCount(context);
    // Without a line count there is no telling where the last line is, so the rest of the check is
    // left out.
    if (lines < 0)
        return;
    constexpr size_t Beside = 7;
    // For 3 lines these are 0, 2, 3 and 4: the first, the last and two past the end. For none,
    // lines - 1 is -1, which is skipped below.
    for (const int32_t line : {0, lines - 1, lines, lines + 1}) {
        if (line < 0)
            continue;
        FencedBuffer buffer(LargeTextUnits * sizeof(wchar_t)), first(8), second(8);
        // Fifteen bytes with the marker at index 7. A 32-bit write there would change indices 7 to
        // 10, and a 64-bit one 7 to 14, both inside the buffer, where the comparison finds them.
        FencedBuffer marker(2 * Beside + 1, 0x5A);
        const std::string call =
            printCompoCall({.line = line, .outputs = "..., end marker with 7 bytes of 0x5A on either side"});
        const CallOutcome outcome = context.call(call, [&] {
            // Called through the declared types, not the wide ones: the arguments are clean here,
            // and only what is written counts.
            e.PrintCompo(0, buffer.as<wchar_t>(), LargeTextUnits, line, EnglishLanguage, 0, first.as<int64_t>(),
                         second.as<double>(), marker.data() + Beside);
        });
        if (outcome.raised()) {
            context.fail(call, outcome.describe(), line < lines ? "the line" : "the end marker");
            continue;
        }
        std::vector<uint8_t> expected(marker.size(), 0x5A);
        // Copying the marker's own byte into what is expected makes that byte agree, so a
        // difference can only lie in the seven on either side.
        expected[Beside] = marker.data()[Beside];  // its value is judged by arguments.results and text.print-end
        const std::string difference = firstDifference(marker.data(), expected, Beside);
        if (!difference.empty())
            context.fail(call, "beside the end marker, " + difference, "one byte written: the end marker's own");
    }
}

// The run member ties the texts to checkBooleanArguments; when a Boolean is added to that check,
// the texts here have to follow.
constexpr Rule BooleansRule = {
    .id = "arguments.booleans",
    .level = MUST,
    .contract = "Ferolinde.h: a Boolean is one byte: any non-zero argument counts as true",
    .summary = "every non-zero Boolean byte counts as true; an out-Boolean is one byte",
    .run = checkBooleanArguments,
    .does =
        "Passes every non-zero byte as a Boolean argument and reads each out-Boolean with fenced "
        "bytes around it.",
    .failure =
        "FAILED naming the call and the Boolean value that was not taken as true, or the byte written "
        "beside an out-Boolean.",
    .fixes = "Comparing a Boolean with 1, or writing a 32-bit bool: test for non-zero, write one byte.",
};

// Results are read through the declared types, so only AL, AX or EAX is
// read: on x64 the bits of RAX above a result's declared width are not the

namespace {

// A rule belongs to the family only through its row here: a Rule defined above but not listed is
// not part of it.
const Rule Rows[] = {
    UpperBitsRule,
    BooleansRule,
};

}  // namespace

// Takes its bounds from the array itself, so a new row needs no count to be changed.
const RuleFamily ArgumentRules = {std::begin(Rows), std::end(Rows)};
