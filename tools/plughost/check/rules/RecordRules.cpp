// The records family: what the component writes into the host's records,
// arrays and counter. Every host object sits in fenced host memory, canary
// bytes before it and the guard page right after it, and is compared byte
// for byte before and after each call. Inside a record, the write model
// (WriteModel.h) gives every byte: the fields the contract names, with the
// values the component's own calls write, and the host's bytes as they were.
// Indices from the top of the 16-bit range, and counts of every width, are
// tried in arrays that commit only the elements a call may reach, and the
// host memory of each call is watched again after it returned.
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
#include "LoadTraces.h"
#include "RuleFamily.h"
#include "WriteModel.h"
#include "kit/Answers.h"
#include "kit/Errors.h"
#include "kit/CallThreads.h"
#include "kit/WatchedMemory.h"

static void checkRecordsInside(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo", "PointCompo", "InitFlag", "DonneCompo", "SupImage"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    for (const uint8_t fill : TwoFills) {
        for (uint16_t index = 0; index < 3; ++index) {
            RecordArray components("components", sizeof(TCompo), 3, fill);
            const std::vector<uint8_t> made = model.compoAfter(CompoWriter::MakeCompo, components.element(index).data());
            components.expect(index, made);
            const std::string call =
                makeCompoCall(std::to_string(index), "array of 3 TCompo " + fillText(fill));
            const CallOutcome outcome = context.call(
                call, [&] { e.MakeCompo(0, index, components.variable<TCompo>(), 0, 0, 0, EnglishLanguage); });
            std::string change = outcome.raised() ? outcome.describe() : components.changed();
            if (!change.empty() && !outcome.raised()) {
                // A difference inside the element is named by its field.
                const std::string inside =
                    WriteModel::compoDifference(components.element(index).data(), made, "element " + std::to_string(index));
                if (!inside.empty())
                    change = "components: " + inside;
            }
            if (!change.empty())
                context.fail(call, change,
                           "it returns, and writes into element " + std::to_string(index) +
                               " only: the other elements, the array header and the bytes around stay");
        }

        const std::pair<uint16_t, uint16_t> indexes[] = {{0, 2}, {2, 0}, {1, 1}};
        for (const auto& pair : indexes) {
            const uint16_t index = pair.first;  // named copies: a lambda cannot capture a structured binding
            const uint16_t parameterIndexValue = pair.second;
            RecordArray components("components", sizeof(TCompo), 3, fill);
            RecordArray parameters("parameters", sizeof(TParCompo), 3, fill);
            HostValue counter("the counter", sizeof(uint16_t), 0xEE);
            HostValue parameterIndex("the parameter index", sizeof(uint16_t), 0xEE);
            DoubleArray values(-1, 0x5A);  // a constant array: its count never moves
            const uint16_t counterValue = 7, counterAfter = 8;
            counter.preset(&counterValue, sizeof counterValue);
            counter.expect(&counterAfter, sizeof counterAfter);
            parameterIndex.preset(&parameterIndexValue, sizeof parameterIndexValue);
            components.expect(index, model.compoAfter(CompoWriter::InitParCompo, components.element(index).data()));
            parameters.expect(parameterIndexValue,
                              model.parameterAfter(parameters.element(parameterIndexValue).data(), index, counterAfter));
            const std::string call =
                initParCompoCall(std::to_string(index), std::to_string(parameterIndexValue),
                                 "arrays of 3 " + fillText(fill), "7", "constant Double array");
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, index, parameterIndex.as<uint16_t>(), components.variable<TCompo>(),
                               parameters.variable<TParCompo>(), 0, counter.as<uint16_t>(), 0, 0, values.variable());
            });
            const std::string change =
                outcome.raised() ? outcome.describe()
                                 : firstChange({&components, &parameters, &counter, &parameterIndex, &values});
            if (!change.empty())
                context.fail(call, change,
                           "it returns, and writes into component " + std::to_string(index) + ", parameter record " +
                               std::to_string(parameterIndexValue) +
                               " and the counter only, each as the write model predicts; the parameter index and the "
                               "Double array stay");
        }

        for (const bool initFlag : {false, true}) {
            HostValue record("the record", sizeof(TCompo), fill);
            const CompoWriter writer = initFlag ? CompoWriter::InitFlag : CompoWriter::PointCompo;
            const std::vector<uint8_t> expected = model.compoAfter(writer, record.data());
            record.expect(expected.data(), expected.size());
            const std::string recordText = "record " + fillText(fill);
            const std::string call = initFlag ? initFlagCall(recordText) : pointCompoCall(recordText);
            const CallOutcome outcome = context.call(call, [&] {
                if (initFlag)
                    e.InitFlag(record.as<TCompo>());
                else
                    e.PointCompo(record.as<TCompo>());
            });
            std::string change = outcome.raised() ? outcome.describe() : record.changed();
            if (!change.empty() && !outcome.raised()) {
                const std::string inside = WriteModel::compoDifference(record.data(), expected, "the record");
                if (!inside.empty())
                    change = "the record: " + inside;
            }
            if (!change.empty())
                context.fail(call, change, "it returns, and writes inside the record only: " + WriteModel::expectedOf(writer));
        }

        for (const TBoolean writeGeometry : {TBoolean{1}, TBoolean{0}}) {
            HostValue handle("the bitmap variable", sizeof(HBITMAP), 0xEE);
            HostValue record("the record", sizeof(TCompo), fill);
            const HBITMAP none = nullptr;
            handle.preset(&none, sizeof none);
            const std::vector<uint8_t> expected = model.compoAfter(
                writeGeometry != 0 ? CompoWriter::DonneGeometry : CompoWriter::DonneNoGeometry, record.data());
            record.expect(expected.data(), expected.size());
            const std::string call = donneCompoCall("record " + fillText(fill), writeGeometry);
            const CallOutcome outcome = context.call(
                call, [&] { e.DonneCompo(handle.as<HBITMAP>(), record.as<TCompo>(), writeGeometry); });
            handle.accept();
            std::string change = outcome.raised() ? outcome.describe() : firstChange({&handle, &record});
            const std::string inside = WriteModel::compoDifference(record.data(), expected, "the record");
            if (!change.empty() && !outcome.raised() && !inside.empty())
                change = "the record: " + inside;
            if (!change.empty())
                context.fail(call, change,
                           writeGeometry != 0 ? "it returns, and writes inside the bitmap variable and the record only"
                                              : "it returns, and writes the bitmap variable only: false asks for no "
                                                "geometry");
            context.call("SupImage(the bitmap DonneCompo gave)", [&] { e.SupImage(handle.as<HBITMAP>()); });
        }
    }
}

constexpr Rule InsideRule = {
    .id = "records.inside",
    .level = MUST,
    .contract = "Ferolinde.h: the plug-in writes into it during the call",
    .summary = "every record write stays inside its record: no other element, no array header, nothing beyond",
    .run = checkRecordsInside,
    .does = "Calls every export that writes records into host arrays whose elements are fenced and "
        "filled, and compares every other byte.",
    .failure = "FAILED naming the call, the index and the byte written outside its record (another element, "
        "the header, or past the end).",
    .fixes = "A record layout that differs from the host's (packing, field order), or a wrong element "
        "stride: lay the records out as the host's header declares them.",
};

static void checkHostBytes(RuleContext& context)
{
    if (!context.require({"PointCompo", "InitFlag", "MakeCompo", "InitParCompo", "DonneCompo", "SupImage"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    for (int poison = 0; poison < PoisonCount; ++poison) {
        const std::string record = "record " + poisonText(poison);
        struct Single {
            CompoWriter writer;
            std::string call;
        };
        const Single singles[] = {
            {CompoWriter::PointCompo, pointCompoCall(record)},
            {CompoWriter::InitFlag, initFlagCall(record)},
            {CompoWriter::DonneGeometry, donneCompoCall(record, 1)},
            {CompoWriter::DonneNoGeometry, donneCompoCall(record, 0)},
        };
        for (const Single& single : singles) {
            FencedBuffer memory(sizeof(TCompo)), handle(sizeof(HBITMAP), 0);
            poisonBytes(memory.data(), memory.size(), poison);
            const std::vector<uint8_t> expected = model.compoAfter(single.writer, memory.data());
            auto* component = memory.as<TCompo>();
            const CallOutcome outcome = context.call(single.call, [&] {
                switch (single.writer) {
                case CompoWriter::PointCompo: e.PointCompo(component); break;
                case CompoWriter::InitFlag: e.InitFlag(component); break;
                default: e.DonneCompo(handle.as<HBITMAP>(), component, single.writer == CompoWriter::DonneGeometry);
                }
            });
            const std::string difference = outcome.raised()
                                               ? outcome.describe()
                                               : WriteModel::compoDifference(memory.data(), expected, "the record");
            if (!difference.empty())
                context.fail(single.call, difference, WriteModel::expectedOf(single.writer));
            if (single.writer == CompoWriter::DonneGeometry || single.writer == CompoWriter::DonneNoGeometry)
                context.call("SupImage(the bitmap DonneCompo gave)", [&] { e.SupImage(handle.as<HBITMAP>()); });
        }

        const std::string threeComponents = "array of 3 TCompo " + poisonText(poison);
        for (uint16_t index = 0; index < 3; ++index) {
            PoisonedArray<TCompo> components(3, poison);
            const std::vector<uint8_t> header(components.bytes(), components.bytes() + ArrayHeaderBytes);
            std::vector<std::vector<uint8_t>> expected;
            for (uint16_t i = 0; i < 3; ++i)
                expected.push_back(i == index ? model.compoAfter(CompoWriter::MakeCompo, components.bytes() +
                                                                                             ArrayHeaderBytes + i * sizeof(TCompo))
                                              : bytesOf(&components[i]));
            const std::string call = makeCompoCall(std::to_string(index), threeComponents);
            const CallOutcome outcome =
                context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, EnglishLanguage); });
            const std::string difference =
                outcome.raised() ? outcome.describe()
                                 : arrayDifference(components, header, expected, WriteModel::compoDifference);
            if (!difference.empty())
                context.fail(call, difference, WriteModel::expectedOf(CompoWriter::MakeCompo));
        }

        const std::pair<uint16_t, uint16_t> indexes[] = {{0, 2}, {2, 0}, {1, 1}};
        for (const auto& pair : indexes) {
            const uint16_t index = pair.first, parameterIndex = pair.second;
            PoisonedArray<TCompo> components(3, poison);
            PoisonedArray<TParCompo> parameters(3, poison);
            const std::vector<uint8_t> componentHeader(components.bytes(), components.bytes() + ArrayHeaderBytes);
            const std::vector<uint8_t> parameterHeader(parameters.bytes(), parameters.bytes() + ArrayHeaderBytes);
            const uint16_t counterBefore = 0x1233;
            uint16_t counter = counterBefore;
            std::vector<std::vector<uint8_t>> expectedComponents, expectedParameters;
            for (uint16_t i = 0; i < 3; ++i) {
                const auto* component = reinterpret_cast<const uint8_t*>(&components[i]);
                const auto* parameter = reinterpret_cast<const uint8_t*>(&parameters[i]);
                expectedComponents.push_back(i == index ? model.compoAfter(CompoWriter::InitParCompo, component)
                                                        : bytesOf(&components[i]));
                expectedParameters.push_back(i == parameterIndex
                                                 ? model.parameterAfter(parameter, index, counterBefore + 1)
                                                 : bytesOf(&parameters[i]));
            }
            const std::string call =
                initParCompoCall(std::to_string(index), std::to_string(parameterIndex),
                                 "arrays of 3 " + poisonText(poison), std::to_string(counterBefore), "null");
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, index, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0,
                               0, nullptr);
            });
            std::string difference = outcome.raised() ? outcome.describe()
                                                      : arrayDifference(components, componentHeader,
                                                                        expectedComponents, WriteModel::compoDifference);
            if (!difference.empty()) {
                context.fail(call, "the component array: " + difference, WriteModel::expectedOf(CompoWriter::InitParCompo));
                continue;
            }
            difference = arrayDifference(parameters, parameterHeader, expectedParameters,
                                         WriteModel::parameterDifference);
            if (!difference.empty())
                context.fail(call, "the parameter array: " + difference,
                           "InitParCompo writes only parameter record " + std::to_string(parameterIndex) +
                               ": bytes 0-5, 8-19, 44-47 and 72-151, with the values its own call writes, "
                               "componentIndex the index zero-extended and counterValue the counter's new value "
                               "(" + std::to_string(counterBefore + 1) +
                               "); bytes 6-7, 20-43 and 48-71 are the host's and stay, and no other element changes");
        }
    }
}

constexpr Rule HostBytesRule = {
    .id = "records.host-bytes",
    .level = MUST,
    .contract = "HostRecords.h: the plug-in writes only the named fields below and never touches the bytes marked host*",
    .summary = "every record writer writes only its fields, with the component's own values, and leaves every host byte of "
        "the record as it was",
    .run = checkHostBytes,
    .does = "Learns the component's geometry (PointCompo), name field (MakeCompo) and fixed parameter fields "
        "(InitParCompo) from its own calls into records filled with two byte patterns that differ at every byte "
        "and are never zero; then calls PointCompo, InitFlag, DonneCompo with true and false, MakeCompo and "
        "InitParCompo into such records and compares every byte with what the contract and those values predict.",
    .failure = "FAILED naming the call, the field or the host byte range (\"byte 30 of element 1 (host bytes 26-35)\"), "
        "the bytes found and the bytes expected; or a learned value that depends on the host's bytes, a name not "
        "zero-padded, a point byte not 0.",
    .fixes = "A record cleared or copied whole instead of written field by field, a name copied without its padding, a "
        "field written wider than it is, geometry written by one export and not by another: write each named field "
        "in its own width and nothing else.",
};

namespace {

// A host array whose header holds `count`, whatever its width, with element
// `index` committed and poisoned, and nothing else but the header: what a
// call may reach of it.
template <typename Element>
class CountedArray : public SparseHostArray<Element> {
public:
    CountedArray(int64_t count, uint16_t index, int poison)
        : SparseHostArray<Element>(poisonByte(poison, 0)), index_(index), poison_(poison)
    {
        poisonBytes(this->commit(index), sizeof(Element), poison);
        reinterpret_cast<THostArrayHeader*>(this->first() - ArrayHeaderBytes)->count = count;
        before_ = this->snapshot();
    }
    uint8_t* element() const { return this->first() + index_ * sizeof(Element); }
    // The element as the host filled it.
    std::vector<uint8_t> elementBefore() const
    {
        std::vector<uint8_t> bytes(sizeof(Element));
        poisonBytes(bytes.data(), bytes.size(), poison_);
        return bytes;
    }
    // The first committed byte outside the element that changed, or "".
    std::string strayWrite() const
    {
        const std::vector<uint8_t> written(element(), element() + sizeof(Element));
        const std::vector<uint8_t> held = elementBefore();
        std::memcpy(element(), held.data(), held.size());
        SparseArrayMemory::Difference difference{};
        std::string stray;
        if (this->firstDifference(before_, difference))
            stray = "it wrote " + placeInArray(difference.offset, sizeof(Element)) + ": " + byteText(difference.now) +
                    ", the host had " + byteText(difference.held);
        std::memcpy(element(), written.data(), written.size());
        return stray;
    }

private:
    uint16_t index_;
    int poison_;
    std::vector<uint8_t> before_;
};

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
const FullCount NegativeCounts[] = {
    {-1, "-1"},
    {INT64_MIN, "INT64_MIN"},
    {static_cast<int64_t>(0xFFFFFFFF00000002ULL), "0xFFFFFFFF00000002 (negative, 2 in its low 32 bits)"},
};

}  // namespace

static void checkFullWidthCounts(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    const int poison = 0;
    const std::string rangeError = errorName(PluginErrorRangeCheck);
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
            each.valid ? std::string("it returns, and writes the element at the index only: the count is a signed "
                                     "64-bit value, taken whole")
                       : rangeError + ", with nothing written: an index is never below a negative count";
        for (const uint16_t index : {uint16_t{1}, uint16_t{256}}) {
            // MakeCompo.
            {
                CountedArray<TCompo> components(each.count.count, index, poison);
                const std::string call =
                    makeCompoCall(std::to_string(index), "array of TCompo with " + wholeCount + " " + poisonText(poison));
                const CallOutcome outcome =
                    context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, EnglishLanguage); });
                const std::vector<uint8_t> written =
                    each.valid ? model.compoAfter(CompoWriter::MakeCompo, components.elementBefore().data())
                               : components.elementBefore();
                std::string wrong = each.valid ? (outcome.raised() ? outcome.describe() : "")
                                               : errorMismatch(outcome, PluginErrorRangeCheck);
                if (!wrong.empty() && !outcome.raised() &&
                    !WriteModel::compoDifference(components.element(), written, "").empty())
                    wrong += ", and wrote element " + std::to_string(index);
                if (wrong.empty())
                    wrong = components.strayWrite();
                if (wrong.empty())
                    wrong = WriteModel::compoDifference(components.element(), written,
                                                        "element " + std::to_string(index));
                if (!wrong.empty())
                    context.fail(call, wrong, expected);
            }
            // InitParCompo, the count in its component array, then in its parameter array.
            for (const bool inParameters : {false, true}) {
                const uint16_t componentIndex = inParameters ? 0 : index;
                CountedArray<TCompo> countedComponents(each.count.count, index, poison);
                CountedArray<TParCompo> countedParameters(each.count.count, index, poison);
                PoisonedArray<TCompo> oneComponent(1, poison);
                PoisonedArray<TParCompo> oneParameter(1, poison);
                TCompo* const* components = inParameters ? &oneComponent.variable : &countedComponents.variable;
                TParCompo* const* parameters = inParameters ? &countedParameters.variable : &oneParameter.variable;
                const uint16_t slot = inParameters ? index : 0;
                const uint16_t counterBefore = 7;
                uint16_t counter = counterBefore;
                const std::vector<uint8_t> componentBefore =
                    inParameters ? bytesOf(&oneComponent[0]) : countedComponents.elementBefore();
                const std::vector<uint8_t> parameterBefore =
                    inParameters ? countedParameters.elementBefore() : bytesOf(&oneParameter[0]);
                const std::string arrays =
                    inParameters ? "array of 1 TCompo, array of TParCompo with " + wholeCount + ", " + poisonText(poison)
                                 : "array of TCompo with " + wholeCount + ", array of 1 TParCompo, " + poisonText(poison);
                const std::string call = initParCompoCall(std::to_string(componentIndex), std::to_string(slot), arrays,
                                                          std::to_string(counterBefore), "null");
                const CallOutcome outcome = context.call(call, [&] {
                    e.InitParCompo(0, componentIndex, &slot, components, parameters, 0, &counter, 0, 0, nullptr);
                });
                // A negative parameter count fails after the component and the counter are written.
                const bool componentWritten = each.valid || inParameters;
                const uint16_t counterAfter = componentWritten ? counterBefore + 1 : counterBefore;
                const std::vector<uint8_t> component =
                    componentWritten ? model.compoAfter(CompoWriter::InitParCompo, componentBefore.data())
                                     : componentBefore;
                const std::vector<uint8_t> parameter =
                    each.valid ? model.parameterAfter(parameterBefore.data(), componentIndex, counterAfter)
                               : parameterBefore;
                std::string wrong = each.valid ? (outcome.raised() ? outcome.describe() : "")
                                               : errorMismatch(outcome, PluginErrorRangeCheck);
                if (wrong.empty())
                    wrong = inParameters ? countedParameters.strayWrite() : countedComponents.strayWrite();
                if (wrong.empty())
                    wrong = WriteModel::compoDifference(
                        inParameters ? reinterpret_cast<const uint8_t*>(&oneComponent[0]) : countedComponents.element(),
                        component, "component " + std::to_string(componentIndex));
                if (wrong.empty())
                    wrong = WriteModel::parameterDifference(inParameters ? countedParameters.element()
                                                                         : reinterpret_cast<const uint8_t*>(&oneParameter[0]),
                                                            parameter, "parameter record " + std::to_string(slot));
                if (wrong.empty() && counter != counterAfter)
                    wrong = "the counter ends at " + std::to_string(counter);
                if (!wrong.empty())
                    context.fail(call, wrong,
                               each.valid ? expected + ", the component, the counter (" + std::to_string(counterAfter) +
                                                ") and the parameter record as its own call writes them"
                               : inParameters
                                   ? rangeError + " after the component and the counter (" +
                                         std::to_string(counterAfter) + ") were written, the parameter array untouched"
                                   : expected + ", the counter left at " + std::to_string(counterBefore));
            }
        }
    }
}

constexpr Rule FullWidthCountsRule = {
    .id = "records.full-width-counts",
    .level = MUST,
    .contract = "HostRecords.h: int64_t count; /* number of elements */ ... Ferolinde.h: an index at or beyond its count fails",
    .summary = "element counts above 2^31 and 2^32 let a small index through, writing only its element; negative counts raise "
        "the range-check error with nothing written",
    .run = checkFullWidthCounts,
    .does = "Calls MakeCompo and InitParCompo (the count in either array) with indices 1 and 256 into arrays whose "
        "headers hold 0x80000001, 0x100000001, 0x7FFFFFFFFFFFFFFF, -1, INT64_MIN and 0xFFFFFFFF00000002; only the "
        "header and the element at the index are committed.",
    .failure = "FAILED naming the count, the call and what it did: raised for a count that holds the index, returned or "
        "wrote for a negative one, or the byte it wrote outside the element.",
    .fixes = "The count read in 32 bits, or compared unsigned: read all 8 bytes of the header's count as a signed "
        "64-bit value and compare the index with it.",
};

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
    const Shape badIndexes[] = {{1, 1}, {3, 3}, {3, 0xFFFF}, {0, 0}};
    auto shapeText = [](const char* what, const Shape& shape) {
        return shape.count == 0 ? std::string("empty ") + what + " array"
                                : std::string(what) + " array of " + std::to_string(shape.count);
    };

    for (const Shape& shape : badIndexes) {
        RecordArray components("components", sizeof(TCompo), shape.count, 0xAB);
        const std::string call = makeCompoCall(std::to_string(shape.index), shapeText("component", shape));
        const CallOutcome outcome = context.call(
            call, [&] { e.MakeCompo(0, shape.index, components.variable<TCompo>(), 0, 0, 0, EnglishLanguage); });
        judgeFailure(context, call, outcome, components.changed(), nothing);
    }

    auto initParCompo = [&](const Shape& componentShape, const Shape& parameterShape, bool parameterFails) {
        RecordArray components("components", sizeof(TCompo), componentShape.count, 0xAB);
        RecordArray parameters("parameters", sizeof(TParCompo), parameterShape.count, 0xCD);
        HostValue counter("the counter", sizeof(uint16_t), 0xEE);
        HostValue parameterIndex("the parameter index", sizeof(uint16_t), 0xEE);
        const uint16_t counterValue = 7;
        counter.preset(&counterValue, sizeof counterValue);
        parameterIndex.preset(&parameterShape.index, sizeof parameterShape.index);
        const std::string call = initParCompoCall(
            std::to_string(componentShape.index), std::to_string(parameterShape.index),
            shapeText("component", componentShape) + ", " + shapeText("parameter", parameterShape), "7", "null");
        const CallOutcome outcome = context.call(call, [&] {
            e.InitParCompo(0, componentShape.index, parameterIndex.as<uint16_t>(), components.variable<TCompo>(),
                           parameters.variable<TParCompo>(), 0, counter.as<uint16_t>(), 0, 0, nullptr);
        });
        if (parameterFails) {
            // Written before the parameter array's check.
            components.expect(0, model.compoAfter(CompoWriter::InitParCompo, components.element(0).data()));
            const uint16_t counterAfter = counterValue + 1;
            counter.expect(&counterAfter, sizeof counterAfter);
        }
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
    .fixes = "An index check of > count instead of >= count, or a check after the write: check first, "
        "raise the range-check error.",
};

static void checkWritesBeforeFailure(RuleContext& context)
{
    if (!context.require({"InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    const uint16_t index = 1;
    for (const uint8_t fill : TwoFills) {
        const uint16_t startValue = 41;
        struct Failure {
            const char* what;
            uint16_t counter;
            size_t parameterCount;
            uint16_t parameterIndex;
            const char* expected;
        };
        const Failure failures[] = {
            {"parameter index 1 of 2, counter 65535", 65535, 2, 1,
             "the integer overflow, with component 1 as its own InitParCompo writes it, the counter at 0 and the "
             "parameter array untouched"},
            {"parameter index 2 of 2, counter 41", startValue, 2, 2,
             "the range-check error, with component 1 as its own InitParCompo writes it, the counter at 42 and the "
             "parameter array untouched"},
            {"parameter index 0 of an empty array, counter 41", startValue, 0, 0,
             "the range-check error, with component 1 as its own InitParCompo writes it, the counter at 42 and the "
             "parameter array untouched"},
        };
        for (const Failure& failure : failures) {
            RecordArray components("components", sizeof(TCompo), 2, fill);
            RecordArray parameters("parameters", sizeof(TParCompo), failure.parameterCount, fill);
            HostValue counter("the counter", sizeof(uint16_t), 0xEE);
            counter.preset(&failure.counter, sizeof failure.counter);
            const uint16_t counterAfter = static_cast<uint16_t>(failure.counter + 1);
            counter.expect(&counterAfter, sizeof counterAfter);
            // The component as the write model has it: written before the failing check.
            components.expect(index, model.compoAfter(CompoWriter::InitParCompo, components.element(index).data()));
            const std::string call = "InitParCompo(0, index 1, " + std::string(failure.what) + ", arrays " +
                                     fillText(fill) + ", null)";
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
    .does = "Makes InitParCompo fail at each of its checks and compares what it wrote with a successful "
        "call's writes up to that check.",
    .failure = "FAILED naming the call, the check it failed and the byte that differs.",
    .fixes = "Checks in another order than the contract's, or writes made after the failing check: check "
        "and write in the contract's order.",
};

static void checkCounterAndReferences(RuleContext& context)
{
    if (!context.require({"InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();

    // The counter: one up, in place, in its own two bytes; wrapping raises.
    for (const uint16_t before : {uint16_t{0}, uint16_t{1}, uint16_t{1233}, uint16_t{32767}, uint16_t{65534},
                                  uint16_t{65535}}) {
        RecordArray components("components", sizeof(TCompo), 1, 0xAB);
        RecordArray parameters("parameters", sizeof(TParCompo), 1, 0xCD);
        HostValue counter("the counter", sizeof(uint16_t), 0xEE);
        counter.preset(&before, sizeof before);
        const uint16_t after = static_cast<uint16_t>(before + 1);
        counter.expect(&after, sizeof after);
        const uint16_t parameterIndex = 0;
        const std::string call = "InitParCompo(0, index 0, parameter index 0, arrays of 1, 0, counter " +
                                 std::to_string(before) + ", 0, 0, null)";
        const CallOutcome outcome = context.call(call, [&] {
            e.InitParCompo(0, 0, &parameterIndex, components.variable<TCompo>(), parameters.variable<TParCompo>(), 0,
                           counter.as<uint16_t>(), 0, 0, nullptr);
        });
        const std::string expected = "the counter at " + std::to_string(after) + ", no byte beside it changed" +
                                     (after == 0 ? ", and the integer overflow raised" : "");
        if (after == 0)
            judgeFailure(context, call, outcome, counter.changed(), expected);
        else if (outcome.raised() || !counter.changed().empty())
            context.fail(call, outcome.raised() ? outcome.describe() : counter.changed(), expected);
    }

    // The Double array's reference count ends at its entry value on every
    // path; a negative count is a constant array's and never moves.
    struct Path {
        const char* what;
        uint16_t index, parameterIndex, counter;
        bool fails;
    };
    const Path paths[] = {
        {"a call that returns", 0, 0, 0, false},
        {"component index at the count", 1, 0, 0, true},
        {"counter 65535", 0, 0, 65535, true},
        {"parameter index at the count", 0, 1, 0, true},
    };
    const int32_t entryCounts[] = {-1, 0, 1, 5, INT32_MAX - 1, INT32_MAX};
    for (const Path& path : paths) {
        for (int row = 0; row <= static_cast<int>(std::size(entryCounts)); ++row) {
            const bool null = row == static_cast<int>(std::size(entryCounts));
            const int32_t references = null ? 0 : entryCounts[row];
            RecordArray components("components", sizeof(TCompo), 1, 0xAB);
            RecordArray parameters("parameters", sizeof(TParCompo), 1, 0xCD);
            DoubleArray values(references, 0x5A);
            uint16_t counter = path.counter;
            const std::string call = "InitParCompo(0, " + std::string(path.what) + ", Double array " +
                                     (null ? std::string("null") : "with reference count " + std::to_string(references)) +
                                     ")";
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, path.index, &path.parameterIndex, components.variable<TCompo>(),
                               parameters.variable<TParCompo>(), 0, &counter, 0, 0, null ? nullptr : values.variable());
            });
            if (path.fails ? !outcome.isPluginError() : outcome.raised()) {
                context.fail(call, outcome.describe(), path.fails ? "the component's error" : "it returns");
                continue;
            }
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
        PageAlignedHostArray<TCompo> components(1, 0xAB);
        HostArray<TParCompo> parameters(1);
        HostArray<double> values(2, 0x5A, references);
        uint16_t counter = 0;
        const uint16_t parameterIndex = 0;
        AccessTraps traps;
        if (!traps.add("component record", components.variable, sizeof(TCompo))) {
            context.skip("the component record's page cannot be protected here");
            return;
        }
        const std::string call = "InitParCompo(0, index 0, ..., Double array with reference count " +
                                 std::to_string(references) + "), stopped at its first touch of the component record";
        TrappedCall stopped(traps, [&] {
            e.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                           values.variable);
        });
        if (stopped.waitForStop(5000) == nullptr) {
            context.fail(call, "it never touched its component record", "it writes the component record");
            continue;
        }
        const long during = values.header().referenceCount;
        const bool returned = stopped.release(5000);
        const long expected = references < 0 ? references : references + 1;
        if (during != expected)
            context.fail(call, "the reference count reads " + std::to_string(during) + " while the call runs",
                       std::to_string(expected) + ": the call holds a reference while it runs" +
                           (references < 0 ? " (a negative count is never raised)" : ""));
        if (!returned)
            context.fail(call, "it did not return within 5 s once let go on", "it returns");
        else if (stopped.outcome().raised())
            context.fail(call, stopped.outcome().describe(), "it returns");
    }
}

constexpr Rule CounterAndReferencesRule = {
    .id = "records.counter-and-references",
    .level = MUST,
    .contract = "Ferolinde.h: ++*counter ... InitParCompo holds a reference on its Double array `values` ... for the call",
    .summary = "the counter goes up by one (wrapping raises) and the Double array's reference count ends as it began, "
        "on every path",
    .run = checkCounterAndReferences,
    .does = "Calls InitParCompo on every path, a counter at its maximum too, and reads the counter and "
        "the Double array's reference count.",
    .failure = "FAILED naming the call, the counter or reference count found and the one expected.",
    .fixes = "A reference not released on a failing path, or a counter that wraps silently: release on "
        "every path, raise before the counter wraps.",
};

namespace {

// Indices whose upper byte or top bit a narrower or signed reading loses.
const uint16_t WholeIndices[] = {255, 256, 0x7FFF, 0x8000, 0xFFFF};

struct IndexMisuse {
    long element;  // where the index lands
    const char* how;
};

// The elements an index lands in when it is read as signed or in 8 bits,
// where that is not its own element; the widest reading first, as it names
// an element that two readings share.
std::vector<IndexMisuse> misusesOf(uint16_t index)
{
    const IndexMisuse all[] = {{static_cast<int16_t>(index), "taken as a signed 16-bit value"},
                               {index & 0xFF, "taken as 8 bits"},
                               {static_cast<int8_t>(index), "taken as a signed 8-bit value"}};
    std::vector<IndexMisuse> misuses;
    for (const IndexMisuse& misuse : all)
        if (misuse.element != index)
            misuses.push_back(misuse);
    return misuses;
}

std::string indexText(uint16_t index)
{
    return std::to_string(index) + " (" + hex(index, 4) + ")";
}

// A sparse array with the elements of every tried index committed, and of
// every misuse of one, so that a stray write is seen and named instead of
// faulting.
template <typename Element>
void commitTriedElements(SparseHostArray<Element>& array)
{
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
    const size_t size = array.elementBytes();
    uint8_t* element = array.first() + index * size;
    const std::vector<uint8_t> written(element, element + size);
    std::memset(element, array.fill(), size);
    SparseArrayMemory::Difference stray{};
    const bool strayWrite = array.firstDifference(before, stray);
    array.restore(before);
    if (strayWrite) {
        std::string why;
        for (const IndexMisuse& misuse : misusesOf(index)) {
            if (misuse.element == elementAt(stray.offset, size)) {
                why = " (index " + std::to_string(index) + " " + misuse.how + ")";
                break;
            }
        }
        return "it wrote " + placeInArray(stray.offset, size) + why + ": " + byteText(stray.now) +
               ", the host had " + byteText(stray.held);
    }
    const std::string difference = firstDifference(written.data(), reference);
    if (difference.empty())
        return "";
    if (written == std::vector<uint8_t>(size, array.fill()))
        return "it wrote nothing into element " + std::to_string(index);
    return "element " + std::to_string(index) + " differs from what it writes into element 0 of an array of 1: its " +
           difference;
}

void judgeWholeIndex(RuleContext& context, const std::string& call, const CallOutcome& outcome,
                     const SparseArrayMemory& array, const std::vector<uint8_t>& before, uint16_t index,
                     const std::vector<uint8_t>& reference, const char* record)
{
    const std::string expected = std::string("it returns, and writes ") + record + " " + std::to_string(index) +
                                 " only, as it writes " + record + " 0 of an array of 1; no other element, not the "
                                 "array header";
    if (outcome.raised()) {
        array.restore(before);
        context.fail(call, outcome.describe(), expected);
        return;
    }
    const std::string wrong = wholeIndexWrite(array, before, index, reference);
    if (!wrong.empty())
        context.fail(call, wrong, expected);
}


}  // namespace

static void checkWholeIndices(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();
    for (const uint8_t fill : TwoFills) {
        // The component's own writes at index 0 of arrays of 1: what the
        // element at any other index must receive.
        std::vector<uint8_t> made, component, parameter;
        {
            RecordArray components("components", sizeof(TCompo), 1, fill);
            const std::string call =
                makeCompoCall("0", "array of 1 TCompo " + fillText(fill));
            const CallOutcome outcome = context.call(
                call, [&] { e.MakeCompo(0, 0, components.variable<TCompo>(), 0, 0, 0, EnglishLanguage); });
            if (outcome.raised()) {
                context.fail(call, outcome.describe(), "it returns: the other indices are judged against this call");
                return;
            }
            made = components.element(0);
        }
        {
            RecordArray components("components", sizeof(TCompo), 1, fill);
            RecordArray parameters("parameters", sizeof(TParCompo), 1, fill);
            uint16_t counter = 7;
            const uint16_t parameterIndex = 0;
            const std::string call = initParCompoCall("0", "0", "arrays of 1 " + fillText(fill), "7", "null");
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, 0, &parameterIndex, components.variable<TCompo>(),
                               parameters.variable<TParCompo>(), 0, &counter, 0, 0, nullptr);
            });
            if (outcome.raised()) {
                context.fail(call, outcome.describe(), "it returns: the other indices are judged against this call");
                return;
            }
            component = components.element(0);
            parameter = parameters.element(0);
        }

        SparseHostArray<TCompo> components(fill);
        commitTriedElements(components);
        const std::vector<uint8_t> componentsBefore = components.snapshot();
        const std::string componentArray = "array of 65536 TCompo " + fillText(fill);
        for (const uint16_t index : WholeIndices) {
            const std::string call =
                makeCompoCall(indexText(index), componentArray);
            const CallOutcome outcome =
                context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, EnglishLanguage); });
            judgeWholeIndex(context, call, outcome, components, componentsBefore, index, made, "component");
        }
        for (const uint16_t index : WholeIndices) {
            RecordArray parameters("parameters", sizeof(TParCompo), 1, fill);
            uint16_t counter = 7;
            const uint16_t parameterIndex = 0;
            const std::string call = initParCompoCall(indexText(index), "0", componentArray + ", array of 1 TParCompo",
                                                      "7", "null");
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, index, &parameterIndex, &components.variable, parameters.variable<TParCompo>(), 0,
                               &counter, 0, 0, nullptr);
            });
            judgeWholeIndex(context, call, outcome, components, componentsBefore, index, component, "component");
        }

        SparseHostArray<TParCompo> parameters(fill);
        commitTriedElements(parameters);
        const std::vector<uint8_t> parametersBefore = parameters.snapshot();
        for (const uint16_t parameterIndex : WholeIndices) {
            RecordArray single("components", sizeof(TCompo), 1, fill);
            uint16_t counter = 7;
            const std::string call =
                initParCompoCall("0", indexText(parameterIndex),
                                 "array of 1 TCompo, array of 65536 TParCompo " + fillText(fill), "7", "null");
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

constexpr Rule WholeIndicesRule = {
    .id = "records.whole-indices",
    .level = MUST,
    .contract = "Ferolinde.h: uint16_t index ... into component `index`; Writes component `index` ... then parameter "
        "*parameterIndex",
    .summary = "component and parameter indices 255, 256, 0x7FFF, 0x8000 and 0xFFFF of 65,536-element arrays each reach "
        "their own element, whole, and no other",
    .run = checkWholeIndices,
    .does = "Calls with component and parameter indices 255, 256, 0x7FFF, 0x8000 and 0xFFFF into "
        "65,536-element sparse host arrays.",
    .failure = "FAILED naming the index and the element that was written instead (or that it faulted on "
        "memory it was not given).",
    .fixes = "An index taken as 8 bits or as a signed 16-bit value: use the whole uint16_t.",
};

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
    const uint16_t counterBefore = 0xABCC, counterAfter = 0xABCD;
    for (const uint8_t fill : {uint8_t{0x5A}, uint8_t{0xC3}}) {
        for (const uint16_t index : indices) {
            SparseHostArray<TCompo> components(fill);
            components.commit(index);
            RecordArray parameters("parameters", sizeof(TParCompo), 1, fill);
            uint16_t counter = counterBefore;
            const uint16_t parameterIndex = 0;
            const std::string call =
                initParCompoCall(indexText(index), "0", "array of 65536 TCompo, array of 1 TParCompo " + fillText(fill),
                                 indexText(counterBefore), "null");
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, index, &parameterIndex, &components.variable, parameters.variable<TParCompo>(), 0,
                               &counter, 0, 0, nullptr);
            });
            if (outcome.raised()) {
                context.fail(call, outcome.describe(), "it returns");
                continue;
            }
            const std::vector<uint8_t> record = parameters.element(0);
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
            for (const Field& field : fields) {
                const uint8_t* held = record.data() + field.offset;
                if (std::equal(field.value.begin(), field.value.end(), held))
                    continue;
                context.fail(call,
                           "the parameter record's " + std::string(field.name) + " holds " +
                               bytesText(held, field.value.size()),
                           bytesText(field.value.data(), field.value.size()) + ": " + field.meaning +
                               ", every byte written");
            }
            if (context.failed())
                continue;
            // The rest of both records, against the write model.
            const std::vector<uint8_t> filled(sizeof(TParCompo), fill);
            std::string difference = WriteModel::parameterDifference(
                record.data(), model.parameterAfter(filled.data(), index, counterAfter), "parameter record 0");
            if (difference.empty()) {
                const std::vector<uint8_t> component(sizeof(TCompo), fill);
                difference = WriteModel::compoDifference(
                    reinterpret_cast<const uint8_t*>(&components.variable[index]),
                    model.compoAfter(CompoWriter::InitParCompo, component.data()), "component " + indexText(index));
            }
            if (!difference.empty())
                context.fail(call, difference,
                           "the component and the parameter record written as the write model predicts, every host "
                           "byte left as it was");
        }
        if (context.failed())
            return;
    }
}

constexpr Rule HostFieldsRule = {
    .id = "records.host-fields",
    .level = MUST,
    .contract = "HostRecords.h: componentIndex: the component's index, zero-extended; counterValue: the host counter after "
        "the increment",
    .summary = "the parameter record's component index and counter copy hold their whole values, no byte of the host's left "
        "in them",
    .run = checkHostFields,
    .does = "Fills the parameter record with junk and reads its component index and counter copy after "
        "the call.",
    .failure = "FAILED naming the field, its bytes, and the value expected.",
    .fixes = "A field written in fewer bytes than it has: write the whole field, zero-extended.",
};

namespace {

// A piece of the host memory a call was given.
struct GivenMemory {
    const char* name;
    const void* bytes;
    size_t count;
    size_t elementBytes = 0;  // a host array from its header: the size of its elements
};

// Waits until every thread of this process not in `before` has ended, at
// most the timeout: the component's threads that a late write may come from.
void awaitThreadsSince(const std::vector<DWORD>& before, DWORD timeoutMilliseconds)
{
    std::vector<HANDLE> started;
    for (const DWORD id : processThreads()) {
        if (std::find(before.begin(), before.end(), id) != before.end() || started.size() == MAXIMUM_WAIT_OBJECTS)
            continue;
        if (const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id))
            started.push_back(thread);
    }
    if (!started.empty())
        WaitForMultipleObjects(static_cast<DWORD>(started.size()), started.data(), TRUE, timeoutMilliseconds);
    for (const HANDLE thread : started)
        CloseHandle(thread);
}

// Export calls whose host memory, as each call left it, must stay so once
// it returned.
class QuietCalls {
public:
    explicit QuietCalls(RuleContext& context) : check_(context) {}

    template <typename Call>
    void call(const std::string& description, std::initializer_list<GivenMemory> memory, const Call& body)
    {
        const CallOutcome outcome = check_.call(description, body);
        if (outcome.raised()) {
            check_.fail(description, outcome.describe(), "it returns");
            return;
        }
        for (const GivenMemory& piece : memory) {
            const auto* first = static_cast<const uint8_t*>(piece.bytes);
            watched_.push_back({description, piece, std::vector<uint8_t>(first, first + piece.count)});
        }
    }

    // One failure for each call whose memory changed since it returned.
    void judge()
    {
        std::string blamed;
        for (const Watched& each : watched_) {
            if (each.call == blamed)
                continue;
            const auto* now = static_cast<const uint8_t*>(each.memory.bytes);
            size_t first = 0, changed = 0;
            for (size_t i = each.memory.count; i-- > 0;) {
                if (now[i] != each.atReturn[i]) {
                    first = i;
                    ++changed;
                }
            }
            if (changed == 0)
                continue;
            blamed = each.call;
            // The bytes from the first changed one to the last within 8 of it.
            size_t shown = 1;
            for (size_t i = first + 1; i < std::min(first + 8, each.memory.count); ++i)
                if (now[i] != each.atReturn[i])
                    shown = i - first + 1;
            const std::string place =
                each.memory.elementBytes == 0
                    ? "byte " + std::to_string(first)
                    : placeInArray(static_cast<long>(first) - static_cast<long>(ArrayHeaderBytes), each.memory.elementBytes);
            const std::string bytes = shown == 1 ? place + " holds " + bytesText(now + first, 1) + ", it held "
                                                 : place + " and the " + std::to_string(shown - 1) + " after it hold " +
                                                       bytesText(now + first, shown) + ", they held ";
            check_.fail(each.call,
                        each.memory.name + std::string(" changed after ") + each.call.substr(0, each.call.find('(')) +
                            " returned, while no call was given it: " + bytes +
                            bytesText(each.atReturn.data() + first, shown) + " when the call returned (" +
                            std::to_string(changed) + (changed == 1 ? " byte" : " bytes") + " changed in all)",
                        "nothing changes once the call has returned: the component writes host memory during the "
                        "call and keeps no pointer to it");
        }
    }

private:
    struct Watched {
        std::string call;
        GivenMemory memory;
        std::vector<uint8_t> atReturn;
    };
    RuleContext& check_;
    std::vector<Watched> watched_;
};

template <typename Element>
GivenMemory arrayMemory(const char* name, const HostArray<Element>& array)
{
    return {name, array.bytes(), array.byteCount(), sizeof(Element)};
}

GivenMemory bufferMemory(const char* name, const FencedBuffer& buffer)
{
    return {name, buffer.data(), buffer.size()};
}

}  // namespace

static void checkQuietBetweenCalls(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo", "PointCompo", "InitFlag", "DonneCompo", "ImagCompo", "SupImage",
                        "GetCompo", "PrintCompo", "Identity"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const std::vector<DWORD> threadsBefore = processThreads();
    QuietCalls calls(context);

    // Every piece of host memory lives until the wait is over: a late write
    // must land in memory the host still owns.
    // Records filled with a poison pattern, so a late write of any value shows.
    PoisonedArray<TCompo> made(1, 0);
    calls.call(makeCompoCall("0", "array of 1 TCompo"),
               {arrayMemory("the component array", made)},
               [&] { e.MakeCompo(0, 0, &made.variable, 0, 0, 0, EnglishLanguage); });

    PoisonedArray<TCompo> components(1, 0);
    PoisonedArray<TParCompo> parameters(1, 0);
    HostArray<double> values(2, 0x5A, 1);
    FencedBuffer counter(2), parameterIndex(2, 0);
    *counter.as<uint16_t>() = 7;
    calls.call(initParCompoCall("0", "0", "arrays of 1", "7", "Double array of 2"),
               {arrayMemory("the component array", components), arrayMemory("the parameter array", parameters),
                arrayMemory("the Double array", values), bufferMemory("the counter", counter),
                bufferMemory("the parameter index", parameterIndex)},
               [&] {
                   e.InitParCompo(0, 0, parameterIndex.as<uint16_t>(), &components.variable, &parameters.variable, 0,
                                  counter.as<uint16_t>(), 0, 0, values.variable);
               });

    FencedBuffer pointed(sizeof(TCompo)), flagged(sizeof(TCompo));
    poisonBytes(pointed.data(), pointed.size(), 0);
    poisonBytes(flagged.data(), flagged.size(), 0);
    calls.call(pointCompoCall("record"), {bufferMemory("the record", pointed)},
               [&] { e.PointCompo(pointed.as<TCompo>()); });
    calls.call(initFlagCall("record"), {bufferMemory("the record", flagged)}, [&] { e.InitFlag(flagged.as<TCompo>()); });

    FencedBuffer donneHandle(sizeof(HBITMAP), 0), donneRecord(sizeof(TCompo)), imagHandle(sizeof(HBITMAP), 0);
    poisonBytes(donneRecord.data(), donneRecord.size(), 0);
    calls.call(donneCompoCall("record", 1),
               {bufferMemory("the bitmap variable", donneHandle), bufferMemory("the record", donneRecord)},
               [&] { e.DonneCompo(donneHandle.as<HBITMAP>(), donneRecord.as<TCompo>(), 1); });
    calls.call("ImagCompo(0, bitmap variable, 0)", {bufferMemory("the bitmap variable", imagHandle)},
               [&] { e.ImagCompo(0, imagHandle.as<HBITMAP>(), 0); });

    constexpr int32_t TextUnits = 64;
    FencedBuffer title(TextUnits * sizeof(wchar_t)), line(TextUnits * sizeof(wchar_t));
    calls.call("GetCompo(buffer of 64, size 64, language 9, 0)", {bufferMemory("the text buffer", title)},
               [&] { e.GetCompo(title.as<wchar_t>(), TextUnits, EnglishLanguage, 0); });
    FencedBuffer firstValue(8), secondValue(8), endOfLines(1, 0);
    calls.call("PrintCompo(0, buffer of 64, size 64, line 0, language 9, 0, ...)",
               {bufferMemory("the text buffer", line), bufferMemory("the first value", firstValue),
                bufferMemory("the second value", secondValue), bufferMemory("the end marker", endOfLines)},
               [&] {
                   e.PrintCompo(0, line.as<wchar_t>(), TextUnits, 0, EnglishLanguage, 0, firstValue.as<int64_t>(),
                                secondValue.as<double>(), endOfLines.as<TBoolean>());
               });
    FencedBuffer identity[IdentityStringCount] = {FencedBuffer(256), FencedBuffer(256), FencedBuffer(256),
                                                  FencedBuffer(256), FencedBuffer(256)};
    calls.call("Identity(five buffers of 256 bytes, each maximum 255)",
               {bufferMemory("the description buffer", identity[0]), bufferMemory("the author buffer", identity[1]),
                bufferMemory("the version buffer", identity[2]), bufferMemory("the web site buffer", identity[3]),
                bufferMemory("the file name buffer", identity[4])},
               [&] {
                   e.Identity(identity[0].data(), 255, identity[1].data(), 255, identity[2].data(), 255,
                              identity[3].data(), 255, identity[4].data(), 255);
               });

    // One wait for all the calls, not one each; longer only while a thread
    // started during the calls still runs.
    constexpr DWORD QuietMilliseconds = 150, ThreadMilliseconds = 2000;
    context.channel().holding("no call: 150 ms, and until the threads started during the calls have ended (at most 2 s)",
                            QuietMilliseconds + ThreadMilliseconds);
    Sleep(QuietMilliseconds);
    awaitThreadsSince(threadsBefore, ThreadMilliseconds);
    context.channel().returned();
    calls.judge();

    for (FencedBuffer* handle : {&donneHandle, &imagHandle})
        context.call("SupImage(the bitmap handed out)", [&] { e.SupImage(handle->as<HBITMAP>()); });
}

constexpr Rule QuietBetweenCallsRule = {
    .id = "records.quiet-between-calls",
    .level = MUST,
    .contract = "Ferolinde.h: the plug-in writes into it during the call and keeps no pointer to it",
    .summary = "no byte of the host memory a call was given changes after the call returned (one quiet wait of 150 ms)",
    .run = checkQuietBetweenCalls,
    .does = "Makes each writing call, then watches the host memory it was given for 150 ms and waits for "
        "threads the call started.",
    .failure = "FAILED naming the call and the byte that changed after it returned.",
    .fixes = "A pointer to host memory kept for later, or work left to another thread: finish every write "
        "before returning.",
};

namespace {

const Rule Rows[] = {
    InsideRule,
    HostBytesRule,
    FullWidthCountsRule,
    BadIndexRule,
    WritesBeforeFailureRule,
    CounterAndReferencesRule,
    WholeIndicesRule,
    HostFieldsRule,
    QuietBetweenCallsRule,
};

}  // namespace

const RuleFamily RecordRules = {std::begin(Rows), std::end(Rows)};
