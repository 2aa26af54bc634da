// What each record writer may write: the fields HostRecords.h names, with
// the component's own values, and nothing else of a TCompo or a TParCompo.
//
// The values are learned from the component's own calls into poisoned
// records, twice, with two poisons that differ at every byte: a field that
// holds the same bytes after both calls is written, one that does not
// depends on the host's bytes, which is a failure of its own. From those
// values and the contract the model predicts every byte of a record after
// each writer, given the bytes it held before; every byte outside the
// written fields must stay as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RuleContext.h"
#include "Hex.h"
#include "HostBuffers.h"
#include "symbol/HostRecords.h"

// The exports that write a TCompo, DonneCompo once for each Boolean.
enum class CompoWriter { PointCompo, InitFlag, MakeCompo, InitParCompo, DonneGeometry, DonneNoGeometry };

// Two poisons, for the bytes whose value the contract leaves free: a
// pattern that differs from byte to byte and from the other poison at every
// byte, and is never zero, so a clear, a shifted copy or a missing write all
// show. Poison 0 is "pattern A", poison 1 "pattern B".
constexpr int PoisonCount = 2;
uint8_t poisonByte(int poison, size_t offset);
void poisonBytes(void* bytes, size_t count, int poison);
// "filled with pattern A"
std::string poisonText(int poison);

class WriteModel {
public:
    // Learns the component's own answers: the geometry from PointCompo, the
    // name field from MakeCompo, the parameter record's fields that do not
    // depend on the arguments from InitParCompo, which it must have. False,
    // with the failures recorded, when a call raised or an answer breaks the
    // contract by itself (a value that depends on host bytes, a name not
    // zero-padded, a point byte not 0). RuleContext::writeModel() learns it once
    // for the rule.
    bool learn(RuleContext& context);

    // The record after `writer`, given its bytes before.
    std::vector<uint8_t> compoAfter(CompoWriter writer, const uint8_t* before) const;
    // The parameter record after InitParCompo with this component index and
    // the counter's new value.
    std::vector<uint8_t> parameterAfter(const uint8_t* before, uint16_t index, uint16_t counterAfter) const;

    // "" when a TCompo `actual` holds `expected`, else the first field or
    // host byte range that differs, named in `record` ("element 1", "the
    // record"), with the bytes found and expected: "byte 30 of element 1
    // (host bytes 26-35) holds 0x00, expected 0x5F", "the name field of
    // element 1: code units 6-9 not zero after its text".
    static std::string compoDifference(const uint8_t* actual, const std::vector<uint8_t>& expected,
                                       const std::string& record);
    static std::string parameterDifference(const uint8_t* actual, const std::vector<uint8_t>& expected,
                                           const std::string& record);
    // What the contract expects of a writer, for the failures' expected text.
    static std::string expectedOf(CompoWriter writer);

private:
    TCompo compo_{};         // the geometry and the name field, as learned
    TParCompo parameter_{};  // the fields that do not depend on the arguments
};

// The rule's write model (RuleContext::writeModel), for a rule that judges records
// by it: null where the component lacks a writer it is learned from (the
// rule skipped) or where it could not be learned (the failures recorded).
const WriteModel* requireWriteModel(RuleContext& context);

// A host array of `count` records, each filled with `poison`; its header
// holds the real count, reference count 1 and the poison's first bytes in
// its unused ones.
template <typename Element> class PoisonedArray : public HostArray<Element> {
public:
    PoisonedArray(size_t count, int poison) : HostArray<Element>(count, poisonByte(poison, 0))
    {
        for (size_t i = 0; i < count; ++i)
            poisonBytes(&(*this)[i], sizeof(Element), poison);
    }
};

// "" when every element of `array` holds what `expected` gives for it (the
// bytes of element i) and its header is as `header`, else the first
// difference; `recordDifference` is compoDifference or parameterDifference.
template <typename Element>
std::string arrayDifference(const HostArray<Element>& array, const std::vector<uint8_t>& header,
                            const std::vector<std::vector<uint8_t>>& expected,
                            std::string (*recordDifference)(const uint8_t*, const std::vector<uint8_t>&,
                                                            const std::string&))
{
    for (size_t i = 0; i < header.size(); ++i)
        if (array.bytes()[i] != header[i])
            return "byte " + std::to_string(i) + " of the array header holds " + hex(array.bytes()[i], 2) +
                   ", expected " + hex(header[i], 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string difference =
            recordDifference(reinterpret_cast<const uint8_t*>(&array[i]), expected[i], "element " + std::to_string(i));
        if (!difference.empty())
            return difference;
    }
    return "";
}
