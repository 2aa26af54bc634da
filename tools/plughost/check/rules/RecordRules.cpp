// The records family: what the component writes into the host's records,
// arrays and counter. Every host object sits in fenced host memory, canary
// bytes before it and the guard page right after it, and is compared byte
// for byte before and after each call. Inside a record, the write model
// (WriteModel.h) gives every byte: the fields the contract names, with the
// values the component's own calls write, and the host's bytes as they were.
// Indices from the top of the 16-bit range, and counts of every width, are
// tried in arrays that commit only the elements a call may reach, and the
// host memory of each call is watched again after it returned.
// This file holds the records judged by the write model; the counts, the
// indices and the quiet after a call have files of their own
// (RecordCountRules.cpp, RecordIndexRules.cpp, RecordQuietRules.cpp).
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

// Each part follows one pattern: set up fresh host objects, tell them what the model expects, make
// the call, and ask them what differs. The parts cover MakeCompo, InitParCompo, the two exports
// that take a single record, and DonneCompo.
static void checkRecordsInside(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo", "PointCompo", "InitFlag", "DonneCompo", "SupImage"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    // Without a learned model there are no expected bytes to compare with, so the rule ends here.
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    // A write that happens to equal one fill shows under the other.
    for (const uint8_t fill : TwoFills) {
        // Three elements give index 1 a neighbour on either side, while 0 lies next to the header
        // and 2 next to the end of the array.
        for (uint16_t index = 0; index < 3; ++index) {
            RecordArray components("components", sizeof(TCompo), 3, fill);
            // The prediction is made from the element as it is before the call, so it has to be
            // computed first; afterwards the host's original bytes would be gone.
            const std::vector<uint8_t> made =
                model.compoAfter(CompoWriter::MakeCompo, components.element(index).data());
            // Just this element is given a new expected value. The header, the other two elements
            // and the surrounding bytes are expected to stay.
            components.expect(index, made);
            const std::string call =
                makeCompoCall({.index = index, .components = "array of 3 TCompo " + fillText(fill)});
            const CallOutcome outcome = context.call(
                call, [&] { e.MakeCompo(0, index, components.variable<TCompo>(), 0, 0, 0, EnglishLanguage); });
            std::string change = outcome.raised() ? outcome.describe() : components.changed();
            // Asks whether the difference lies inside the element. If compoDifference finds none
            // there, the write went elsewhere, and the array's own text, which names the place, is
            // kept.
            if (!change.empty() && !outcome.raised()) {
                // A difference inside the element is named by its field.
                const std::string inside = WriteModel::compoDifference(components.element(index).data(), made,
                                                                       "element " + std::to_string(index));
                if (!inside.empty())
                    change = "components: " + inside;
            }
            if (!change.empty())
                context.fail(call, change,
                             "it returns, and writes into element " + std::to_string(index) +
                                 " only: the other elements, the array header and the bytes around stay");
        }

        // In the first two pairs the indices differ, so an export that mixes up the component and
        // the parameter index writes into the wrong element. The pair 1, 1 cannot show that, but
        // it has neighbours on both sides in both arrays.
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
            // preset() gives the value the host holds before the call and expect() the one it must
            // hold afterwards. The counter gets both, 7 and then 8; the parameter index gets just
            // the first, so it must not change.
            counter.preset(&counterValue, sizeof counterValue);
            counter.expect(&counterAfter, sizeof counterAfter);
            parameterIndex.preset(&parameterIndexValue, sizeof parameterIndexValue);
            components.expect(index, model.compoAfter(CompoWriter::InitParCompo, components.element(index).data()));
            // The model needs the component index and the counter's new value as well as the old
            // bytes, because the record stores both. For the pair 0, 2 it is record 2 that must
            // hold component index 0 and counter 8.
            parameters.expect(parameterIndexValue, model.parameterAfter(parameters.element(parameterIndexValue).data(),
                                                                        index, counterAfter));
            const std::string call = initParCompoCall({.index = index,
                                                       .parameterIndex = parameterIndexValue,
                                                       .arrays = "arrays of 3 " + fillText(fill),
                                                       .counter = 7,
                                                       .values = "constant Double array"});
            const CallOutcome outcome = context.call(call, [&] {
                e.InitParCompo(0, index, parameterIndex.as<uint16_t>(), components.variable<TCompo>(),
                               parameters.variable<TParCompo>(), 0, counter.as<uint16_t>(), 0, 0, values.variable());
            });
            // The list names the five host objects handed to the call. One left out could be
            // overwritten without a failure.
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

        // PointCompo and InitFlag both take one record and nothing else, so they share this code;
        // the writer picks the prediction that belongs to the export.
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
            // As for the arrays, the difference is named by its field when it lies inside the
            // record; otherwise the text from changed() stays, which covers the bytes around it.
            if (!change.empty() && !outcome.raised()) {
                const std::string inside = WriteModel::compoDifference(record.data(), expected, "the record");
                if (!inside.empty())
                    change = "the record: " + inside;
            }
            if (!change.empty())
                context.fail(call, change,
                             "it returns, and writes inside the record only: " + WriteModel::expectedOf(writer));
        }

        // True and false have separate predictions: with false the record has to come back as it
        // was, and the bitmap variable is all that may change.
        for (const TBoolean writeGeometry : {TBoolean{1}, TBoolean{0}}) {
            HostValue handle("the bitmap variable", sizeof(HBITMAP), 0xEE);
            HostValue record("the record", sizeof(TCompo), fill);
            const HBITMAP none = nullptr;
            // The variable starts as null, so what it holds after the call does not stem from the
            // fill.
            handle.preset(&none, sizeof none);
            const std::vector<uint8_t> expected = model.compoAfter(
                writeGeometry != 0 ? CompoWriter::DonneGeometry : CompoWriter::DonneNoGeometry, record.data());
            record.expect(expected.data(), expected.size());
            const std::string call =
                donneCompoCall({.record = "record " + fillText(fill), .writeGeometry = writeGeometry});
            const CallOutcome outcome =
                context.call(call, [&] { e.DonneCompo(handle.as<HBITMAP>(), record.as<TCompo>(), writeGeometry); });
            // The handle's value cannot be known beforehand, so it is accepted as it stands. This
            // has to come before firstChange, which would otherwise report the new handle as an
            // unwanted write.
            handle.accept();
            std::string change = outcome.raised() ? outcome.describe() : firstChange({&handle, &record});
            // Computed even when the call raised, but used further down only if it returned; after
            // a raise the outcome's own description is reported.
            const std::string inside = WriteModel::compoDifference(record.data(), expected, "the record");
            if (!change.empty() && !outcome.raised() && !inside.empty())
                change = "the record: " + inside;
            if (!change.empty())
                context.fail(call, change,
                             writeGeometry != 0
                                 ? "it returns, and writes inside the bitmap variable and the record only"
                                 : "it returns, and writes the bitmap variable only: false asks for no "
                                   "geometry");
            // Done on each turn, after a failure too, so that a bitmap handed out is given back
            // before the variable goes away. The outcome is not judged by this rule.
            context.call(supImageCall("the bitmap DonneCompo gave"), [&] { e.SupImage(handle.as<HBITMAP>()); });
        }
    }
}

// This rule is about where a write lands. Which bytes inside a record belong to the host is
// described by the rule after it, though both compare with the same model.
constexpr Rule InsideRule = {
    .id = "records.inside",
    .level = MUST,
    .contract = "Ferolinde.h: the plug-in writes into it during the call",
    .summary = "every record write stays inside its record: no other element, no array header, nothing beyond",
    .run = checkRecordsInside,
    .does =
        "Calls every export that writes records into host arrays whose elements are fenced and "
        "filled, and compares every other byte.",
    .failure =
        "FAILED naming the call, the index and the byte written outside its record (another element, "
        "the header, or past the end).",
    .fixes =
        "A record layout that differs from the host's (packing, field order), or a wrong element "
        "stride: lay the records out as the host's header declares them.",
};

// Compares the records field by field under each poison pattern. First come the exports that take
// a single record, then MakeCompo over three indices, then InitParCompo over three pairs of
// indices.
static void checkHostBytes(RuleContext& context)
{
    if (!context.require({"PointCompo", "InitFlag", "MakeCompo", "InitParCompo", "DonneCompo", "SupImage"}))
        return;
    const TFerolindeExports& e = context.plugin();
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    // The whole set of calls is repeated for each pattern, so a host byte overwritten with a value
    // that one pattern happens to hold there shows under another.
    for (int poison = 0; poison < PoisonCount; ++poison) {
        const std::string record = "record " + poisonText(poison);
        // Ties the text of a call to the writer that selects both the export to run and the
        // prediction.
        struct Single {
            CompoWriter writer;
            std::string call;
        };
        const Single singles[] = {
            {CompoWriter::PointCompo, pointCompoCall(record)},
            {CompoWriter::InitFlag, initFlagCall(record)},
            {CompoWriter::DonneGeometry, donneCompoCall({.record = record, .writeGeometry = 1})},
            {CompoWriter::DonneNoGeometry, donneCompoCall({.record = record, .writeGeometry = 0})},
        };
        for (const Single& single : singles) {
            // New memory for each call, so no call sees what the one before it wrote. The handle
            // is made on each turn, though just the two DonneCompo turns use it.
            FencedBuffer memory(sizeof(TCompo)), handle(sizeof(HBITMAP), 0);
            poisonBytes(memory.data(), memory.size(), poison);
            // Read from the poisoned record before the call, as the expected host bytes are the
            // ones it holds now.
            const std::vector<uint8_t> expected = model.compoAfter(single.writer, memory.data());
            auto* component = memory.as<TCompo>();
            const CallOutcome outcome = context.call(single.call, [&] {
                switch (single.writer) {
                case CompoWriter::PointCompo:
                    e.PointCompo(component);
                    break;
                case CompoWriter::InitFlag:
                    e.InitFlag(component);
                    break;
                // Serves both DonneCompo entries, and the comparison supplies the flag: true for
                // DonneGeometry, false for DonneNoGeometry. A writer added to the list without a
                // case of its own would end up here.
                default:
                    e.DonneCompo(handle.as<HBITMAP>(), component, single.writer == CompoWriter::DonneGeometry);
                }
            });
            const std::string difference = outcome.raised()
                                               ? outcome.describe()
                                               : WriteModel::compoDifference(memory.data(), expected, "the record");
            if (!difference.empty())
                context.fail(single.call, difference, WriteModel::expectedOf(single.writer));
            // The other two exports are not given the handle, so for them it is still 0 and there
            // is nothing to hand back.
            if (single.writer == CompoWriter::DonneGeometry || single.writer == CompoWriter::DonneNoGeometry)
                context.call(supImageCall("the bitmap DonneCompo gave"), [&] { e.SupImage(handle.as<HBITMAP>()); });
        }

        const std::string threeComponents = "array of 3 TCompo " + poisonText(poison);
        for (uint16_t index = 0; index < 3; ++index) {
            PoisonedArray<TCompo> components(3, poison);
            // Copied before the call. The expected elements below do not include the header, so it
            // is passed to arrayDifference separately.
            const std::vector<uint8_t> header(components.bytes(), components.bytes() + ArrayHeaderBytes);
            std::vector<std::vector<uint8_t>> expected;
            // Builds the expected state of the whole array: the model's prediction for the element
            // at `index`, and the present bytes for the other two. For index 1, elements 0 and 2
            // must come back as they are now.
            for (uint16_t i = 0; i < 3; ++i)
                expected.push_back(i == index
                                       ? model.compoAfter(CompoWriter::MakeCompo,
                                                          components.bytes() + ArrayHeaderBytes + i * sizeof(TCompo))
                                       : bytesOf(&components[i]));
            const std::string call = makeCompoCall({.index = index, .components = threeComponents});
            const CallOutcome outcome =
                context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, EnglishLanguage); });
            // The comparison for a single record is passed in as a function, which lets the same
            // array walk serve components here and parameter records below.
            const std::string difference =
                outcome.raised() ? outcome.describe()
                                 : arrayDifference(components, header, expected, WriteModel::compoDifference);
            if (!difference.empty())
                context.fail(call, difference, WriteModel::expectedOf(CompoWriter::MakeCompo));
        }

        // Two unequal pairs and one equal pair, so that a swap of the two indices shows and the
        // middle elements are reached as well.
        const std::pair<uint16_t, uint16_t> indexes[] = {{0, 2}, {2, 0}, {1, 1}};
        for (const auto& pair : indexes) {
            const uint16_t index = pair.first, parameterIndex = pair.second;
            PoisonedArray<TCompo> components(3, poison);
            PoisonedArray<TParCompo> parameters(3, poison);
            const std::vector<uint8_t> componentHeader(components.bytes(), components.bytes() + ArrayHeaderBytes);
            const std::vector<uint8_t> parameterHeader(parameters.bytes(), parameters.bytes() + ArrayHeaderBytes);
            // The new value is 0x1234, whose two bytes differ from each other, so a copy with its
            // bytes in the wrong order would not match.
            const uint16_t counterBefore = 0x1233;
            uint16_t counter = counterBefore;
            std::vector<std::vector<uint8_t>> expectedComponents, expectedParameters;
            // Fills both lists in one pass, each with its own index. For the pair 0, 2 the model
            // predicts component 0 and parameter record 2, and the other four elements are
            // expected unchanged.
            for (uint16_t i = 0; i < 3; ++i) {
                const auto* component = reinterpret_cast<const uint8_t*>(&components[i]);
                const auto* parameter = reinterpret_cast<const uint8_t*>(&parameters[i]);
                expectedComponents.push_back(i == index ? model.compoAfter(CompoWriter::InitParCompo, component)
                                                        : bytesOf(&components[i]));
                // The parameter record is predicted with the component index, not with its own
                // position in the array. Record 2 of the pair 0, 2 must therefore hold 0 as its
                // componentIndex.
                expectedParameters.push_back(i == parameterIndex
                                                 ? model.parameterAfter(parameter, index, counterBefore + 1)
                                                 : bytesOf(&parameters[i]));
            }
            const std::string call = initParCompoCall({.index = index,
                                                       .parameterIndex = parameterIndex,
                                                       .arrays = "arrays of 3 " + poisonText(poison),
                                                       .counter = counterBefore});
            const CallOutcome outcome = context.call(call, [&] {
                // The counter and the parameter index are plain locals here and are not compared
                // after the call; this rule looks at the two arrays.
                e.InitParCompo(0, index, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                               nullptr);
            });
            std::string difference = outcome.raised() ? outcome.describe()
                                                      : arrayDifference(components, componentHeader, expectedComponents,
                                                                        WriteModel::compoDifference);
            // A raised call also ends here, as its description is not empty.
            if (!difference.empty()) {
                context.fail(call, "the component array: " + difference,
                             WriteModel::expectedOf(CompoWriter::InitParCompo));
                // Goes on to the next pair without looking at the parameter array, so one call
                // gives one failure.
                continue;
            }
            // The same variable is used again; it is empty at this point, because a component
            // difference has already left the loop.
            difference =
                arrayDifference(parameters, parameterHeader, expectedParameters, WriteModel::parameterDifference);
            // The ranges in the text are written by hand. The written ones and the host's together
            // cover bytes 0 to 151 without a gap or an overlap, and have to be kept in step with
            // the layout of TParCompo. The counter value printed at the end is 4660, which is
            // 0x1234.
            if (!difference.empty())
                context.fail(call, "the parameter array: " + difference,
                             "InitParCompo writes only parameter record " + std::to_string(parameterIndex) +
                                 ": bytes 0-5, 8-19, 44-47 and 72-151, with the values its own call writes, "
                                 "componentIndex the index zero-extended and counterValue the counter's new value "
                                 "(" +
                                 std::to_string(counterBefore + 1) +
                                 "); bytes 6-7, 20-43 and 48-71 are the host's and stay, and no other element changes");
        }
    }
}

// The description names what the model learns and from which export, so it has to follow a change
// in the learning as well as one in the calls above.
constexpr Rule HostBytesRule = {
    .id = "records.host-bytes",
    .level = MUST,
    .contract =
        "HostRecords.h: the plug-in writes only the named fields below and never touches the bytes marked host*",
    .summary =
        "every record writer writes only its fields, with the component's own values, and leaves every host byte of "
        "the record as it was",
    .run = checkHostBytes,
    .does =
        "Learns the component's geometry (PointCompo), name field (MakeCompo) and fixed parameter fields "
        "(InitParCompo) from its own calls into records filled with two byte patterns that differ at every byte "
        "and are never zero; then calls PointCompo, InitFlag, DonneCompo with true and false, MakeCompo and "
        "InitParCompo into such records and compares every byte with what the contract and those values predict.",
    .failure =
        "FAILED naming the call, the field or the host byte range (\"byte 30 of element 1 (host bytes 26-35)\"), "
        "the bytes found and the bytes expected; or a learned value that depends on the host's bytes, a name not "
        "zero-padded, a point byte not 0.",
    .fixes =
        "A record cleared or copied whole instead of written field by field, a name copied without its padding, a "
        "field written wider than it is, geometry written by one export and not by another: write each named field "
        "in its own width and nothing else.",
};

namespace {

// Holds the two rules of this file, in the order in which the family lists them.
const Rule Rows[] = {
    InsideRule,
    HostBytesRule,
};

}  // namespace

// Keeps the two ends of the array and no count, so Rows can grow without a change here. A const
// object at namespace scope is visible to other files only if a declaration with extern came
// before it.
const RuleFamily RecordRules = {std::begin(Rows), std::end(Rows)};
