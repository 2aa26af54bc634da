// The records family, its indices: indices taken whole, never as 8 bits or
// as signed values, and the host's own fields of the parameter record.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "RuleFamily.h"
#include "WriteModel.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/WatchedMemory.h"

namespace {

// Indices whose upper byte or top bit a narrower or signed reading loses.
const uint16_t WholeIndices[] = {255, 256, 0x7FFF, 0x8000, 0xFFFF};

// The element is signed because two of the readings can be negative, which places the write before
// element 0.
struct IndexMisuse {
    long element;  // where the index lands
    const char* how;
};

// The elements an index lands in when it is read as signed or in 8 bits,
// where that is not its own element; the widest reading first, as it names
// an element that two readings share.
std::vector<IndexMisuse> misusesOf(uint16_t index)
{
    // Worked values: 255 gives 255, 255 and -1; 256 gives 256, 0 and 0; 0x7FFF gives 32767, 255
    // and -1; 0x8000 gives -32768, 0 and 0; 0xFFFF gives -1, 255 and -1. Duplicates stay in the
    // list, and a search from the front meets the widest reading first.
    const IndexMisuse all[] = {{static_cast<int16_t>(index), "taken as a signed 16-bit value"},
                               {index & 0xFF, "taken as 8 bits"},
                               {static_cast<int8_t>(index), "taken as a signed 8-bit value"}};
    std::vector<IndexMisuse> misuses;
    // A reading that gives the right element cannot be told from correct code, so it is dropped.
    // For 255 just the signed 8-bit reading, element -1, is left; for 0x8000 all three stay. The
    // comparison is made as long, so -1 does not equal 0xFFFF.
    for (const IndexMisuse& misuse : all)
        if (misuse.element != index)
            misuses.push_back(misuse);
    // None of the values in WholeIndices gives an empty list. An index such as 5 would, since its
    // three readings are all 5, and trying it would prove nothing about width or sign.
    return misuses;
}

// Gives the index in decimal and in hexadecimal, because a lost upper byte or a sign bit is easier
// to see in the second form.
std::string indexText(uint16_t index)
{
    return std::to_string(index) + " (" + hex(index, 4) + ")";
}

// A sparse array with the elements of every tried index committed, and of
// every misuse of one, so that a stray write is seen and named instead of
// faulting.
template <typename Element> void commitTriedElements(SparseHostArray<Element>& array)
{
    // For the five indices this comes to the elements -32768, -1, 0, 255, 256, 32767, 32768 and
    // 65535. Several are asked for more than once, such as 0 for both 256 and 0x8000, so a commit
    // has to bear being repeated.
    for (const uint16_t index : WholeIndices) {
        array.commit(index);
        for (const IndexMisuse& misuse : misusesOf(index))
            array.commit(misuse.element);
    }
}

// What a call that was to write element `index` of `array` did wrong: a
// write into any other committed byte, named by the misuse of the index that
// explains it; or an element that differs from `reference`, the component's
// own write into element 0 of an array of 1. "" when nothing. `before` is the
// array as the host filled it, and the array is left so again.
std::string wholeIndexWrite(const SparseArrayMemory& array, const std::vector<uint8_t>& before, uint16_t index,
                            const std::vector<uint8_t>& reference)
{
    // The steps below depend on their order: copy the element, put the fill back over it, look for
    // differences elsewhere, then restore the array. Comparing first would report the wanted write
    // as a stray one.
    const size_t size = array.elementBytes();
    uint8_t* element = array.first() + index * size;
    // A copy, because the element itself is overwritten on the next line while the comparison with
    // the reference comes at the end.
    const std::vector<uint8_t> written(element, element + size);
    // With the fill back in place the element equals its part of the snapshot, so whatever still
    // differs was written somewhere else.
    std::memset(element, array.fill(), size);
    SparseArrayMemory::Difference stray{};
    const bool strayWrite = array.firstDifference(before, stray);
    // Restored before the first return, so that the next index starts from the same bytes whatever
    // this call did. The stray offset and bytes are already held in the local struct.
    array.restore(before);
    // A stray write is reported ahead of a wrong element. A misread index usually causes both, and
    // the place where the write landed says more than the element that stayed empty.
    if (strayWrite) {
        std::string why;
        // The first match wins. A stray write in element 0 for index 0x8000 is put down to the
        // 8-bit reading, and one in element -1 for 0xFFFF to the signed 16-bit one. If no reading
        // leads to the place, the text names the place alone.
        for (const IndexMisuse& misuse : misusesOf(index)) {
            if (misuse.element == elementAt(stray.offset, size)) {
                why = " (index " + std::to_string(index) + " " + misuse.how + ")";
                break;
            }
        }
        return "it wrote " + placeInArray(stray.offset, size) + why + ": " + byteText(stray.now) + ", the host had " +
               byteText(stray.held);
    }
    // The reference was written over the same fill, so bytes the component leaves alone match as
    // well as those it writes.
    const std::string difference = firstDifference(written.data(), reference);
    if (difference.empty())
        return "";
    // An element still holding nothing but the fill gets a plainer message than a byte difference
    // would give. This is asked after the comparison, so it can only reword a failure and not
    // create one.
    if (written == std::vector<uint8_t>(size, array.fill()))
        return "it wrote nothing into element " + std::to_string(index);
    return "element " + std::to_string(index) + " differs from what it writes into element 0 of an array of 1: its " +
           difference;
}

// Turns one call into at most one failure and hands the array back as `before` on both paths. The
// callers rely on that, as they use one array and one snapshot for a whole run of indices.
void judgeWholeIndex(RuleContext& context, const std::string& call, const CallOutcome& outcome,
                     const SparseArrayMemory& array, const std::vector<uint8_t>& before, uint16_t index,
                     const std::vector<uint8_t>& reference, const char* record)
{
    // The same sentence serves for components and for parameter records; `record` is the noun that
    // goes in front of the element's number.
    const std::string expected = std::string("it returns, and writes ") + record + " " + std::to_string(index) +
                                 " only, as it writes " + record +
                                 " 0 of an array of 1; no other element, not the "
                                 "array header";
    if (outcome.raised()) {
        // A call that raised may have written part of its data first. wholeIndexWrite is not
        // reached on this path, so the array has to be restored here.
        array.restore(before);
        context.fail(call, outcome.describe(), expected);
        return;
    }
    const std::string wrong = wholeIndexWrite(array, before, index, reference);
    if (!wrong.empty())
        context.fail(call, wrong, expected);
}

}  // namespace

// For each fill, calls at index 0 first give three reference elements: a component from MakeCompo,
// and a component and a parameter record from InitParCompo. Three runs over WholeIndices then vary
// one index at a time and compare the element reached with its reference.
static void checkWholeIndices(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    // The references are taken anew for each fill, because the bytes a call leaves alone still
    // hold that fill and would not match an array filled otherwise.
    for (const uint8_t fill : TwoFills) {
        // The component's own writes at index 0 of arrays of 1: what the
        // element at any other index must receive.
        std::vector<uint8_t> made, component, parameter;
        {
            RecordArray components("components", sizeof(TCompo), 1, fill);
            const std::string call = makeCompoCall({.components = "array of 1 TCompo " + fillText(fill)});
            const CallOutcome outcome =
                context.call(call, [&] { e.MakeCompo(0, 0, components.variable<TCompo>(), 0, 0, 0, EnglishLanguage); });
            // Without this element nothing can be said about the other indices, so the whole rule
            // ends here and not just this fill.
            if (outcome.raised()) {
                context.fail(call, outcome.describe(), "it returns: the other indices are judged against this call");
                return;
            }
            // Taken out of the array before the block ends, since the array goes away with it.
            made = components.element(0);
        }
        {
            RecordArray components("components", sizeof(TCompo), 1, fill);
            RecordArray parameters("parameters", sizeof(TParCompo), 1, fill);
            // The parameter record receives the counter's new value, so the InitParCompo calls in
            // this function all start from 7. Another start would make a correct record differ
            // from the reference.
            uint16_t counter = 7;
            const uint16_t parameterIndex = 0;
            const std::string call = initParCompoCall({.arrays = "arrays of 1 " + fillText(fill), .counter = 7});
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, 0, &parameterIndex, components.variable<TCompo>(), parameters.variable<TParCompo>(),
                               0, &counter, 0, 0, nullptr);
            });
            if (outcome.raised()) {
                context.fail(call, outcome.describe(), "it returns: the other indices are judged against this call");
                return;
            }
            // One call supplies both references: the component it initialises and the parameter
            // record it fills.
            component = components.element(0);
            parameter = parameters.element(0);
        }

        SparseHostArray<TCompo> components(fill);
        commitTriedElements(components);
        // Taken once the elements are committed, and used for both runs over the component array,
        // which judgeWholeIndex restores after each call.
        const std::vector<uint8_t> componentsBefore = components.snapshot();
        const std::string componentArray = "array of 65536 TCompo " + fillText(fill);
        for (const uint16_t index : WholeIndices) {
            const std::string call = makeCompoCall({.index = indexText(index), .components = componentArray});
            const CallOutcome outcome =
                context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, EnglishLanguage); });
            judgeWholeIndex(context, call, outcome, components, componentsBefore, index, made, "component");
        }
        for (const uint16_t index : WholeIndices) {
            // Made anew for each index to give the call a parameter record to write. This run
            // varies the component index, and the component array is what it judges.
            RecordArray parameters("parameters", sizeof(TParCompo), 1, fill);
            uint16_t counter = 7;
            const uint16_t parameterIndex = 0;
            const std::string call = initParCompoCall(
                {.index = indexText(index), .arrays = componentArray + ", array of 1 TParCompo", .counter = 7});
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, index, &parameterIndex, &components.variable, parameters.variable<TParCompo>(), 0,
                               &counter, 0, 0, nullptr);
            });
            // Compared with InitParCompo's own component and not with MakeCompo's, as the two
            // exports need not write the same fields.
            judgeWholeIndex(context, call, outcome, components, componentsBefore, index, component, "component");
        }

        // Now the roles change: the component index stays 0 and the parameter index varies. The
        // parameter record stores the component index, so it has to be 0 here as it was for the
        // reference.
        SparseHostArray<TParCompo> parameters(fill);
        commitTriedElements(parameters);
        const std::vector<uint8_t> parametersBefore = parameters.snapshot();
        for (const uint16_t parameterIndex : WholeIndices) {
            RecordArray single("components", sizeof(TCompo), 1, fill);
            // Set back to 7 for each call, because the call increments it. A counter carried over
            // would put 9 into the second record where the reference has 8.
            uint16_t counter = 7;
            const std::string call =
                initParCompoCall({.parameterIndex = indexText(parameterIndex),
                                  .arrays = "array of 1 TCompo, array of 65536 TParCompo " + fillText(fill),
                                  .counter = 7});
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, 0, &parameterIndex, single.variable<TCompo>(), &parameters.variable, 0, &counter, 0,
                               0, nullptr);
            });
            judgeWholeIndex(context, call, outcome, parameters, parametersBefore, parameterIndex, parameter,
                            "parameter record");
        }
        // The second fill only rules out a write that happens to match the first.
        if (context.failed())
            return;
    }
}

// The texts below repeat the values of WholeIndices by hand, so a change to that array has to be
// made here too.
constexpr Rule WholeIndicesRule = {
    .id = "records.whole-indices",
    .level = MUST,
    .contract =
        "Ferolinde.h: uint16_t index ... into component `index`; Writes component `index` ... then parameter "
        "*parameterIndex",
    .summary =
        "component and parameter indices 255, 256, 0x7FFF, 0x8000 and 0xFFFF of 65,536-element arrays each reach "
        "their own element, whole, and no other",
    .run = checkWholeIndices,
    .does =
        "Calls with component and parameter indices 255, 256, 0x7FFF, 0x8000 and 0xFFFF into "
        "65,536-element sparse host arrays.",
    .failure =
        "FAILED naming the index and the element that was written instead (or that it faulted on "
        "memory it was not given).",
    .fixes = "An index taken as 8 bits or as a signed 16-bit value: use the whole uint16_t.",
};

// Works in two steps for each call: the two fields are compared with exact values first, and if
// nothing failed the rest of both records is compared with the write model.
static void checkHostFields(RuleContext& context)
{
    if (!context.require({"InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    // Every byte of these values is unlike either fill, so that a field
    // written short keeps a fill byte; 0xFEDC also shows a sign extension.
    const uint16_t indices[] = {0x1234, 0xFEDC};
    // One increment apart with no carry, so the new value's bytes are 0xAB and 0xCD.
    const uint16_t counterBefore = 0xABCC, counterAfter = 0xABCD;
    // The test values suit these two fills. Another fill must differ from 0x12, 0x34, 0xFE, 0xDC,
    // 0xAB, 0xCD and 0, or a byte left unwritten could pass for a written one.
    for (const uint8_t fill : {uint8_t{0x5A}, uint8_t{0xC3}}) {
        for (const uint16_t index : indices) {
            SparseHostArray<TCompo> components(fill);
            // Just the element that belongs to the index is asked for. A narrowed index, such as
            // 0x34 for 0x1234, aims at one that was not.
            components.commit(index);
            RecordArray parameters("parameters", sizeof(TParCompo), 1, fill);
            uint16_t counter = counterBefore;
            const uint16_t parameterIndex = 0;
            const std::string call =
                initParCompoCall({.index = indexText(index),
                                  .arrays = "array of 65536 TCompo, array of 1 TParCompo " + fillText(fill),
                                  .counter = indexText(counterBefore)});
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, index, &parameterIndex, &components.variable, parameters.variable<TParCompo>(), 0,
                               &counter, 0, 0, nullptr);
            });
            if (outcome.raised()) {
                context.fail(call, outcome.describe(), "it returns");
                continue;
            }
            const std::vector<uint8_t> record = parameters.element(0);
            // For 0xFEDC the four bytes must be DC FE 00 00. A 16-bit write leaves DC FE 5A 5A
            // under the first fill, and a sign extension gives DC FE FF FF.
            const uint32_t zeroExtended = index;
            struct Field {
                const char* name;
                size_t offset;
                std::vector<uint8_t> value;
                std::string meaning;
            };
            const Field fields[] = {
                {"componentIndex (bytes 8-11)", offsetof(TParCompo, componentIndex), bytesOf(&zeroExtended),
                 "the component index " + hex(index, 4) + " zero-extended to 32 bits"},
                {"counterValue (bytes 16-17)", offsetof(TParCompo, counterValue), bytesOf(&counterAfter),
                 "the counter's new value " + hex(counterAfter, 4)},
            };
            // The length compared comes from the expected value, four bytes for the index and two
            // for the counter. Both fields are looked at, so one call can report two failures.
            for (const Field& field : fields) {
                const uint8_t* held = record.data() + field.offset;
                if (std::equal(field.value.begin(), field.value.end(), held))
                    continue;
                context.fail(
                    call,
                    "the parameter record's " + std::string(field.name) + " holds " +
                        bytesText(held, field.value.size()),
                    bytesText(field.value.data(), field.value.size()) + ": " + field.meaning + ", every byte written");
            }
            // The model comparison covers these two fields as well and would report the same fault
            // a second time.
            if (context.failed())
                continue;
            // The rest of both records, against the write model.
            const std::vector<uint8_t> filled(sizeof(TParCompo), fill);
            // The prediction starts from a record full of the fill, which is what the host held
            // before the call. Bytes the model does not change must therefore still be the fill.
            std::string difference = WriteModel::parameterDifference(
                record.data(), model.parameterAfter(filled.data(), index, counterAfter), "parameter record 0");
            // The component is compared once the parameter record has matched, which keeps this
            // step to one failure for each call.
            if (difference.empty()) {
                const std::vector<uint8_t> component(sizeof(TCompo), fill);
                difference = WriteModel::compoDifference(reinterpret_cast<const uint8_t*>(&components.variable[index]),
                                                         model.compoAfter(CompoWriter::InitParCompo, component.data()),
                                                         "component " + indexText(index));
            }
            if (!difference.empty())
                context.fail(call, difference,
                             "the component and the parameter record written as the write model predicts, every host "
                             "byte left as it was");
        }
        // Both indices are tried before this point, so a failure shows whether it depends on the
        // index; the second fill would add little to it.
        if (context.failed())
            return;
    }
}

constexpr Rule HostFieldsRule = {
    .id = "records.host-fields",
    .level = MUST,
    .contract =
        "HostRecords.h: componentIndex: the component's index, zero-extended; counterValue: the host counter after "
        "the increment",
    .summary =
        "the parameter record's component index and counter copy hold their whole values, no byte of the host's left "
        "in them",
    .run = checkHostFields,
    .does =
        "Fills the parameter record with junk and reads its component index and counter copy after "
        "the call.",
    .failure = "FAILED naming the field, its bytes, and the value expected.",
    .fixes = "A field written in fewer bytes than it has: write the whole field, zero-extended.",
};

namespace {

// The family below is built from the two ends of this array, so a rule added here joins it without
// another change.
const Rule Rows[] = {
    WholeIndicesRule,
    HostFieldsRule,
};

}  // namespace

const RuleFamily RecordIndexRules = {std::begin(Rows), std::end(Rows)};
