/*
 * Learns which values the component writes into its records, then predicts whole records from them
 * and words any difference. WriteModel::learn makes each of three calls on memory filled with two
 * different patterns; a field that differs between the two was not written independently of the
 * old bytes. What it learns goes into compo_ and parameter_, so it has to run before compoAfter
 * and parameterAfter, which lay the learned fields over a copy of the record as it was. The
 * difference functions then compare a real record with that prediction, stretch by stretch, along
 * the span tables.
 */
#include "WriteModel.h"

#include <cstring>
#include <iterator>

#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/WatchedMemory.h"

namespace {

// A stretch of a record: a field the contract names, or bytes of the host's.
struct Span {
    const char* name;  // null: the host's bytes
    size_t offset, bytes;
};

// clang-format off
#define FIELD(Record, name, member) {name, offsetof(Record, member), sizeof(Record::member)}
// clang-format on
// clang-format off
#define POINT_FIELD(i, part) {"points[" #i "]." #part, offsetof(TCompo, points) + (i) * sizeof(TCompoPoint) + \
                              offsetof(TCompoPoint, part), sizeof(TCompoPoint::part)}
// clang-format on
// clang-format off
#define HOST_BYTES(Record, member) {nullptr, offsetof(Record, member), sizeof(Record::member)}
// clang-format on

// Every byte of a TCompo, in order.
const Span CompoSpans[] = {
    HOST_BYTES(TCompo, host0),
    FIELD(TCompo, "the name field", name),
    HOST_BYTES(TCompo, host26),
    FIELD(TCompo, "symbolWidth", symbolWidth),
    FIELD(TCompo, "symbolHeight", symbolHeight),
    HOST_BYTES(TCompo, host40),
    FIELD(TCompo, "flagWord", flagWord),
    FIELD(TCompo, "pointCount", pointCount),
    POINT_FIELD(0, x),
    POINT_FIELD(0, y),
    {nullptr, offsetof(TCompo, points) + offsetof(TCompoPoint, hostBytes), sizeof(TCompoPoint::hostBytes)},
    POINT_FIELD(0, pointByte),
    POINT_FIELD(1, x),
    POINT_FIELD(1, y),
    {nullptr, offsetof(TCompo, points) + sizeof(TCompoPoint) + offsetof(TCompoPoint, hostBytes),
     sizeof(TCompoPoint::hostBytes)},
    POINT_FIELD(1, pointByte),
    HOST_BYTES(TCompo, host76),
};

// The geometry PointCompo writes: the spans of CompoSpans that are fields,
// but the name and the flag word.
const Span GeometrySpans[] = {
    FIELD(TCompo, "symbolWidth", symbolWidth),
    FIELD(TCompo, "symbolHeight", symbolHeight),
    FIELD(TCompo, "pointCount", pointCount),
    POINT_FIELD(0, x),
    POINT_FIELD(0, y),
    POINT_FIELD(0, pointByte),
    POINT_FIELD(1, x),
    POINT_FIELD(1, y),
    POINT_FIELD(1, pointByte),
};
// Kept out of GeometrySpans because PointCompo is not expected to write the name. Its offset also
// tells spanDifference which span is the name.
const Span NameSpan = FIELD(TCompo, "the name field", name);

// Every byte of a TParCompo, in order.
// clang-format off
#define VALUE(i) {"values[" #i "]", offsetof(TParCompo, values) + (i) * sizeof(double), sizeof(double)}
// clang-format on
const Span ParameterSpans[] = {
    FIELD(TParCompo, "headCode", headCode),
    FIELD(TParCompo, "word4", word4),
    HOST_BYTES(TParCompo, host6),
    FIELD(TParCompo, "componentIndex", componentIndex),
    FIELD(TParCompo, "dword12", dword12),
    FIELD(TParCompo, "counterValue", counterValue),
    FIELD(TParCompo, "word18", word18),
    HOST_BYTES(TParCompo, host20),
    FIELD(TParCompo, "word44", word44),
    FIELD(TParCompo, "word46", word46),
    HOST_BYTES(TParCompo, host48),
    VALUE(0),
    VALUE(1),
    VALUE(2),
    VALUE(3),
    VALUE(4),
    VALUE(5),
    VALUE(6),
    VALUE(7),
    VALUE(8),
    VALUE(9),
};
// The parameter fields whose values do not depend on the arguments.
const Span FixedParameterSpans[] = {
    FIELD(TParCompo, "headCode", headCode),
    FIELD(TParCompo, "word4", word4),
    FIELD(TParCompo, "dword12", dword12),
    FIELD(TParCompo, "word18", word18),
    FIELD(TParCompo, "word44", word44),
    FIELD(TParCompo, "word46", word46),
    VALUE(0),
    VALUE(1),
    VALUE(2),
    VALUE(3),
    VALUE(4),
    VALUE(5),
    VALUE(6),
    VALUE(7),
    VALUE(8),
    VALUE(9),
};
#undef VALUE
#undef HOST_BYTES
#undef POINT_FIELD
#undef FIELD

// The end is inclusive: first 36 and count 2 give "bytes 36-37". The count must be at least 1.
std::string rangeText(size_t first, size_t count)
{
    return count == 1 ? "byte " + std::to_string(first)
                      : "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// "symbolWidth (bytes 36-37)", "host bytes 26-35"
std::string spanText(const Span& span)
{
    return span.name == nullptr ? "host " + rangeText(span.offset, span.bytes)
                                : std::string(span.name) + " (" + rangeText(span.offset, span.bytes) + ")";
}

// Both pointers are the starts of whole records, not of the field: the span's offset is added
// here.
bool sameBytes(const void* a, const void* b, const Span& span)
{
    return std::memcmp(static_cast<const uint8_t*>(a) + span.offset, static_cast<const uint8_t*>(b) + span.offset,
                       span.bytes) == 0;
}

const wchar_t* nameUnits(const uint8_t* record)
{
    return reinterpret_cast<const wchar_t*>(record + offsetof(TCompo, name));
}
// 20 bytes of 2-byte wchar_t: 10 code units. A name may fill them all, so code that reads the
// field must stop at this count and not rely on a zero.
constexpr size_t NameUnits = sizeof(TCompo::name) / sizeof(wchar_t);

// "" when the name field holds a text and zero code units after it to the
// end; else "code units 6-9 not zero after its text "Probe" (they hold ...)".
std::string namePaddingFault(const uint8_t* record)
{
    const wchar_t* units = nameUnits(record);
    // A name of all 10 units ends this loop at NameUnits; nothing is left to check after it and
    // the result is "".
    size_t length = 0;
    while (length < NameUnits && units[length] != 0)
        ++length;
    // first keeps the value NameUnits as long as no stray unit is found. Otherwise the range runs
    // from the first to the last stray unit, including zeros between them: with "Probe" in units
    // 0-4, a zero in 5 and strays in 6 and 9, it is 6-9, which is 8 bytes from byte 6 + 12 = 18 of
    // the record.
    size_t first = NameUnits, last = 0;
    for (size_t i = length; i < NameUnits; ++i) {
        if (units[i] != 0) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first == NameUnits)
        return "";
    const size_t offset = offsetof(TCompo, name) + first * sizeof(wchar_t);
    return "code units " + std::to_string(first) + "-" + std::to_string(last) + " not zero after its text " +
           quoted(std::wstring(units, length)) + " (they hold " +
           bytesText(record + offset, (last - first + 1) * sizeof(wchar_t)) + ")";
}

// Reports only the first differing span in table order, or "" when none differs. Both records must
// be as long as the table reaches.
std::string spanDifference(const Span* begin, const Span* end, const uint8_t* actual,
                           const std::vector<uint8_t>& expected, const std::string& record, bool isCompo)
{
    for (const Span* span = begin; span != end; ++span) {
        if (sameBytes(actual, expected.data(), *span))
            continue;
        if (span->name == nullptr) {
            // This needs no end check: sameBytes has just found a difference inside the span, so
            // the loop stops there at the latest.
            size_t byte = span->offset;
            while (actual[byte] == expected[byte])
                ++byte;
            return "byte " + std::to_string(byte) + " of " + record + " (" + spanText(*span) + ") holds " +
                   hex(actual[byte], 2) + ", expected " + hex(expected[byte], 2) + ", as the host left it";
        }
        // A name where the writer writes one: the host's bytes hold no zero code unit.
        const bool nameExpected = std::wstring(nameUnits(expected.data()), NameUnits).find(L'\0') != std::wstring::npos;
        // The code units were read for a parameter record too, where they are no name, hence
        // isCompo. When no zero is expected in the name, it is compared as raw bytes below.
        if (isCompo && span->offset == NameSpan.offset && nameExpected) {
            // The padding is looked at before the text: with the right name and leftovers behind
            // it, the held and the wanted text would both read "Probe" and the message would
            // explain nothing.
            const std::string padding = namePaddingFault(actual);
            if (!padding.empty())
                return spanText(*span) + " of " + record + ": " + padding;
            const std::wstring held = textBeforeZero(nameUnits(actual), NameUnits);
            const std::wstring wanted = textBeforeZero(nameUnits(expected.data()), NameUnits);
            // The number of zeros is what the wanted name leaves of the 10 units: "Probe" leaves
            // 5.
            return spanText(*span) + " of " + record + " holds " + quoted(held) + " (" +
                   bytesText(actual + span->offset, span->bytes) + "), expected " + quoted(wanted) + " and " +
                   std::to_string(NameUnits - wanted.size()) +
                   (NameUnits - wanted.size() == 1 ? " zero code unit" : " zero code units");
        }
        return spanText(*span) + " of " + record + " holds " + bytesText(actual + span->offset, span->bytes) +
               ", expected " + bytesText(expected.data() + span->offset, span->bytes);
    }
    return "";
}

// Both pointers are record starts, so the field lands at the same offset it came from.
void copySpan(uint8_t* to, const void* from, const Span& span)
{
    std::memcpy(to + span.offset, static_cast<const uint8_t*>(from) + span.offset, span.bytes);
}

}  // namespace

// At offset 0, pattern 0 gives 1 + 17 = 18 and pattern 1 gives 1 + 118 = 119; at offset 1, pattern
// 0 gives 1 + 54 = 55. The largest remainder is 250, so the result fits a byte.
uint8_t poisonByte(int poison, size_t offset)
{
    // 1 to 251: never zero; the next byte 37 further on, the other poison
    // 101 further on, modulo a prime, so no two neighbours and no two
    // poisons agree.
    return static_cast<uint8_t>(1 + (offset * 37 + static_cast<size_t>(poison) * 101 + 17) % 251);
}

void poisonBytes(void* bytes, size_t count, int poison)
{
    for (size_t i = 0; i < count; ++i)
        static_cast<uint8_t*>(bytes)[i] = poisonByte(poison, i);
}

// Names two patterns only: 0 is A and any other number is B.
std::string poisonText(int poison)
{
    return std::string("filled with pattern ") + (poison == 0 ? "A" : "B");
}

// All three exports are required because learn calls each of them. If require refuses, the model
// is not asked for and the caller gets null.
const WriteModel* requireWriteModel(RuleContext& context)
{
    return context.require({"PointCompo", "MakeCompo", "InitParCompo"}) ? context.writeModel() : nullptr;
}

// Returns true only if learning added no failure. A call that raised ends it at once, before
// compo_ and parameter_ are set; a disagreement between the patterns is reported, and learning
// goes on to the end.
bool WriteModel::learn(RuleContext& context)
{
    const TFerolindeExports& e = context.plugin();
    // The context may already hold failures of the running rule, so the result is judged by the
    // increase and not by the count itself.
    const int failuresBefore = context.failureCount();
    TCompo pointed[PoisonCount], named[PoisonCount];
    TParCompo parameters[PoisonCount];
    std::string pointCalls[PoisonCount], makeCalls[PoisonCount], initParCalls[PoisonCount];
    const char* const learned = "it returns: the component's own record values are learned from this call";
    // Each pass makes the same three calls with the same arguments and changes only the fill
    // pattern, so a difference between the passes points to the old bytes.
    for (int poison = 0; poison < PoisonCount; ++poison) {
        FencedBuffer record(sizeof(TCompo));
        poisonBytes(record.data(), record.size(), poison);
        pointCalls[poison] = pointCompoCall("record " + poisonText(poison));
        CallOutcome outcome = context.call(pointCalls[poison], [&] { e.PointCompo(record.as<TCompo>()); });
        if (outcome.raised()) {
            context.fail(pointCalls[poison], outcome.describe(), learned);
            return false;
        }
        // Copied out now, because the buffer ends with this pass of the loop.
        std::memcpy(&pointed[poison], record.data(), sizeof(TCompo));

        // Index 1 of three elements has a neighbour on both sides, so it differs from both the
        // first and the last element. Only element 1 is kept for the model.
        PoisonedArray<TCompo> components(3, poison);
        makeCalls[poison] = makeCompoCall({.index = 1, .components = "array of 3 TCompo " + poisonText(poison)});
        outcome =
            context.call(makeCalls[poison], [&] { e.MakeCompo(0, 1, &components.variable, 0, 0, 0, EnglishLanguage); });
        if (outcome.raised()) {
            context.fail(makeCalls[poison], outcome.describe(), learned);
            return false;
        }
        named[poison] = components[1];

        PoisonedArray<TCompo> initialised(3, poison);
        PoisonedArray<TParCompo> parameterArray(3, poison);
        // Declared inside the loop so that InitParCompo gets the address of a counter holding 7 in
        // both passes; a value carried over from the first pass would change the arguments of the
        // second.
        uint16_t counter = 7;
        const uint16_t parameterIndex = 1;
        initParCalls[poison] = initParCompoCall(
            {.index = 1, .parameterIndex = 1, .arrays = "arrays of 3 " + poisonText(poison), .counter = 7});
        outcome = context.call(initParCalls[poison], [&] {
            e.InitParCompo(0, 1, &parameterIndex, &initialised.variable, &parameterArray.variable, 0, &counter, 0, 0,
                           nullptr);
        });
        if (outcome.raised()) {
            context.fail(initParCalls[poison], outcome.describe(), learned);
            return false;
        }
        // Only the parameter record is learned from this call. The component record it initialised
        // is not kept, since compoAfter predicts that one from PointCompo and MakeCompo.
        parameters[poison] = parameterArray[1];
    }

    // Reports every differing span, not just the first, and blames the second call. A field left
    // unwritten is caught because the patterns differ at every offset: an unwritten symbolWidth at
    // byte 36 starts with 5F under pattern A (1 + 1349 % 251 = 95) and with C4 under pattern B (1
    // + 1450 % 251 = 196).
    auto judgeAgreement = [&](const Span* begin, const Span* end, const void* first, const void* second,
                              const std::string* calls, const char* what) {
        for (const Span* span = begin; span != end; ++span) {
            if (sameBytes(first, second, *span))
                continue;
            const auto* a = static_cast<const uint8_t*>(first) + span->offset;
            const auto* b = static_cast<const uint8_t*>(second) + span->offset;
            context.fail(calls[1],
                         spanText(*span) + " holds " + bytesText(b, span->bytes) + ", and " +
                             bytesText(a, span->bytes) + " after " + calls[0] + ": it depends on the host's bytes",
                         std::string(what) + ", the same whatever the record held before");
        }
    };
    judgeAgreement(std::begin(GeometrySpans), std::end(GeometrySpans), &pointed[0], &pointed[1], pointCalls,
                   "PointCompo writes every geometry field");
    // Agreement alone would accept a wrong value written both times, so the point bytes and the
    // name's padding are also checked by value, for each pattern.
    for (int poison = 0; poison < PoisonCount; ++poison) {
        for (const Span& span : GeometrySpans) {
            const uint8_t* held = reinterpret_cast<const uint8_t*>(&pointed[poison]) + span.offset;
            // The size of one byte is what picks out the point bytes here. Another one-byte field
            // added to GeometrySpans would also be required to be 0.
            if (span.bytes != 1 || *held == 0)
                continue;
            context.fail(pointCalls[poison],
                         spanText(span) + " of the record holds " + bytesText(held, 1) + ", expected 00",
                         "each connection point's point byte (byte 11 of its TCompoPoint) written 0");
            // One failure per pattern is enough, even if both points hold a wrong byte.
            break;
        }
        // Leftovers behind the name can be the same under both patterns, which the comparison of
        // the two names below would not notice.
        const std::string padding = namePaddingFault(reinterpret_cast<const uint8_t*>(&named[poison]));
        if (!padding.empty())
            context.fail(makeCalls[poison], "the name field (bytes 6-25) of element 1: " + padding,
                         "the name zero-padded to all 10 code units");
    }
    // NameSpan is a single object, so its address and the address plus one form a range of one
    // span.
    judgeAgreement(&NameSpan, &NameSpan + 1, &named[0], &named[1], makeCalls,
                   "MakeCompo writes all 20 bytes of the name field");
    // componentIndex and counterValue are left out of these spans because their values depend on
    // the arguments; parameterAfter fills them in from its own.
    judgeAgreement(std::begin(FixedParameterSpans), std::end(FixedParameterSpans), &parameters[0], &parameters[1],
                   initParCalls, "InitParCompo writes every field of parameter record 1 that is not the host's");

    // Pattern A's record stands for both. Its flag word and host bytes still hold whatever that
    // call left there, but compoAfter copies only the geometry and the name out of compo_.
    compo_ = pointed[0];
    copySpan(reinterpret_cast<uint8_t*>(&compo_), &named[0], NameSpan);
    parameter_ = parameters[0];
    // The model is stored even after a disagreement, so the returned value, and not the fields,
    // tells whether it can be used.
    return context.failureCount() == failuresBefore;
}

// Starts from a copy of the bytes before the call, so whatever the writer is not expected to touch
// is predicted unchanged. `before` must point to a whole TCompo and is not modified.
std::vector<uint8_t> WriteModel::compoAfter(CompoWriter writer, const uint8_t* before) const
{
    std::vector<uint8_t> after(before, before + sizeof(TCompo));
    switch (writer) {
    case CompoWriter::InitFlag: {
        const uint16_t one = 1;
        // Stored low byte first, the value 1 becomes the 01 00 that expectedOf promises.
        std::memcpy(after.data() + offsetof(TCompo, flagWord), &one, sizeof one);
        break;
    }
    // Nothing is written in this case: the prediction is the record as it was.
    case CompoWriter::DonneNoGeometry:
        break;
    case CompoWriter::MakeCompo:
    case CompoWriter::InitParCompo:
        // Only these two writers set the name. The fall-through then adds the geometry, which they
        // share with PointCompo and DonneCompo with true.
        copySpan(after.data(), &compo_, NameSpan);
        [[fallthrough]];
    case CompoWriter::PointCompo:
    case CompoWriter::DonneGeometry:
        for (const Span& span : GeometrySpans)
            copySpan(after.data(), &compo_, span);
    }
    return after;
}

// The index and the counter come from the caller, since learn saw them for one set of arguments
// only. counterAfter is the value expected in the record and is stored as given.
std::vector<uint8_t> WriteModel::parameterAfter(const uint8_t* before, uint16_t index, uint16_t counterAfter) const
{
    std::vector<uint8_t> after(before, before + sizeof(TParCompo));
    for (const Span& span : FixedParameterSpans)
        copySpan(after.data(), &parameter_, span);
    // The field takes four bytes while the index has two. Index 1 becomes 01 00 00 00, so a
    // component that leaves the upper half unwritten shows up as a difference.
    const uint32_t zeroExtended = index;
    std::memcpy(after.data() + offsetof(TParCompo, componentIndex), &zeroExtended, sizeof zeroExtended);
    std::memcpy(after.data() + offsetof(TParCompo, counterValue), &counterAfter, sizeof counterAfter);
    return after;
}

std::string WriteModel::compoDifference(const uint8_t* actual, const std::vector<uint8_t>& expected,
                                        const std::string& record)
{
    // CompoSpans covers the host's bytes and the flag word as well as the learned fields, so a
    // stray write anywhere in the record is found too.
    return spanDifference(std::begin(CompoSpans), std::end(CompoSpans), actual, expected, record, true);
}

std::string WriteModel::parameterDifference(const uint8_t* actual, const std::vector<uint8_t>& expected,
                                            const std::string& record)
{
    // The final false keeps the name wording out: a parameter record has no name field.
    return spanDifference(std::begin(ParameterSpans), std::end(ParameterSpans), actual, expected, record, false);
}

// The wording for reports of what compoAfter computes. The two switches go through the same
// writers, so a change to what one of them predicts has to be made in the other as well.
std::string WriteModel::expectedOf(CompoWriter writer)
{
    const char* const geometry =
        "the geometry fields (symbolWidth, symbolHeight, pointCount, each point's x, y and "
        "point byte 0) with the values its PointCompo writes";
    const char* const hostBytes = "; every other byte of the record is the host's and stays as it was";
    switch (writer) {
    case CompoWriter::PointCompo:
        return std::string("PointCompo writes only ") + geometry + hostBytes;
    case CompoWriter::DonneGeometry:
        return std::string("DonneCompo with true writes only ") + geometry + hostBytes;
    case CompoWriter::DonneNoGeometry:
        return "DonneCompo with false writes no byte of the record";
    case CompoWriter::InitFlag:
        return "InitFlag writes 01 00 at byte 48 (flagWord) and nothing else";
    case CompoWriter::MakeCompo:
    case CompoWriter::InitParCompo:
        return std::string(writer == CompoWriter::MakeCompo ? "MakeCompo" : "InitParCompo") +
               " writes only the component at the index: " + geometry +
               ", and the name field as its MakeCompo writes it, zero-padded to 10 code units" + hostBytes +
               ", and no other element changes";
    }
    // Reached only by a value outside the cases above, since each of them returns.
    return "";
}
