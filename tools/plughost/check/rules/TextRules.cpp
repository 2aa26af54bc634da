// The text family: what PrintCompo writes past its last line and for a
// negative index, and what the identity strings hold.
#include <climits>

#include "Check.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "RuleFamily.h"

// The number of lines is also the first index past them, so the rows start there. Each row makes
// its own call with fresh buffers and stops at its first failure, so an index is reported at most
// once. A negative count from printLineCount ends the check before a row is called.
static void checkPrintEnd(Check& check)
{
    if (!check.require({"PrintCompo"}))
        return;
    const int32_t lines = printLineCount(check);
    if (lines < 0)
        return;
    check.note(std::to_string(lines) + " line" + (lines == 1 ? "" : "s") + " before the end marker");
    const TFerolindeExports& e = check.plugin();

    struct Row {
        int32_t index;
        bool past;  // past the last line; else a negative index
    };
    // With 2 lines the indices past the end are 2, 3, 12 and INT32_MAX. Both ends of int32_t are
    // tried because arithmetic on the index, such as index + 1 or index - 1, overflows only there.
    const Row rows[] = {{lines, true}, {lines + 1, true}, {lines + 10, true}, {INT32_MAX, true},
                        {-1, false},   {-2, false},       {INT32_MIN, false}};
    for (const Row& row : rows) {
        constexpr int32_t Units = 64;
        // The buffer is made in bytes, while PrintCompo is told its size in code units: 64 units
        // of 2 bytes make 128. The fill bytes are what the comparison after the call looks for, so
        // they must match those given to firstChangedBuffer.
        FencedBuffer buffer(Units * sizeof(wchar_t), 0xCC), first(8, 0xAB), second(8, 0xAB);
        // The host's end marker starts false past the end, so that its change shows.
        FencedBuffer end(1, row.past ? 0 : 0xAB);
        const std::string call =
            "PrintCompo(0, buffer of 64, size 64, line " + std::to_string(row.index) + ", language 9, 0, ...)";
        // Its result is arguments.results' to judge.
        const CallOutcome outcome = check.call(call, [&] {
            e.PrintCompo(0, buffer.as<wchar_t>(), Units, row.index, EnglishLanguage, 0, first.as<int64_t>(),
                         second.as<double>(), end.as<uint8_t>());
        });
        const std::string wanted = row.past ? "only the end marker changes, to true"
                                            : errorName(PluginErrorListIndex, row.index) + ", nothing written";
        // Past the end any exception is a failure. For a negative index the exception is the
        // wanted answer, so it goes on to errorMismatch.
        if (row.past && outcome.raised()) {
            check.fail(call, outcome.describe(), wanted);
            continue;
        }
        // An empty mismatch means that the wanted list error came, with this index. The row is not
        // finished then: the buffers still have to prove that nothing was written before the
        // raise.
        if (!row.past) {
            const std::string mismatch = errorMismatch(outcome, PluginErrorListIndex, row.index);
            if (!mismatch.empty()) {
                check.fail(call, mismatch, wanted);
                continue;
            }
        }
        // Both kinds of row come here, also after a raise, so a plug-in that writes a text and
        // then raises the right error still fails.
        const std::string changed = firstChangedBuffer(
            {{"destination", buffer, 0xCC}, {"first value", first, 0xAB}, {"second value", second, 0xAB}});
        if (!changed.empty()) {
            check.fail(call, changed, wanted);
            continue;
        }
        // Past the end any value but 0 counts as true, so 1 and 0xFF both pass. For a negative
        // index the marker must still hold the host's 0xAB, and even a 0 written there fails.
        if (row.past && end.data()[0] == 0)
            check.fail(call, "the end marker stayed false", wanted);
        else if (!row.past && end.data()[0] != 0xAB)
            check.fail(call, "the end marker holds " + hex(end.data()[0], 2) + ", the host put 0xAB", wanted);
    }
}

// Reports the first zero of each string, at most one failure for each. If "Abc" is sent with its
// terminator counted, the length byte is 4 and the zero is text byte 3, which is buffer byte 4
// because the length byte itself is buffer byte 0.
static void checkIdentityZeroBytes(Check& check)
{
    if (!check.require({"Identity"}))
        return;
    const IdentityAnswer answer = askIdentity(check);
    if (answer.outcome.raised())
        return check.fail(answer.call, answer.outcome.describe(), "the five identity strings");
    for (int i = 0; i < IdentityStringCount; ++i) {
        const std::string& text = answer.strings[i];
        const size_t zero = text.find('\0');
        if (zero == std::string::npos)
            continue;
        check.fail(answer.call,
                   std::string("the ") + IdentityStringNames[i] + " string's length byte is " +
                       std::to_string(text.size()) + ", and its text byte " + std::to_string(zero) + " (buffer byte " +
                       std::to_string(zero + 1) + ") is a zero",
                   "a length byte that counts the text alone, no zero: the string has no terminating zero, and a "
                   "host shows and compares every byte the length byte counts");
    }
}

// Reports only the first byte outside the range in each string: for the UTF-8 pair 0xC3 0xA9 the
// message names 0xC3 and the search of that string ends.
static void checkIdentityAscii(Check& check)
{
    if (!check.require({"Identity"}))
        return;
    const IdentityAnswer answer = askIdentity(check);
    if (answer.outcome.raised())
        return check.fail(answer.call, answer.outcome.describe(), "the five identity strings");
    for (int i = 0; i < IdentityStringCount; ++i) {
        const std::string& text = answer.strings[i];
        for (size_t at = 0; at < text.size(); ++at) {
            // As a signed char a byte such as 0xE9 would be -23; as uint8_t the range test and the
            // message both see 233.
            const auto byte = static_cast<uint8_t>(text[at]);
            // A zero is text.identity-no-zero-bytes' to judge.
            if ((byte >= 0x20 && byte <= 0x7E) || byte == 0)
                continue;
            check.fail(answer.call,
                       std::string("the ") + IdentityStringNames[i] + " string's byte " + std::to_string(at) + " is " +
                           hex(byte, 2),
                       "printable ASCII (0x20 to 0x7E): a host reads these bytes through its own ANSI code page");
            break;
        }
    }
}

namespace {

// The two identity rows share the bytes out between them: a counted terminator fails the MUST row
// alone, because checkIdentityAscii passes over zeros. A change to one function's treatment of
// zero needs the other to follow.
const Rule Rows[] = {
    {"text.print-end", MUST, "Ferolinde.h: from 2 only *endOfLines = true. Fails: index < 0, size",
     "past the last line PrintCompo writes only the end marker; a negative index raises the list error and "
     "writes nothing",
     checkPrintEnd,
     SameAtEveryLevel,
     {"Calls PrintCompo at indices past its last line and at negative indices.",
      "FAILED naming the index, what was written and the end marker's value.",
      "Writing a text or leaving the end marker false past the last line, or a missing check of "
      "index < 0: write only *endOfLines = true there, raise the list error for a negative index."}},
    {"text.identity-no-zero-bytes", MUST, "Ferolinde.h: each a length byte and then that many ASCII bytes, no terminating zero",
     "no identity string's length byte counts a zero byte", checkIdentityZeroBytes,
     SameAtEveryLevel,
     {"Calls Identity and reads each string's length byte and text.",
      "FAILED naming the string whose counted bytes hold a zero.",
      "A C string's terminator counted in the length: count only the text."}},
    {"text.identity-ascii", SHOULD, "Ferolinde.h: each a length byte and then that many ASCII bytes",
     "the identity strings hold only printable ASCII (a zero byte: text.identity-no-zero-bytes)", checkIdentityAscii,
     SameAtEveryLevel,
     {"Calls Identity and judges every byte of each text.",
      "WARNING naming the string and the byte that is not printable ASCII.",
      "Text in a code page, or UTF-8: keep the identity strings to printable ASCII."}},
};

}  // namespace

// A const at namespace scope is private to its file unless declared extern before, which
// RuleFamily.h does; without that include the rule table could not link to it. The pointers stay
// valid because Rows has static storage.
const RuleFamily TextRules = {std::begin(Rows), std::end(Rows)};
