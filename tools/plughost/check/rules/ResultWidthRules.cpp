// The arguments family, its results: each read in its declared width, as
// a host reads it, whatever the component left above it.
#include <array>
#include <climits>
#include <cstring>
#include <functional>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"

// Makes each Boolean-returning call in a table through the plugin's exports and tests the low byte
// of its answer. PrintCompo is then called once more past its last line, this time for the Boolean
// it writes through a pointer. Three integer results are only noted, not judged. The count from
// printLineCount decides how many PrintCompo rows the table gets, and the calls share one set of
// buffers, so what an earlier call wrote is still there for the next.
static void checkResultWidths(RuleContext& context)
{
    if (!context.require({"CalCompo", "ChangeCompo", "MakeCompo", "InitParCompo", "PrintCompo", "GetTypOp", "RInCompo",
                          "MemDonDll"}))
        return;
    const TFerolindeExports& e = context.plugin();
    struct BooleanResult {
        std::string call;
        int expected;  // 0 or 1; -1: either, but nothing else
        // Returns uint8_t, so bits above the low byte are dropped before the test sees the answer.
        std::function<uint8_t()> make;
    };
    HostArray<TCompo> components(1);
    HostArray<TParCompo> parameters(1);
    uint16_t parameterIndex = 0, counter = 0;
    // Sized in bytes, while PrintCompo is told LargeTextUnits, a count of wide characters.
    FencedBuffer buffer(LargeTextUnits * sizeof(wchar_t)), first(8), second(8), end(1);
    const int32_t lines = printLineCount(context);
    auto print = [&](int32_t line) {
        // The line is captured by copy because the parameter is gone once print returns; the
        // buffers are captured by reference and must outlive the stored calls.
        return [&, line] {
            return e.PrintCompo(0, buffer.as<wchar_t>(), LargeTextUnits, line, EnglishLanguage, 0, first.as<int64_t>(),
                                second.as<double>(), end.as<uint8_t>());
        };
    };
    std::vector<BooleanResult> results = {
        {calCompoCall(), -1, [&] { return e.CalCompo(0, 0, 0, 0); }},
        {changeCompoCall(), -1, [&] { return e.ChangeCompo(0, 0, 0, 0, 0, 0, EnglishLanguage); }},
        {makeCompoCall(), 1, [&] { return e.MakeCompo(0, 0, &components.variable, 0, 0, 0, EnglishLanguage); }},
        {initParCompoCall(), 1,
         [&] {
             return e.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                                   nullptr);
         }},
    };
    // Runs up to and including the index after the last line: with 3 lines it adds indices 0 to 3,
    // all expected false. A negative count adds none.
    for (int32_t line = 0; line <= lines; ++line)
        results.push_back({printCompoCall({.line = line}), 0, print(line)});
    for (const BooleanResult& each : results) {
        // Neither 0 nor 1, so a result left unassigned can't pass as a Boolean.
        uint8_t result = 0xEE;
        const CallOutcome outcome = context.call(each.call, [&] { result = each.make(); });
        const std::string wanted = each.expected < 0    ? "a Boolean: 0 or 1 in the low byte"
                                   : each.expected == 1 ? "true, 1 in the low byte"
                                                        : "false, 0 in the low byte";
        // A raise is tested first, since result then still holds 0xEE. A required true must be
        // exactly 1: 0xFF fails although it is nonzero.
        if (outcome.raised())
            context.fail(each.call, outcome.describe(), wanted);
        else if (each.expected < 0 ? result > 1 : result != each.expected)
            context.fail(each.call, "the result's low byte is " + hex(result, 2), wanted);
    }
    // An out-Boolean the component writes: true is 1 there too.
    if (lines >= 0) {
        // Reset because the loop's last call used the same marker at the same index.
        end.data()[0] = 0xEE;
        const std::string call = printCompoCall({.line = lines}) + ", past the last line";
        const auto pastTheLast = print(lines);
        const CallOutcome outcome = context.call(call, [&] { pastTheLast(); });
        if (!outcome.raised() && end.data()[0] != 1)
            context.fail(call, "the end marker is " + hex(end.data()[0], 2), "true, 1");
    }

    uint16_t type = 0;
    int32_t registered = 0, memory = 0;
    context.call(getTypOpCall(), [&] { type = e.GetTypOp(); });
    context.call(rInCompoCall(), [&] { registered = e.RInCompo(0, 0, 0, 0); });
    context.call(memDonDllCall(), [&] { memory = e.MemDonDll(); });
    context.note("GetTypOp " + std::to_string(type) + " (16 bits), RInCompo " + std::to_string(registered) +
                 ", MemDonDll " + std::to_string(memory) + " (32 bits)");
}

constexpr Rule ResultsRule = {
    .id = "arguments.results",
    .level = MUST,
    .contract = "Ferolinde.h: a true result is 1",
    .summary = "results in their declared width; Boolean results are 0 or 1, true is 1",
    .run = checkResultWidths,
    .does = "Calls every export with a result and reads the whole result register.",
    .failure = "FAILED naming the call and the result's upper bits, or a true that is not 1.",
    .fixes =
        "A result of another width, or a C++ bool widened with junk: return the declared type, true "
        "as 1.",
};

namespace {

const Rule Rows[] = {
    ResultsRule,
};

}  // namespace

// The extern declaration in RuleFamily.h gives this const external linkage; without that include
// it would be local to this file.
const RuleFamily ResultWidthRules = {std::begin(Rows), std::end(Rows)};
