// The text family: PrintCompo's lines against the title and the identity
// strings, what it writes past its last line and for a negative index, and
// what the identity strings hold.
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "RuleFamily.h"
#include "WriteModel.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/Errors.h"
#include "kit/WatchedMemory.h"

// Checks the texts a component gives its host: the lines and outputs of PrintCompo, and the
// strings of Identity. Each check first requires the exports it calls, then asks the component,
// compares the answers with the contract or with each other, and reports differences through
// context.fail. A Rule constant pairs each check with its level and report texts, and TextRules
// hands the rows to the rule table. The checks pass no data to one another, but checkAnswersAgree
// changes the language stored in the component before it asks for lines.
static void checkPrintEnd(RuleContext& context)
{
    if (!context.require({"PrintCompo"}))
        return;
    // A negative count means the lines could not be counted; there is then no index known to be
    // past the end, and the check stops without a failure of its own.
    const int32_t lines = printLineCount(context);
    if (lines < 0)
        return;
    context.note(std::to_string(lines) + " line" + (lines == 1 ? "" : "s") + " before the end marker");
    const TFerolindeExports& e = context.plugin();

    struct Row {
        int32_t index;
        bool past;  // past the last line; else a negative index
    };
    // Indices start at 0, so the count is itself the first index past the end: with 3 lines, 0 to
    // 2 are lines and 3 is past. The extremes reach code that computes with the index, as
    // INT32_MAX + 1 and -INT32_MIN both overflow an int32_t.
    const Row rows[] = {{lines, true}, {lines + 1, true}, {lines + 10, true}, {INT32_MAX, true},
                        {-1, false},   {-2, false},       {INT32_MIN, false}};
    for (const Row& row : rows) {
        constexpr int32_t Units = 64;
        // New buffers for each row, so that a write made for one index can't be blamed on the
        // next. The fill bytes are repeated in the firstChangedBuffer call below and must stay the
        // same in both places.
        FencedBuffer buffer(Units * sizeof(wchar_t), 0xCC), first(8, 0xAB), second(8, 0xAB);
        // The host's end marker starts false past the end, so that its change shows.
        FencedBuffer end(1, row.past ? 0 : 0xAB);
        const std::string call = printCompoCall({.buffer = Units, .size = Units, .line = row.index});
        // Its result is arguments.results' to judge.
        const CallOutcome outcome = context.call(call, [&] {
            e.PrintCompo(0, buffer.as<wchar_t>(), Units, row.index, EnglishLanguage, 0, first.as<int64_t>(),
                         second.as<double>(), end.as<uint8_t>());
        });
        // One wording serves each failure of the row: an index past the end must succeed and
        // change one byte, a negative one must raise and change nothing.
        const std::string wanted = row.past ? "only the end marker changes, to true"
                                            : errorName(PluginErrorListIndex, row.index) + ", nothing written";
        if (row.past && outcome.raised()) {
            context.fail(call, outcome.describe(), wanted);
            continue;
        }
        // For a negative index the raise is the right answer, so the outcome goes to errorMismatch
        // together with the index the error should carry. An empty text means it matched, and the
        // buffers are still checked afterwards: raising the right error after writing is a failure
        // too.
        if (!row.past) {
            const std::string mismatch = errorMismatch(outcome, PluginErrorListIndex, row.index);
            if (!mismatch.empty()) {
                context.fail(call, mismatch, wanted);
                continue;
            }
        }
        // The end marker is left out of this list because a row past the end is meant to change
        // it; it is judged separately below.
        const std::string changed = firstChangedBuffer(
            {{"destination", buffer, 0xCC}, {"first value", first, 0xAB}, {"second value", second, 0xAB}});
        if (!changed.empty()) {
            context.fail(call, changed, wanted);
            continue;
        }
        // Past the end any nonzero marker passes here; that it must be exactly 1 is tested by
        // arguments.results. For a negative index the marker must still hold the 0xAB it started
        // with.
        if (row.past && end.data()[0] == 0)
            context.fail(call, "the end marker stayed false", wanted);
        else if (!row.past && end.data()[0] != 0xAB)
            context.fail(call, "the end marker holds " + hex(end.data()[0], 2) + ", the host put 0xAB", wanted);
    }
}

constexpr Rule PrintEndRule = {
    .id = "text.print-end",
    .level = MUST,
    .contract = "Ferolinde.h: from 2 only *endOfLines = true. Fails: index < 0, size",
    .summary =
        "past the last line PrintCompo writes only the end marker; a negative index raises the list error and "
        "writes nothing",
    .run = checkPrintEnd,
    .does = "Calls PrintCompo at indices past its last line and at negative indices.",
    .failure = "FAILED naming the index, what was written and the end marker's value.",
    .fixes =
        "Writing a text or leaving the end marker false past the last line, or a missing check of "
        "index < 0: write only *endOfLines = true there, raise the list error for a negative index.",
};

// The first byte of a numeric output that kept what the host had there: its
// value after two calls whose outputs held two poisons. -1 when none did.
static long keptHostByte(const uint8_t after[PoisonCount][8])
{
    // A byte the component wrote is the same after both calls, while an untouched byte still shows
    // each call's own poison. If only an int32_t is stored into the 8 bytes, bytes 0 to 3 agree,
    // bytes 4 to 7 differ, and the result is 4. This needs two poisons that differ at each
    // position and a component that gives the same value twice.
    for (long i = 0; i < 8; ++i)
        if (after[0][i] != after[1][i])
            return i;
    return -1;
}

static void checkPrintOutputs(RuleContext& context)
{
    if (!context.require({"PrintCompo"}))
        return;
    const uint16_t languages[] = {EnglishLanguage, telltaleLanguage(context)};
    const TFerolindeExports& e = context.plugin();
    for (const uint16_t language : languages) {
        // Counted again for each language, so the loop below asks for the lines that this language
        // has.
        const int32_t lines = printLineCount(context, 1000, language);
        // Leaves the whole check, not just this language: when English can't be counted, the
        // second language is not tried.
        if (lines < 0)
            return;
        for (int32_t index = 0; index < lines; ++index) {
            const std::string call = printCompoCall(
                {.line = index, .language = language, .outputs = "outputs filled with patterns A and B"});
            // Kept outside the poison loop because the fenced buffers are destroyed at the end of
            // each pass, and the comparison needs the bytes of both.
            uint8_t first[PoisonCount][8], second[PoisonCount][8];
            for (int poison = 0; poison < PoisonCount; ++poison) {
                FencedBuffer buffer(LargeTextUnits * sizeof(wchar_t), 0xCC), firstValue(8), secondValue(8);
                poisonBytes(firstValue.data(), 8, poison);
                poisonBytes(secondValue.data(), 8, poison);
                // Neither false nor true: the host's byte until the line's own false.
                FencedBuffer end(1, poisonByte(poison, 0));
                const CallOutcome outcome = context.call(call, [&] {
                    e.PrintCompo(0, buffer.as<wchar_t>(), LargeTextUnits, index, language, 0, firstValue.as<int64_t>(),
                                 secondValue.as<double>(), end.as<uint8_t>());
                });
                // The first failure ends the check, so a fault common to all lines is reported
                // once and not for each line and language.
                if (outcome.raised())
                    return context.fail(call, outcome.describe(), "the line, and its outputs");
                // Tested for exactly 0 in both passes. The marker started as a poison byte, so a
                // component that leaves it alone fails here too.
                if (end.data()[0] != 0)
                    return context.fail(call, "the end marker holds " + hex(end.data()[0], 2),
                                        "false (0) through *endOfLines: a line was delivered");
                // Raw bytes are copied, not an int64_t or a double: a half-written double could be
                // a NaN, which compares unequal even to itself.
                std::memcpy(first[poison], firstValue.data(), 8);
                std::memcpy(second[poison], secondValue.data(), 8);
            }
            // Each entry points at an array of 8-byte rows, so output.second[0] is what pattern A
            // left and output.second[1] what pattern B left.
            const std::pair<const char*, uint8_t(*)[8]> outputs[] = {{"*firstValue (int64_t)", first},
                                                                     {"*secondValue (double)", second}};
            for (const auto& output : outputs) {
                const long kept = keptHostByte(output.second);
                if (kept >= 0)
                    return context.fail(call,
                                        std::string(output.first) + "'s byte " + std::to_string(kept) + " holds " +
                                            hex(output.second[0][kept], 2) + " after pattern A and " +
                                            hex(output.second[1][kept], 2) +
                                            " after pattern B: the host's byte, "
                                            "never written",
                                        "all 8 bytes of each numeric output written, whatever they held before");
            }
        }
    }
}

constexpr Rule PrintOutputsRule = {
    .id = "text.print-outputs",
    .level = MUST,
    .contract =
        "Ferolinde.h: Line 0 or 1 to the text buffer, then 0, -1.0, false out; int64_t* firstValue, double* "
        "secondValue, TBoolean* endOfLines",
    .summary = "every line delivered writes both numeric outputs whole and false through the end marker",
    .run = checkPrintOutputs,
    .does =
        "Counts the lines in English and in a language with a title of its own, then asks each line twice, its "
        "outputs filled first with one poison pattern, then with another, the end marker with a byte that is "
        "neither false nor true. The values of the outputs are the component's own (--expect compares them).",
    .failure =
        "FAILED naming the line, the output and its first byte that kept what the host had there, or the end "
        "marker's value.",
    .fixes =
        "An output written narrower than its type (an int32 into the int64_t first value, a float into the "
        "double), a line that sets the end marker, or leaves it as the host had it: write all 8 bytes of each "
        "output and false through *endOfLines on every line delivered.",
};

static void checkIdentityZeroBytes(RuleContext& context)
{
    if (!context.require({"Identity"}))
        return;
    const IdentityAnswer answer = askIdentity(context);
    if (answer.outcome.raised())
        return context.fail(answer.call, answer.outcome.describe(), "the five identity strings");
    for (int i = 0; i < IdentityStringCount; ++i) {
        const std::string& text = answer.strings[i];
        // The string's size is taken as the length byte, so a zero inside it is a counted one. The
        // position found starts at 0 after the length byte, hence the + 1 for the buffer: a text
        // of \"1.0\" and a zero has length byte 4, its zero at text byte 3 and buffer byte 4. Only
        // the first zero of each string is reported.
        const size_t zero = text.find('\0');
        if (zero == std::string::npos)
            continue;
        context.fail(answer.call,
                     std::string("the ") + IdentityStringNames[i] + " string's length byte is " +
                         std::to_string(text.size()) + ", and its text byte " + std::to_string(zero) +
                         " (buffer byte " + std::to_string(zero + 1) + ") is a zero",
                     "a length byte that counts the text alone, no zero: the string has no terminating zero, and a "
                     "host shows and compares every byte the length byte counts");
    }
}

constexpr Rule IdentityNoZeroBytesRule = {
    .id = "text.identity-no-zero-bytes",
    .level = MUST,
    .contract = "Ferolinde.h: each a length byte and then that many ASCII bytes, no terminating zero",
    .summary = "no identity string's length byte counts a zero byte",
    .run = checkIdentityZeroBytes,
    .does = "Calls Identity and reads each string's length byte and text.",
    .failure = "FAILED naming the string whose counted bytes hold a zero.",
    .fixes = "A C string's terminator counted in the length: count only the text.",
};

static void checkIdentityAscii(RuleContext& context)
{
    if (!context.require({"Identity"}))
        return;
    const IdentityAnswer answer = askIdentity(context);
    if (answer.outcome.raised())
        return context.fail(answer.call, answer.outcome.describe(), "the five identity strings");
    for (int i = 0; i < IdentityStringCount; ++i) {
        const std::string& text = answer.strings[i];
        for (size_t at = 0; at < text.size(); ++at) {
            // Where char is signed, a byte such as 0xE9 would be negative; the cast gives 233,
            // which fails the range test and prints as the byte it is.
            const auto byte = static_cast<uint8_t>(text[at]);
            // A zero is text.identity-no-zero-bytes' to judge.
            if ((byte >= 0x20 && byte <= 0x7E) || byte == 0)
                continue;
            context.fail(answer.call,
                         std::string("the ") + IdentityStringNames[i] + " string's byte " + std::to_string(at) +
                             " is " + hex(byte, 2),
                         "printable ASCII (0x20 to 0x7E): a host reads these bytes through its own ANSI code page");
            // One report for each string, naming its first bad byte; the strings after it are
            // still examined.
            break;
        }
    }
}

constexpr Rule IdentityAsciiRule = {
    .id = "text.identity-ascii",
    .level = SHOULD,
    .contract = "Ferolinde.h: each a length byte and then that many ASCII bytes",
    .summary = "the identity strings hold only printable ASCII (a zero byte: text.identity-no-zero-bytes)",
    .run = checkIdentityAscii,
    .does = "Calls Identity and judges every byte of each text.",
    .failure = "WARNING naming the string and the byte that is not printable ASCII.",
    .fixes = "Text in a code page, or UTF-8: keep the identity strings to printable ASCII.",
};

namespace {

// An identity string as a host shows it: through the ANSI code page.
std::wstring widened(const std::string& text)
{
    // MultiByteToWideChar fails on a length of 0, so an empty string is answered before the call.
    if (text.empty())
        return L"";
    std::wstring wide(text.size() * 2, L'\0');
    // The length is passed explicitly, so the source needs no terminating zero and none is added
    // to the count returned.
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                          static_cast<int>(wide.size()));
    // Cuts the spare room down to the units written. Without this the trailing zeros would take
    // part in the comparisons and make equal lines differ. A failed conversion returns 0 and gives
    // an empty text.
    wide.resize(units > 0 ? static_cast<size_t>(units) : 0);
    return wide;
}

// Line 1: file name, author, version, web site and description, separated
// by spaces (IdentityStringNames holds them as Identity writes them).
std::wstring identityLine(const IdentityAnswer& identity)
{
    // Positions in Identity's own order: 4 is the file name and 0 the description. Strings D, A,
    // 1.0, W, F therefore become the line \"F A 1.0 W D\".
    constexpr int Order[IdentityStringCount] = {4, 1, 2, 3, 0};
    std::wstring line;
    // The separator depends on the position alone, so an empty string still gets its space and
    // leaves two in a row.
    for (int i = 0; i < IdentityStringCount; ++i)
        line += (i == 0 ? L"" : L" ") + widened(identity.strings[Order[i]]);
    return line;
}

std::vector<uint16_t> languagesAnswered(RuleContext& context)
{
    // English must stay first: checkAnswersAgree takes its reference prefix from the English pass
    // before it compares the other languages. It also keeps the list from being empty, which
    // languages.back() relies on.
    std::vector<uint16_t> languages = {EnglishLanguage};
    for (const auto& own : languagesWithOwnTitles(context, 127))
        languages.push_back(own.first);
    return languages;
}

}  // namespace

static void checkAnswersAgree(RuleContext& context)
{
    if (!context.require({"GetCompo", "PrintCompo", "Identity"}))
        return;
    const IdentityAnswer identity = askIdentity(context);
    if (identity.outcome.raised())
        return context.fail(identity.call, identity.outcome.describe(), "the five identity strings");
    // Bytes other than printable ASCII reach the line through a code page the
    // contract leaves open (text.identity-ascii judges them): such a line is
    // not compared.
    bool asciiOnly = true;
    // Holds whether char is signed or not: a byte above 0x7F is either negative and below 0x20, or
    // larger than 0x7E. Empty strings pass.
    for (const std::string& text : identity.strings)
        for (const char c : text)
            asciiOnly = asciiOnly && c >= 0x20 && c <= 0x7E;
    if (!asciiOnly)
        context.note("an identity string holds bytes other than printable ASCII: line 1 is not compared");
    // Built once, because the same identity line is expected in each language.
    const std::wstring wantedIdentityLine = identityLine(identity);
    std::wstring englishPrefix;
    const std::vector<uint16_t> languages = languagesAnswered(context);
    for (const uint16_t language : languages) {
        // Asked before the other language is announced, so that PElectro's change falls between
        // the title and the two lines compared with it.
        const TitleAnswer title = askTitle(context, language);
        // Another language stored before the line is asked: the line
        // follows the language of its own call.
        const uint16_t other = language != EnglishLanguage ? EnglishLanguage : languages.back();
        announceLanguage(context, other);
        const PrintAnswer header = askPrintLine(context, 0, language);
        const PrintAnswer identityLineAnswer = askPrintLine(context, 1, language);
        const std::string in = " in language " + std::to_string(language);
        if (title.outcome.raised())
            return context.fail(title.call, title.outcome.describe(), "the title" + in);
        if (header.outcome.raised() || header.endOfLines != 0) {
            context.fail(header.call, header.outcome.raised() ? header.outcome.describe() : "the end marker",
                         "line 0, the header");
            continue;
        }
        // Line 0: a fixed prefix, the title whole, then ":".
        const std::wstring ending = title.text + L":";
        // The size test comes first because the subtraction is unsigned: a header shorter than the
        // ending would wrap to a huge position and make compare throw. For \"Components F:
        // Title:\" the ending \"Title:\" has 6 of the 20 characters, so the comparison starts at
        // 14.
        const bool endsWithTitle = header.text.size() >= ending.size() &&
                                   header.text.compare(header.text.size() - ending.size(), ending.size(), ending) == 0;
        if (!endsWithTitle) {
            context.fail(header.call + ", after " + title.call + " and PElectro with language " + std::to_string(other),
                         "line 0 is " + shortQuoted(header.text) + ", the title " + shortQuoted(title.text),
                         "line 0 ending in the title" + in + " whole, as GetCompo gives it, then \":\"");
        } else {
            // What remains in front of the title, in the same example the 14 characters
            // \"Components F: \". Its wording is not judged here, only that it matches the English
            // one; text.header-prefix judges the wording.
            const std::wstring prefix = header.text.substr(0, header.text.size() - ending.size());
            if (language == EnglishLanguage)
                englishPrefix = prefix;
            else if (prefix != englishPrefix)
                context.fail(header.call,
                             "line 0's part before the title is " + shortQuoted(prefix) + ", in language 9 " +
                                 shortQuoted(englishPrefix),
                             "the same fixed prefix (\"Components <name>: \") in every language");
        }
        if (identityLineAnswer.outcome.raised() || identityLineAnswer.endOfLines != 0)
            context.fail(identityLineAnswer.call,
                         identityLineAnswer.outcome.raised() ? identityLineAnswer.outcome.describe() : "the end marker",
                         "line 1, the identity line");
        else if (asciiOnly && identityLineAnswer.text != wantedIdentityLine)
            context.fail(identityLineAnswer.call + ", after " + identity.call,
                         "line 1 is " + shortQuoted(identityLineAnswer.text),
                         shortQuoted(wantedIdentityLine) +
                             ": the file name, author, version, web site and description as Identity gives them, "
                             "separated by spaces");
    }
}

// The two header rules split the work by level: this MUST accepts any prefix that stays the same
// across languages, while text.header-prefix asks for the exact words as a SHOULD.
constexpr Rule AnswersAgreeRule = {
    .id = "text.answers-agree",
    .level = MUST,
    .contract =
        "Ferolinde.h: PrintCompo's line 0 is the header, \"Components Ferolinde: \" title \":\", and line 1 the "
        "identity line: file name, author, version, web site and description, separated by spaces",
    .summary =
        "in English and every language with a title of its own, line 0 ends in GetCompo's title whole and \":\" "
        "after one fixed prefix, and line 1 is the five identity strings as Identity gives them",
    .run = checkAnswersAgree,
    .does =
        "Asks Identity, then in English and in every language from 1 to 127 with a title of its own the title "
        "(GetCompo), then, with another language stored through PElectro, line 0 and line 1 (PrintCompo), and "
        "compares them.",
    .failure =
        "FAILED naming the line and language, what it holds and what the title or the identity strings make "
        "of it.",
    .fixes =
        "A header built from another language's title, a title cut short, a prefix that changes with the "
        "language, or an identity line whose strings differ from Identity's or come in another order: build "
        "both lines from the same title and the same identity strings.",
};

static void checkHeaderPrefix(RuleContext& context)
{
    if (!context.require({"PrintCompo", "Identity", "GetCompo"}))
        return;
    const IdentityAnswer identity = askIdentity(context);
    const TitleAnswer title = askTitle(context, EnglishLanguage);
    const PrintAnswer header = askPrintLine(context, 0, EnglishLanguage);
    // All three answers go into one comparison, so a raise in any of them ends the check with a
    // single shared report.
    if (identity.outcome.raised() || title.outcome.raised() || header.outcome.raised())
        return context.fail("Identity, GetCompo and PrintCompo line 0 in language 9", "one of them raised",
                            "the identity strings, the title and the header");
    // The name comes from the component's own Identity answer, at index 4, and not from a fixed
    // text, so a renamed component is held to its own name. File name F and title T give
    // \"Components F: T:\".
    const std::wstring wanted = L"Components " + widened(identity.strings[4]) + L": " + title.text + L":";
    if (header.text != wanted)
        context.fail(header.call, "line 0 is " + shortQuoted(header.text),
                     shortQuoted(wanted) +
                         ": \"Components \", the file name as Identity gives it, \": \", the title "
                         "and \":\"");
}

constexpr Rule HeaderPrefixRule = {
    .id = "text.header-prefix",
    .level = SHOULD,
    .contract = "Ferolinde.h: line 0 is the header, \"Components Ferolinde: \" title \":\"",
    .summary = "line 0 is \"Components \", the file name Identity gives, \": \", the title and \":\"",
    .run = checkHeaderPrefix,
    .does =
        "Asks Identity, the English title and line 0, and compares line 0 with \"Components <file name>: "
        "<title>:\".",
    .failure = "WARNING naming line 0 and the header its file name and title make.",
    .fixes =
        "Another component's name in the header, or a prefix of the component's own making: write "
        "\"Components \", the component's own file name string and \": \" before the title.",
};

namespace {

// This order, not that of the definitions above, is the one reported: the two identity rules come
// last although they are defined before AnswersAgreeRule. A rule left out of the array does not
// run through this family.
const Rule Rows[] = {
    PrintEndRule, PrintOutputsRule, AnswersAgreeRule, HeaderPrefixRule, IdentityNoZeroBytesRule, IdentityAsciiRule,
};

}  // namespace

// Holds two pointers into Rows and no copy, so the array must have static storage; the end is
// taken from the array itself and follows when rows are added.
const RuleFamily TextRules = {std::begin(Rows), std::end(Rows)};
