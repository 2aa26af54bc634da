// The records family, its counts: arrays whose counts a host may hold,
// taken whole as signed 64-bit values; calls that must fail, and what they
// leave; the counter and the Double array's reference count.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include "AccessTraps.h"
#include "RuleContext.h"
#include "HostBuffers.h"
#include "RuleFamily.h"
#include "WriteModel.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/CallThreads.h"
#include "kit/Errors.h"
#include "kit/WatchedMemory.h"

namespace {

// A host array whose header holds `count`, whatever its width, with element
// `index` committed and poisoned, and nothing else but the header: what a
// call may reach of it.
template <typename Element> class CountedArray : public SparseHostArray<Element> {
public:
    // The base class is built first, with the pattern's first byte as its fill; then the body
    // commits one element, poisons it, forges the count and takes the snapshot. The header may
    // claim far more elements than have memory behind them, so a call that strays to an
    // uncommitted element faults instead of passing unnoticed.
    CountedArray(int64_t count, uint16_t index, int poison)
        : SparseHostArray<Element>(poisonByte(poison, 0)), index_(index), poison_(poison)
    {
        // The names of the base class need `this->` here and below: the base depends on the
        // template parameter, so the compiler does not look into it for a bare name.
        poisonBytes(this->commit(index), sizeof(Element), poison);
        // The header lies directly before the first element, so stepping back by its size reaches
        // the count. All 64 bits are replaced, which lets a test claim 0x100000001 elements
        // without allocating them.
        reinterpret_cast<THostArrayHeader*>(this->first() - ArrayHeaderBytes)->count = count;
        // Taken last, so that the poison and the forged count belong to what the host had. A
        // snapshot taken any earlier would make the constructor's own writes look like writes of
        // the call.
        before_ = this->snapshot();
    }
    // Gives the address in live memory, after a call too. For what the element held before the
    // call, use `elementBefore`.
    uint8_t* element() const { return this->first() + index_ * sizeof(Element); }
    // The element as the host filled it.
    std::vector<uint8_t> elementBefore() const
    {
        // The pattern is made afresh from the same number and length the constructor used, not
        // copied from memory. It therefore stays right after a call has overwritten the element,
        // and the checks can build their predictions from it at any time.
        std::vector<uint8_t> bytes(sizeof(Element));
        poisonBytes(bytes.data(), bytes.size(), poison_);
        return bytes;
    }
    // The first committed byte outside the element that changed, or "".
    std::string strayWrite() const
    {
        // The element may rightly have changed, so it is taken out of the comparison: its present
        // bytes are saved, the host's pattern is put back, and then the whole committed memory is
        // compared with the snapshot. Any difference left lies outside the element, for example in
        // the header's count.
        const std::vector<uint8_t> written(element(), element() + sizeof(Element));
        const std::vector<uint8_t> held = elementBefore();
        std::memcpy(element(), held.data(), held.size());
        SparseArrayMemory::Difference difference{};
        std::string stray;
        if (this->firstDifference(before_, difference))
            stray = "it wrote " + placeInArray(difference.offset, sizeof(Element)) + ": " + byteText(difference.now) +
                    ", the host had " + byteText(difference.held);
        // Puts the call's bytes back. The checks compare the element with the write model after
        // this method has run, and without this step they would see the host's pattern and report
        // that the call wrote nothing.
        std::memcpy(element(), written.data(), written.size());
        return stray;
    }

private:
    uint16_t index_;
    int poison_;
    std::vector<uint8_t> before_;
};

// A count for the header and the words for it in messages; the text also says which feature of the
// number matters, which the plain digits would hide.
struct FullCount {
    int64_t count;
    const char* text;
};
// Counts a host may hold, each to be taken whole as a signed 64-bit value.
const FullCount ValidCounts[] = {
    {0x80000001LL, "0x80000001 (above 2^31)"},
    {0x100000001LL, "0x100000001 (1 in its low 32 bits)"},
    {INT64_MAX, "0x7FFFFFFFFFFFFFFF"},
};
// Each of these must fail for every index. Compared unsigned, -1 becomes the largest count and
// lets any index through. The last one, cut to its low 32 bits, reads as 2 and would let index 1
// through, though not index 256.
const FullCount NegativeCounts[] = {
    {-1, "-1"},
    {INT64_MIN, "INT64_MIN"},
    {static_cast<int64_t>(0xFFFFFFFF00000002ULL), "0xFFFFFFFF00000002 (negative, 2 in its low 32 bits)"},
};

}  // namespace

// Runs six counts against two indices, and for each pair makes one MakeCompo call and two
// InitParCompo calls, with the forged count first in the component array and then in the parameter
// array. Each call gets fresh arrays, so no result depends on the call before it. Of several
// things wrong with one call, the first found is reported.
static void checkFullWidthCounts(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    // The expected bytes come from the learned model and not from constants here, so without one
    // there is nothing to compare with and the rule ends early.
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    const int poison = 0;
    const std::string rangeError = errorName(PluginErrorRangeCheck);
    // Joins both tables into one list, so that valid and negative counts go through the same calls
    // and differ in the expectation alone. The reference points into the tables above, which live
    // as long as the program.
    struct Case {
        const FullCount& count;
        bool valid;
    };
    std::vector<Case> cases;
    for (const FullCount& count : ValidCounts)
        cases.push_back({count, true});
    for (const FullCount& count : NegativeCounts)
        cases.push_back({count, false});

    for (const Case& each : cases) {
        const std::string wholeCount = std::string(each.valid ? "count " : "negative count ") + each.count.text;
        const std::string expected =
            each.valid ? std::string(
                             "it returns, and writes the element at the index only: the count is a signed "
                             "64-bit value, taken whole")
                       : rangeError + ", with nothing written: an index is never below a negative count";
        // Index 1 is the telling one for counts cut to 32 bits: 0x100000001 would read as 1 and
        // wrongly refuse it, while 0xFFFFFFFF00000002 would read as 2 and wrongly accept it. Index
        // 256 does not fit in 8 bits; cut to a byte it would become element 0, which lies outside
        // the element the call may write.
        for (const uint16_t index : {uint16_t{1}, uint16_t{256}}) {
            // MakeCompo.
            {
                CountedArray<TCompo> components(each.count.count, index, poison);
                const std::string call = makeCompoCall(
                    {.index = index, .components = "array of TCompo with " + wholeCount + " " + poisonText(poison)});
                const CallOutcome outcome =
                    context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, EnglishLanguage); });
                // For a valid count the model turns the host's pattern into the record the call
                // should leave; for a negative one the pattern itself is the expectation, as
                // nothing may be written.
                const std::vector<uint8_t> written =
                    each.valid ? model.compoAfter(CompoWriter::MakeCompo, components.elementBefore().data())
                               : components.elementBefore();
                // Empty means right so far. A valid count is wrong as soon as the call raises; a
                // negative one is wrong unless the range-check error came, so a plain return and a
                // different error both count.
                std::string wrong = each.valid ? (outcome.raised() ? outcome.describe() : "")
                                               : errorMismatch(outcome, PluginErrorRangeCheck);
                // Reached with text in `wrong` and no error raised, which can happen for negative
                // counts alone: a valid count gets text here only by raising. It adds to the
                // message whether the call that should have failed also wrote the element.
                if (!wrong.empty() && !outcome.raised() &&
                    !WriteModel::compoDifference(components.element(), written, "").empty())
                    wrong += ", and wrote element " + std::to_string(index);
                // Bytes outside the element are judged before the element itself. This order works
                // because `strayWrite` leaves the element as it found it.
                if (wrong.empty())
                    wrong = components.strayWrite();
                if (wrong.empty())
                    wrong =
                        WriteModel::compoDifference(components.element(), written, "element " + std::to_string(index));
                if (!wrong.empty())
                    context.fail(call, wrong, expected);
            }
            // InitParCompo, the count in its component array, then in its parameter array.
            for (const bool inParameters : {false, true}) {
                // The array that does not carry the forged count has a single element, so its
                // index must be 0. With the count in the parameter array, the component index is 0
                // and passes its check, and the call gets as far as the count under test.
                const uint16_t componentIndex = inParameters ? 0 : index;
                // Both counted arrays are built in either round, but the call is handed just one
                // of them; the pointers below pick it and give the other argument an honest array
                // of one.
                CountedArray<TCompo> countedComponents(each.count.count, index, poison);
                CountedArray<TParCompo> countedParameters(each.count.count, index, poison);
                PoisonedArray<TCompo> oneComponent(1, poison);
                PoisonedArray<TParCompo> oneParameter(1, poison);
                TCompo* const* components = inParameters ? &oneComponent.variable : &countedComponents.variable;
                TParCompo* const* parameters = inParameters ? &countedParameters.variable : &oneParameter.variable;
                const uint16_t slot = inParameters ? index : 0;
                // Any start below 65535 would do: the counter must not overflow here, or the call
                // would fail for a reason other than the count.
                const uint16_t counterBefore = 7;
                uint16_t counter = counterBefore;
                // The images before the call are copied now, since the one-element arrays will be
                // overwritten by it. The counted arrays can remake theirs from the pattern.
                const std::vector<uint8_t> componentBefore =
                    inParameters ? bytesOf(&oneComponent[0]) : countedComponents.elementBefore();
                const std::vector<uint8_t> parameterBefore =
                    inParameters ? countedParameters.elementBefore() : bytesOf(&oneParameter[0]);
                const std::string arrays =
                    inParameters
                        ? "array of 1 TCompo, array of TParCompo with " + wholeCount + ", " + poisonText(poison)
                        : "array of TCompo with " + wholeCount + ", array of 1 TParCompo, " + poisonText(poison);
                const std::string call = initParCompoCall(
                    {.index = componentIndex, .parameterIndex = slot, .arrays = arrays, .counter = counterBefore});
                const CallOutcome outcome = context.call(call, [&] {
                    e.InitParCompo(0, componentIndex, &slot, components, parameters, 0, &counter, 0, 0, nullptr);
                });
                // A negative parameter count fails after the component and the counter are written.
                const bool componentWritten = each.valid || inParameters;
                // Starting from 7, it ends at 8 for a valid count in either array and for a
                // negative parameter count, and stays at 7 for a negative component count, which
                // stops the call before its first write.
                const uint16_t counterAfter = componentWritten ? counterBefore + 1 : counterBefore;
                const std::vector<uint8_t> component =
                    componentWritten ? model.compoAfter(CompoWriter::InitParCompo, componentBefore.data())
                                     : componentBefore;
                // The prediction needs the component index and the raised counter besides the old
                // bytes. With a valid count and index 256 in the component array, the model is
                // asked for index 256 and counter 8; with the count in the parameter array, for
                // index 0 and counter 8.
                const std::vector<uint8_t> parameter =
                    each.valid ? model.parameterAfter(parameterBefore.data(), componentIndex, counterAfter)
                               : parameterBefore;
                std::string wrong = each.valid ? (outcome.raised() ? outcome.describe() : "")
                                               : errorMismatch(outcome, PluginErrorRangeCheck);
                // Asks the counted array that the call was given. The other one was not passed,
                // and looking there would tell nothing about this call.
                if (wrong.empty())
                    wrong = inParameters ? countedParameters.strayWrite() : countedComponents.strayWrite();
                if (wrong.empty())
                    wrong = WriteModel::compoDifference(
                        inParameters ? reinterpret_cast<const uint8_t*>(&oneComponent[0]) : countedComponents.element(),
                        component, "component " + std::to_string(componentIndex));
                if (wrong.empty())
                    wrong = WriteModel::parameterDifference(
                        inParameters ? countedParameters.element() : reinterpret_cast<const uint8_t*>(&oneParameter[0]),
                        parameter, "parameter record " + std::to_string(slot));
                // Compared last, as a plain value. The bytes beside the counter are not watched
                // here; `checkCounterAndReferences` does that with a fenced one.
                if (wrong.empty() && counter != counterAfter)
                    wrong = "the counter ends at " + std::to_string(counter);
                // The expectation has three forms: a full set of writes for a valid count,
                // component and counter but no parameter record for a negative parameter count,
                // and no write at all for a negative component count.
                if (!wrong.empty())
                    context.fail(call, wrong,
                                 each.valid
                                     ? expected + ", the component, the counter (" + std::to_string(counterAfter) +
                                           ") and the parameter record as its own call writes them"
                                 : inParameters ? rangeError + " after the component and the counter (" +
                                                      std::to_string(counterAfter) +
                                                      ") were written, the parameter array untouched"
                                                : expected + ", the counter left at " + std::to_string(counterBefore));
            }
        }
    }
}

constexpr Rule FullWidthCountsRule = {
    .id = "records.full-width-counts",
    .level = MUST,
    .contract =
        "HostRecords.h: int64_t count; /* number of elements */ ... Ferolinde.h: an index at or beyond its count fails",
    .summary =
        "element counts above 2^31 and 2^32 let a small index through, writing only its element; negative counts raise "
        "the range-check error with nothing written",
    .run = checkFullWidthCounts,
    .does =
        "Calls MakeCompo and InitParCompo (the count in either array) with indices 1 and 256 into arrays whose "
        "headers hold 0x80000001, 0x100000001, 0x7FFFFFFFFFFFFFFF, -1, INT64_MIN and 0xFFFFFFFF00000002; only the "
        "header and the element at the index are committed.",
    .failure =
        "FAILED naming the count, the call and what it did: raised for a count that holds the index, returned or "
        "wrote for a negative one, or the byte it wrote outside the element.",
    .fixes =
        "The count read in 32 bits, or compared unsigned: read all 8 bytes of the header's count as a signed "
        "64-bit value and compare the index with it.",
};

// Tries the bad indices on MakeCompo, then on InitParCompo's component index, then on its
// parameter index. The last group differs from the rest: by then the call has written the
// component and raised the counter, so these writes are expected and not faults.
static void checkBadIndex(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    const std::string nothing = "the range-check error, with nothing written";

    struct Shape {
        size_t count;  // 0: an empty array, the host's variable null
        uint16_t index;
    };
    // {1, 1} and {3, 3} sit exactly at the count, where a test for greater instead of
    // greater-or-equal would let them pass. {3, 0xFFFF} is the top of the 16-bit index, and {0, 0}
    // shows that an empty array has no valid index, not even 0.
    const Shape badIndexes[] = {{1, 1}, {3, 3}, {3, 0xFFFF}, {0, 0}};
    auto shapeText = [](const char* what, const Shape& shape) {
        return shape.count == 0 ? std::string("empty ") + what + " array"
                                : std::string(what) + " array of " + std::to_string(shape.count);
    };

    for (const Shape& shape : badIndexes) {
        RecordArray components("components", sizeof(TCompo), shape.count, 0xAB);
        const std::string call = makeCompoCall({.index = shape.index, .components = shapeText("component", shape)});
        const CallOutcome outcome = context.call(
            call, [&] { e.MakeCompo(0, shape.index, components.variable<TCompo>(), 0, 0, 0, EnglishLanguage); });
        // No change has been announced to `components`, so any byte that differs from the fill is
        // reported along with the outcome.
        judgeFailure(context, call, outcome, components.changed(), nothing);
    }

    // `parameterFails` tells which of the two shapes is the bad one. The caller must make the
    // other shape valid, or the call would stop at a different check from the one whose writes are
    // expected.
    auto initParCompo = [&](const Shape& componentShape, const Shape& parameterShape, bool parameterFails) {
        RecordArray components("components", sizeof(TCompo), componentShape.count, 0xAB);
        RecordArray parameters("parameters", sizeof(TParCompo), parameterShape.count, 0xCD);
        HostValue counter("the counter", sizeof(uint16_t), 0xEE);
        // The parameter index goes in by pointer, so it gets host memory of its own as well: a
        // call that writes through this pointer is caught like any other.
        HostValue parameterIndex("the parameter index", sizeof(uint16_t), 0xEE);
        const uint16_t counterValue = 7;
        counter.preset(&counterValue, sizeof counterValue);
        parameterIndex.preset(&parameterShape.index, sizeof parameterShape.index);
        const std::string arrays =
            shapeText("component", componentShape) + ", " + shapeText("parameter", parameterShape);
        const std::string call = initParCompoCall(
            {.index = componentShape.index, .parameterIndex = parameterShape.index, .arrays = arrays, .counter = 7});
        const CallOutcome outcome = context.call(call, [&] {
            e.InitParCompo(0, componentShape.index, parameterIndex.as<uint16_t>(), components.variable<TCompo>(),
                           parameters.variable<TParCompo>(), 0, counter.as<uint16_t>(), 0, 0, nullptr);
        });
        if (parameterFails) {
            // Written before the parameter array's check.
            components.expect(0, model.compoAfter(CompoWriter::InitParCompo, components.element(0).data()));
            // 7 goes to 8, the number that the expectation text below names; the two have to
            // change together.
            const uint16_t counterAfter = counterValue + 1;
            counter.expect(&counterAfter, sizeof counterAfter);
        }
        // By now the permitted writes are part of what the objects expect, so what `firstChange`
        // returns is a byte that differs from the prediction, be it a write too many or one that
        // is missing.
        judgeFailure(context, call, outcome, firstChange({&components, &parameters, &counter, &parameterIndex}),
                     parameterFails ? "the range-check error, with the component written as the write model "
                                      "predicts, the counter at 8 and nothing written into the parameter array"
                                    : nothing);
    };
    // InitParCompo checks the component index before any write; the
    // parameter index only after the component and the counter, which
    // records.writes-before-failure judges.
    for (const Shape& shape : badIndexes)
        initParCompo(shape, Shape{1, 0}, false);
    // Component array of one with index 0: the first check passes, and the parameter shape
    // decides.
    for (const Shape& shape : badIndexes)
        initParCompo(Shape{1, 0}, shape, true);
}

constexpr Rule BadIndexRule = {
    .id = "records.bad-index",
    .level = MUST,
    .contract = "Ferolinde.h: an index at or beyond its count fails (range check)",
    .summary = "an index at or beyond the count, or an empty array, raises the range-check error with nothing written",
    .run = checkBadIndex,
    .does = "Calls the record exports with indices at and beyond the count, and with empty arrays.",
    .failure = "FAILED naming the call and index, what it raised (or that it returned) and what it wrote.",
    .fixes =
        "An index check of > count instead of >= count, or a check after the write: check first, "
        "raise the range-check error.",
};

// Stops InitParCompo at the counter's overflow and at the parameter index, and expects each time
// the writes that precede the check and no others. The parameter array gets no expectation of its
// own, so it must keep its fill.
static void checkWritesBeforeFailure(RuleContext& context)
{
    if (!context.require({"InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    // The second of two elements, so that a write meant for it but landing in element 0 changes a
    // byte that should have stayed.
    const uint16_t index = 1;
    // A byte that is written with the value it already held cannot be told from one left alone.
    // Repeating the cases over another fill brings such a write, or its absence, to light.
    for (const uint8_t fill : TwoFills) {
        const uint16_t startValue = 41;
        struct Failure {
            uint16_t counter;
            size_t parameterCount;
            uint16_t parameterIndex;
            const char* expected;
        };
        // In the first row the parameter index 1 is valid for an array of 2, which leaves the
        // counter as the one thing that can fail. The other rows start at 41, far from overflow,
        // and fail at an index equal to the count: 2 of 2, and 0 of an empty array.
        const Failure failures[] = {
            {65535, 2, 1,
             "the integer overflow, with component 1 as its own InitParCompo writes it, the counter at 0 and the "
             "parameter array untouched"},
            {startValue, 2, 2,
             "the range-check error, with component 1 as its own InitParCompo writes it, the counter at 42 and the "
             "parameter array untouched"},
            {startValue, 0, 0,
             "the range-check error, with component 1 as its own InitParCompo writes it, the counter at 42 and the "
             "parameter array untouched"},
        };
        for (const Failure& failure : failures) {
            RecordArray components("components", sizeof(TCompo), 2, fill);
            RecordArray parameters("parameters", sizeof(TParCompo), failure.parameterCount, fill);
            HostValue counter("the counter", sizeof(uint16_t), 0xEE);
            counter.preset(&failure.counter, sizeof failure.counter);
            // The sum is an int, so 65535 gives 65536, and the cast brings it down to 0; 41 gives
            // 42. The wrapped 0 is expected in memory even though the call raises, because the
            // counter is stored before the overflow is reported.
            const uint16_t counterAfter = static_cast<uint16_t>(failure.counter + 1);
            counter.expect(&counterAfter, sizeof counterAfter);
            // The component as the write model has it: written before the failing check.
            components.expect(index, model.compoAfter(CompoWriter::InitParCompo, components.element(index).data()));
            const std::string parameterArray =
                failure.parameterCount == 0 ? "empty TParCompo array"
                                            : "array of " + std::to_string(failure.parameterCount) + " TParCompo";
            const std::string call =
                initParCompoCall({.index = 1,
                                  .parameterIndex = failure.parameterIndex,
                                  .arrays = "array of 2 TCompo, " + parameterArray + " " + fillText(fill),
                                  .counter = failure.counter});
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, index, &failure.parameterIndex, components.variable<TCompo>(),
                               parameters.variable<TParCompo>(), 0, counter.as<uint16_t>(), 0, 0, nullptr);
            });
            judgeFailure(context, call, outcome, firstChange({&components, &counter, &parameters}), failure.expected);
        }
    }
}

constexpr Rule WritesBeforeFailureRule = {
    .id = "records.writes-before-failure",
    .level = MUST,
    .contract = "Ferolinde.h: What the export wrote before the check stays, nothing after it is written",
    .summary = "a failed InitParCompo keeps exactly the writes of a successful call up to its failing check",
    .run = checkWritesBeforeFailure,
    .does =
        "Makes InitParCompo fail at each of its checks and compares what it wrote with a successful "
        "call's writes up to that check.",
    .failure = "FAILED naming the call, the check it failed and the byte that differs.",
    .fixes =
        "Checks in another order than the contract's, or writes made after the failing check: check "
        "and write in the contract's order.",
};

// Works in three parts: the counter over its range, the Double array's reference count after each
// way the call can end, and that count while the call is still running. The middle part cannot see
// a call that takes no reference at all, since the count would end right anyway; the last part is
// there for that.
static void checkCounterAndReferences(RuleContext& context)
{
    if (!context.require({"InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();

    // The counter: one up, in place, in its own two bytes; wrapping raises.
    for (const uint16_t before :
         {uint16_t{0}, uint16_t{1}, uint16_t{1233}, uint16_t{32767}, uint16_t{65534}, uint16_t{65535}}) {
        RecordArray components("components", sizeof(TCompo), 1, 0xAB);
        RecordArray parameters("parameters", sizeof(TParCompo), 1, 0xCD);
        HostValue counter("the counter", sizeof(uint16_t), 0xEE);
        counter.preset(&before, sizeof before);
        // 32767 must become 32768, so the counter is unsigned, and 65534 must reach 65535 without
        // an error. Of the values tried, 65535 alone wraps to 0, which is why `after == 0` serves
        // below as the mark of the call that must raise.
        const uint16_t after = static_cast<uint16_t>(before + 1);
        counter.expect(&after, sizeof after);
        const uint16_t parameterIndex = 0;
        const std::string call = initParCompoCall({.counter = before});
        const CallOutcome outcome = context.call(call, [&] {
            e.InitParCompo(0, 0, &parameterIndex, components.variable<TCompo>(), parameters.variable<TParCompo>(), 0,
                           counter.as<uint16_t>(), 0, 0, nullptr);
        });
        const std::string expected = "the counter at " + std::to_string(after) + ", no byte beside it changed" +
                                     (after == 0 ? ", and the integer overflow raised" : "");
        // An overflow is judged as a failure, the others as calls that return. In both cases the
        // counter's memory must match the expectation set above, including the bytes around it.
        if (after == 0)
            judgeFailure(context, call, outcome, counter.changed(), expected);
        else if (outcome.raised() || !counter.changed().empty())
            context.fail(call, outcome.raised() ? outcome.describe() : counter.changed(), expected);
    }

    // The Double array's reference count ends at its entry value on every
    // path; a negative count is a constant array's and never moves.
    struct Path {
        // The arrays below hold one element each, so index 0 is valid and index 1 is already at
        // the count. `fails` has to agree with the other three values.
        uint16_t index, parameterIndex, counter;
        bool fails;
    };
    const Path paths[] = {
        {0, 0, 0, false},     // a call that returns
        {1, 0, 0, true},      // the component index at the count
        {0, 0, 65535, true},  // the counter at its top
        {0, 1, 0, true},      // the parameter index at the count
    };
    // Covers a constant array, the low counts and the top of the range. At INT32_MAX one more
    // reference does not fit in a signed 32-bit number, yet the count must still read INT32_MAX
    // when the call is over.
    const int32_t entryCounts[] = {-1, 0, 1, 5, INT32_MAX - 1, INT32_MAX};
    for (const Path& path : paths) {
        // Goes one row past the table on purpose: rows 0 to 5 take its entries, and row 6 passes a
        // null Double array. The table is not read in that last row.
        for (int row = 0; row <= static_cast<int>(std::size(entryCounts)); ++row) {
            const bool null = row == static_cast<int>(std::size(entryCounts));
            const int32_t references = null ? 0 : entryCounts[row];
            RecordArray components("components", sizeof(TCompo), 1, 0xAB);
            RecordArray parameters("parameters", sizeof(TParCompo), 1, 0xCD);
            // Built for the null row too, with a count of 0, but the call then gets nullptr in its
            // place.
            DoubleArray values(references, 0x5A);
            uint16_t counter = path.counter;
            const std::string call = initParCompoCall(
                {.index = path.index,
                 .parameterIndex = path.parameterIndex,
                 .counter = path.counter,
                 .values = null ? "null" : "Double array with reference count " + std::to_string(references)});
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, path.index, &path.parameterIndex, components.variable<TCompo>(),
                               parameters.variable<TParCompo>(), 0, &counter, 0, 0, null ? nullptr : values.variable());
            });
            // A failing path needs an error of the component's own, and which one is not looked at
            // here. After a wrong outcome the reference count is not judged, so one call gives one
            // failure.
            if (path.fails ? !outcome.isPluginError() : outcome.raised()) {
                context.fail(call, outcome.describe(), path.fails ? "the component's error" : "it returns");
                continue;
            }
            // With no array there is no count to read; that the call ended as its path demands was
            // all there was to check.
            if (null)
                continue;
            if (values.references() != references)
                context.fail(call, "the reference count ends at " + std::to_string(values.references()),
                             "it ends at its entry value, " + std::to_string(references));
            else if (!values.changed().empty())
                context.fail(call, values.changed(), "nothing of the Double array changes; no element is read");
        }
    }

    // While the call runs, a count that is not negative is one higher: the
    // call is stopped at its first touch of the component record.
    for (const int32_t references : {0, 1, 5, -1}) {
        // Windows protects memory by whole pages, so the record that is to be trapped gets a
        // page-aligned array, while the other arguments are ordinary host arrays.
        PageAlignedHostArray<TCompo> components(1, 0xAB);
        HostArray<TParCompo> parameters(1);
        HostArray<double> values(2, 0x5A, references);
        uint16_t counter = 0;
        const uint16_t parameterIndex = 0;
        AccessTraps traps;
        // Without the trap there is no moment at which the count could be read during the call.
        // The return gives up the remaining counts as well; the first two parts have been judged
        // by then.
        if (!traps.add("component record", components.variable, sizeof(TCompo))) {
            context.skip("the component record's page cannot be protected here");
            return;
        }
        const std::string call =
            initParCompoCall({.values = "Double array with reference count " + std::to_string(references)}) +
            ", stopped at its first touch of the component record";
        // The lambda holds references to the arrays, the counter and the index. `stopped` is
        // declared after them and after `traps`, so it is destroyed before any of them.
        TrappedCall stopped(traps, [&] {
            e.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                           values.variable);
        });
        if (stopped.waitForStop(5000) == nullptr) {
            context.fail(call, "it never touched its component record", "it writes the component record");
            continue;
        }
        // Must be read between the stop and the release. Once the call goes on, it gives its
        // reference back and the count returns to its entry value.
        const long during = values.header().referenceCount;
        // The call is let go before anything is judged, so that a wrong count does not leave it
        // halted. Whether it came back is kept for the check further down.
        const bool returned = stopped.release(5000);
        // 0 becomes 1, 1 becomes 2 and 5 becomes 6, while -1 stays -1 because a constant array is
        // not counted.
        const long expected = references < 0 ? references : references + 1;
        if (during != expected)
            context.fail(call, "the reference count reads " + std::to_string(during) + " while the call runs",
                         std::to_string(expected) + ": the call holds a reference while it runs" +
                             (references < 0 ? " (a negative count is never raised)" : ""));
        // Whether it returned is asked first; the outcome of a call is looked at only once the
        // call has ended.
        if (!returned)
            context.fail(call, "it did not return within 5 s once let go on", "it returns");
        else if (stopped.outcome().raised())
            context.fail(call, stopped.outcome().describe(), "it returns");
    }
}

constexpr Rule CounterAndReferencesRule = {
    .id = "records.counter-and-references",
    .level = MUST,
    .contract =
        "Ferolinde.h: ++*counter ... InitParCompo holds a reference on its Double array `values` ... for the call",
    .summary =
        "the counter goes up by one (wrapping raises) and the Double array's reference count ends as it began, "
        "on every path",
    .run = checkCounterAndReferences,
    .does =
        "Calls InitParCompo on every path, a counter at its maximum too, and reads the counter and "
        "the Double array's reference count.",
    .failure = "FAILED naming the call, the counter or reference count found and the one expected.",
    .fixes =
        "A reference not released on a failing path, or a counter that wraps silently: release on "
        "every path, raise before the counter wraps.",
};

namespace {

// A rule defined above belongs to the family only through its entry here.
const Rule Rows[] = {
    FullWidthCountsRule,
    BadIndexRule,
    WritesBeforeFailureRule,
    CounterAndReferencesRule,
};

}  // namespace

// Holds the two ends of `Rows`, which has static storage, so they stay valid for the whole run. A
// const object at namespace scope is private to its file unless an extern declaration of it came
// before.
const RuleFamily RecordCountRules = {std::begin(Rows), std::end(Rows)};
