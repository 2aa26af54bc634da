// The expect family: the DLL's own answers against a report that
// `plughost --json` wrote for a trusted build (--expect). Each rule runs its
// own part of the report's host session, with the report's languages and
// host language, so a call that never returns stops that rule alone; it
// compares that family of answers and names each difference. Paths, the
// host window, addresses and times are not compared.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cwchar>

#include "RuleContext.h"
#include "Console.h"
#include "HostSession.h"
#include "JsonReport.h"
#include "RuleFamily.h"

namespace {

// The DLL's answers to the report's calls of one part, or false (the rule skipped).
bool sessionAnswers(RuleContext& context, SessionPart part, Report& found)
{
    // Each rule calls this first and returns at once on false. Without a report there is nothing
    // to compare, so the rule counts as skipped, not failed.
    const ExpectedAnswers* expected = context.expected();
    if (expected == nullptr) {
        context.skip("no --expect report given");
        return false;
    }
    const std::vector<const char*> exports = sessionPartExports(part);
    // The exports are required one at a time, and the first one refused ends the rule before a
    // window is made or a call is tried.
    for (const char* name : exports)
        if (!context.require({name}))
            return false;
    // The path is set for each part. The export table and module handle are filled in below only
    // when the part names exports, so a part with an empty list runs on the path alone and needs
    // no host window.
    LoadedPlugin plugin;
    plugin.path = context.dllPath();
    SessionOptions options;
    // The session takes its languages from the report, not from a list of its own. The title and
    // line rules rely on this when they pair answers by index.
    options.languages = expected->document->report.languages;
    options.hostLanguage = expected->document->report.plugin.hostLanguage;
    if (!exports.empty()) {
        plugin.exports = context.plugin();
        plugin.module = context.module();
        options.hostWindow = createHostWindow();
        // The flag follows whether the window could be made. When creation fails, hostWindow stays
        // null, the flag is false and the session still runs.
        options.messageOnlyWindow = options.hostWindow != nullptr;
    }
    CheckChannel& channel = context.channel();
    // The two hooks tell the channel which call is about to start and that it came back. They
    // capture the channel by reference, which is enough because options goes no further than this
    // function.
    options.calling = [&channel](const std::string& call) { channel.calling(call); };
    options.returned = [&channel] { channel.returned(); };
    found = runSessionPart(plugin, options, part);
    // The window has to outlive the whole session part, so it goes only after runSessionPart
    // returns. DestroyWindow works only on the thread that created the window, and both happen
    // here in one function.
    if (options.hostWindow != nullptr)
        DestroyWindow(options.hostWindow);
    return true;
}

// Call this only after sessionAnswers returned true: that is where a null expected() is caught,
// and here it is dereferenced unchecked. The result is a reference into the loaded report, not a
// copy.
const Report& expectedReport(RuleContext& context)
{
    return context.expected()->document->report;
}

// The name is added only when languageName knows the number. For 1033 with a name of "English" the
// text would be "language 1033 (English)"; without a name it is just "language 1033".
std::string languageText(uint16_t language)
{
    const char* name = languageName(language);
    return "language " + std::to_string(language) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

// The text is ignored when the call raised, so callers may pass whatever the answer holds in that
// case.
std::string answerText(bool answered, const std::wstring& text)
{
    return answered ? quoted(text) : "a raise";
}

// A failure when the DLL answered otherwise than the report gives.
void compareText(RuleContext& context, const std::string& called, const std::string& what, bool expectedAnswered,
                 const std::wstring& expected, bool foundAnswered, const std::wstring& found)
{
    // Two raises count as equal whatever their texts hold. Texts are compared only when both sides
    // answered, and one answer against one raise always differs.
    if (expectedAnswered == foundAnswered && (!expectedAnswered || expected == found))
        return;
    context.fail(called, what + " " + answerText(foundAnswered, found),
                 answerText(expectedAnswered, expected) + ", as the report gives");
}

// Zero padding keeps every channel in its place: 0xFF prints as 0000FF, not FF. The buffer has
// room for the six digits and the terminator.
std::string pixelText(uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(rgb));
    return text;
}

// Seventeen significant digits are enough to tell any two different doubles apart, so two values
// that compare unequal never print alike. The price is that 0.1 shows as 0.10000000000000001.
std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// NaN is unequal to itself, so without the second test a line whose value is NaN in both the
// report and the DLL would fail. Positive and negative zero count as equal.
bool sameReal(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The field of the session's own record layout that holds byte `offset`.
std::string fieldAt(const RecordReport& record, size_t offset)
{
    // The range is half open: a field at offset 4 with width 4 holds bytes 4 to 7, and byte 8
    // belongs to the next one. A byte in no field, such as padding, gives the empty string, and
    // the caller then leaves the name out.
    for (const FieldValue& field : record.fields)
        if (offset >= field.offset && offset < field.offset + field.width)
            return field.name;
    return "";
}

// What differs between the report's answer to a line and the DLL's, the
// text first.
bool lineDiffers(const PrintLineAnswer& expected, const PrintLineAnswer& found, std::string& happened,
                 std::string& wanted)
{
    // Only the first difference is described, in the order text, first value, second value,
    // result. The comma joins two assignments into one statement, so both strings are set
    // together. When nothing differs neither string is touched, and expectPrintLines relies on
    // that by testing for an empty happened.
    if (expected.text != found.text)
        happened = "line " + quoted(found.text), wanted = "line " + quoted(expected.text);
    else if (expected.firstValue != found.firstValue)
        happened = "*firstValue " + std::to_string(found.firstValue),
        wanted = "*firstValue " + std::to_string(expected.firstValue);
    else if (!sameReal(expected.secondValue, found.secondValue))
        happened = "*secondValue " + numberText(found.secondValue),
        wanted = "*secondValue " + numberText(expected.secondValue);
    else if (expected.result != found.result)
        happened = "the result " + std::to_string(found.result),
        wanted = "the result " + std::to_string(expected.result);
    else
        return false;
    return true;
}

// How the lines of one language ended.
std::string ending(const PrintReport& lines)
{
    // A raise is tested first, so it wins over whatever the marker index holds. A negative index
    // means that no end marker was seen.
    if (lines.raised)
        return "a raise";
    return lines.endMarkerIndex >= 0 ? "the end marker"
                                     : "no end marker within " + std::to_string(MaximumPrintLines) + " lines";
}

}  // namespace

static void expectTitles(RuleContext& context)
{
    Report found;
    if (!sessionAnswers(context, SessionPart::Titles, found))
        return;
    const std::vector<TitleReport>& expected = expectedReport(context).titles;
    // The loop below indexes both lists with one counter, so unequal sizes must end the rule here
    // with a single failure.
    if (found.titles.size() != expected.size())
        return context.fail("GetCompo in the report's languages", std::to_string(found.titles.size()) + " titles",
                            std::to_string(expected.size()) + ", one per language of the report");
    // Every language is compared even after a failure, so one run names all the titles that
    // changed.
    for (size_t i = 0; i < expected.size(); ++i) {
        const TitleReport& want = expected[i];
        const TitleReport& got = found.titles[i];
        compareText(context, titleCall(want.language), languageText(want.language) + " answered", want.answered,
                    want.title, got.answered, got.title);
    }
}

// Designated initialisers have to follow the order in which Rule declares its members, so a new
// entry must be put in that place here and in the other rules below.
constexpr Rule TitlesRule = {
    .id = "expect.titles",
    .level = MUST,
    .contract = "--expect",
    .summary = "the titles in every language of the report",
    .run = expectTitles,
    .does = "Compares the title in every language of the --expect report with the component's.",
    .failure = "FAILED naming the language, the title found and the report's.",
    .fixes =
        "A changed or lost translation: restore the text, or write a new report from the trusted "
        "build.",
};

static void expectIdentity(RuleContext& context)
{
    Report found;
    if (!sessionAnswers(context, SessionPart::Identity, found))
        return;
    const IdentityReport& expected = expectedReport(context).identity;
    const std::string called = IdentityCall;
    // When one side answered and the other raised, there is one failure for the whole call instead
    // of one for each string.
    if (expected.answered != found.identity.answered)
        return context.fail(
            called, found.identity.answered ? "answered" : "raised",
            expected.answered ? "the five strings, as the report gives" : "a raise, as the report gives");
    // Strings are paired by key, not by position, so a different order is no difference. The
    // report's list drives the loop, and a key that the DLL's answers lack gets a failure of its
    // own.
    for (const IdentityString& want : expected.strings) {
        const IdentityString* got = nullptr;
        for (const IdentityString& answer : found.identity.strings)
            if (answer.key == want.key)
                got = &answer;
        if (got == nullptr)
            context.fail(called, "no " + want.key + " string", quoted(want.text) + ", as the report gives");
        else
            compareText(context, called, "the " + want.key + " string is", true, want.text, true, got->text);
    }
}

constexpr Rule IdentityRule = {
    .id = "expect.identity",
    .level = MUST,
    .contract = "--expect",
    .summary = "the five identity strings",
    .run = expectIdentity,
    .does = "Compares the five identity strings with the --expect report's.",
    .failure = "FAILED naming the string, its bytes and the report's.",
    .fixes = "A changed identity: restore it, or write a new report.",
};

static void expectPrintLines(RuleContext& context)
{
    Report found;
    if (!sessionAnswers(context, SessionPart::PrintLines, found))
        return;
    const std::vector<PrintReport>& expected = expectedReport(context).printLines;
    // As with the titles, the lists are paired by index, so their sizes must agree before the loop
    // starts.
    if (found.printLines.size() != expected.size())
        return context.fail("PrintCompo in the report's languages",
                            std::to_string(found.printLines.size()) + " languages of lines",
                            std::to_string(expected.size()) + ", one per language of the report");
    for (size_t i = 0; i < expected.size(); ++i) {
        const PrintReport& want = expected[i];
        const PrintReport& got = found.printLines[i];
        const std::string language = languageText(want.language);
        // The counter is declared outside the loop because the index where it stops is used
        // afterwards, both to choose the texts and to name the call.
        size_t line = 0;
        std::string happened, wanted;
        // The walk covers only the lines both sides have and stops at the first difference. One
        // missing line shifts all those after it, so going on would bury the cause under repeated
        // failures; each language therefore gives at most one.
        for (; line < want.lines.size() && line < got.lines.size(); ++line)
            if (lineDiffers(want.lines[line], got.lines[line], happened, wanted))
                break;
        if (happened.empty()) {
            // The shared lines are all equal here. The languages agree only if the line counts,
            // the raise and the position of the end marker match as well.
            if (want.lines.size() == got.lines.size() && want.raised == got.raised &&
                want.endMarkerIndex == got.endMarkerIndex)
                continue;
            // The side with more lines shows its next line and the other shows how it ended. If
            // the report has 5 lines and the DLL gave 3 and then the end marker, line is 3: the
            // DLL's side reads "the end marker" and the report's side quotes its line at index 3.
            happened = line < got.lines.size() ? "line " + quoted(got.lines[line].text) : ending(got);
            wanted = line < want.lines.size() ? "line " + quoted(want.lines[line].text) : ending(want);
        }
        context.fail(printLineCall(static_cast<int32_t>(line), want.language),
                     language + ", index " + std::to_string(line) + ": " + happened, wanted + ", as the report gives");
    }
}

constexpr Rule PrintLinesRule = {
    .id = "expect.print-lines",
    .level = MUST,
    .contract = "--expect",
    .summary = "the print lines in every language of the report",
    .run = expectPrintLines,
    .does = "Compares the print lines in every language of the report.",
    .failure = "FAILED naming the language, the line and both texts.",
    .fixes = "A changed or missing line: restore it, or write a new report.",
};

static void expectRecords(RuleContext& context)
{
    Report found;
    if (!sessionAnswers(context, SessionPart::Records, found))
        return;
    const std::vector<RecordReport>& expected = expectedReport(context).records.records;
    const std::vector<RecordReport>& records = found.records.records;
    // Records are paired by position too, so a different number of them leaves nothing that can be
    // matched.
    if (records.size() != expected.size())
        return context.fail("the report's record writes", std::to_string(records.size()) + " records",
                            std::to_string(expected.size()) + ", as the report gives");
    for (size_t i = 0; i < expected.size(); ++i) {
        const RecordReport& want = expected[i];
        const RecordReport& got = records[i];
        // The description is built from the session's record, since that is the call that was
        // really made. It includes the fill byte because the same record may be written over
        // different fillings.
        const std::string called = got.writer + " into " + got.recordType + " element " + std::to_string(got.element) +
                                   " of " + std::to_string(got.elementCount) + ", every byte " +
                                   hex(got.filledWith, 2) + " before";
        // Position alone does not prove that both sides describe the same write. Writer, type,
        // element, size and filling must agree first; otherwise the byte loop, which uses one
        // offset for both buffers, would compare unrelated data.
        if (want.writer != got.writer || want.recordType != got.recordType || want.element != got.element ||
            want.recordSize != got.recordSize || want.filledWith != got.filledWith) {
            context.fail(called, "the session writes this record here",
                         "the report's record " + std::to_string(i) + ", " + want.writer + " into " + want.recordType +
                             " element " + std::to_string(want.element) + " (a report of another plughost?)");
            continue;
        }
        // Only a mismatch ends the record here. When both sides raised, the bytes are still
        // compared, so a difference in what was left in the record is found too.
        if (want.answered != got.answered) {
            context.fail(called, got.answered ? "answered" : "raised",
                         std::string(want.answered ? "an answer" : "a raise") + ", as the report gives");
            continue;
        }
        // Only the first differing byte of a record is reported, and then the next record is
        // taken. Since every byte counts, padding and bytes that the call left at the filling are
        // compared as well.
        for (size_t offset = 0; offset < want.bytes.size(); ++offset) {
            if (want.bytes[offset] == got.bytes[offset])
                continue;
            // With a field at offset 8 and width 8, a difference at offset 12 is reported as byte
            // 12 with that field's name, although the field starts earlier.
            const std::string field = fieldAt(got, offset);
            context.fail(called,
                         "byte " + std::to_string(offset) + (field.empty() ? "" : " (" + field + ")") + " holds " +
                             hex(got.bytes[offset], 2),
                         hex(want.bytes[offset], 2) + ", as the report gives");
            break;
        }
    }
}

constexpr Rule RecordsRule = {
    .id = "expect.records",
    .level = MUST,
    .contract = "--expect",
    .summary = "every byte of every record the report shows",
    .run = expectRecords,
    .does = "Compares every byte of every record the report shows.",
    .failure = "FAILED naming the record, the offset and both bytes.",
    .fixes = "A changed default or layout: restore it, or write a new report.",
};

static void expectBitmap(RuleContext& context)
{
    Report found;
    if (!sessionAnswers(context, SessionPart::Bitmap, found))
        return;
    const SymbolReport& want = expectedReport(context).symbol;
    const SymbolReport& got = found.symbol;
    const std::string called = ImagCompoCall;
    if (want.bitmapLoaded != got.bitmapLoaded)
        return context.fail(called, got.bitmapLoaded ? "gave a bitmap" : "gave no bitmap",
                            want.bitmapLoaded ? "a bitmap, as the report gives" : "no bitmap, as the report gives");
    // Both sides agree that there is no bitmap, so there are no pixels to look at.
    if (!want.bitmapLoaded)
        return;
    const Pixels& a = want.pixels;
    const Pixels& b = got.pixels;
    // The sizes must match before the pixel loop, which reads both pictures with the bounds of the
    // report's one.
    if (a.width != b.width || a.height != b.height)
        return context.fail(called,
                            "a bitmap of " + std::to_string(b.width) + " x " + std::to_string(b.height) + " pixels",
                            std::to_string(a.width) + " x " + std::to_string(a.height) + ", as the report gives");
    // The scan goes row by row from y = 0 and returns at the first difference, so a wholly changed
    // picture gives one failure and not one for each pixel.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y))
                return context.fail(
                    called, "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + pixelText(b.at(x, y)),
                    pixelText(a.at(x, y)) + " (RRGGBB), as the report gives");
}

constexpr Rule BitmapRule = {
    .id = "expect.bitmap",
    .level = MUST,
    .contract = "--expect",
    .summary = "the bitmap's size and pixels",
    .run = expectBitmap,
    .does = "Compares the bitmap's size and pixels with the report's.",
    .failure = "FAILED naming the size or the first pixel that differs.",
    .fixes =
        "A changed picture or a drawing that depends on the screen: draw into a bitmap of its own "
        "format.",
};

static void expectFixedAnswers(RuleContext& context)
{
    Report found;
    if (!sessionAnswers(context, SessionPart::FixedAnswers, found))
        return;
    // Answers are matched by call name, so their order does not matter. Only the names in the
    // report are looked up; a name this session does not know is a failure, not a skip.
    for (const FixedAnswer& want : expectedReport(context).fixedAnswers) {
        const FixedAnswer* got = nullptr;
        for (const FixedAnswer& answer : found.fixedAnswers)
            if (answer.name == want.name)
                got = &answer;
        if (got == nullptr) {
            context.fail(want.name, "plughost makes no such call", "a fixed answer the report gives");
            continue;
        }
        // A result counts only if the call came back, so a raise is never treated as having a
        // value.
        const bool gotResult = got->answered && got->hasResult;
        // This separates three outcomes: a raise, a return without a value, and a return with one,
        // which is shown as its number.
        auto text = [](bool answered, bool hasResult, int64_t value) {
            return !answered ? std::string("a raise") : hasResult ? std::to_string(value) : std::string("a return");
        };
        // The values are compared only when there is a result. With 3 in the report and 4 from the
        // DLL, the failure reads "answered 4" against "3, as the report gives".
        if (want.answered != got->answered || want.hasResult != gotResult || (gotResult && want.value != got->value))
            context.fail(want.name, "answered " + text(got->answered, gotResult, got->value),
                         text(want.answered, want.hasResult, want.value) + ", as the report gives");
    }
}

constexpr Rule FixedAnswersRule = {
    .id = "expect.fixed-answers",
    .level = MUST,
    .contract = "--expect",
    .summary = "the fixed answers",
    .run = expectFixedAnswers,
    .does = "Compares the answers that never change with the report's.",
    .failure = "FAILED naming the call and both answers.",
    .fixes = "A changed constant: restore it, or write a new report.",
};

namespace {

const char VersionBlockCall[] = "the version block of the DLL file (its VS_VERSION_INFO resource)";
// The text is used twice, as a note on the rule and inside each format 2 failure, so a reader of
// either knows how narrow the comparison was.
const char Format2Note[] = "the report is format 2: only its strings and fixed versions were compared";

std::string wordText(const char* field, uint32_t value)
{
    // The field name is turned into a std::string because == on two char pointers would compare
    // addresses, not letters. Only the file type gets a name beside its number; other words, and
    // types without a name, stay plain hex.
    const std::string type = std::string(field) == "dwFileType" ? fileTypeName(value) : "";
    return hex(value, 8) + (type.empty() ? "" : " (" + type + ")");
}

// This text is also what expectVersionBlock compares, not just what it prints. The order of the
// translations therefore counts, and a change to this format must keep different lists different.
// The language is in hex and the code page in decimal.
std::string translationsText(const VersionBlock& block)
{
    std::string text;
    for (const Translation& translation : block.translations)
        text += (text.empty() ? "" : ", ") + hex(translation.language, 4) + " " + std::to_string(translation.codePage);
    return text.empty() ? "none" : text;
}

// Keys must match exactly, case included, unlike the lookup in format2Parts. The pointer refers
// into the block and is good only as long as that block is; null means there is no such table.
const StringTable* tableKeyed(const VersionBlock& block, const std::wstring& key)
{
    for (const StringTable& table : block.tables)
        if (table.key == key)
            return &table;
    return nullptr;
}

std::string tableNames(const VersionBlock& block)
{
    std::string names;
    for (const StringTable& table : block.tables)
        names += (names.empty() ? "" : ", ") + utf8(table.key);
    return names.empty() ? "none" : names;
}

void compareFixedParts(RuleContext& context, const VersionBlock& want, const VersionBlock& got)
{
    const std::string asReport = ", as the report gives";
    // If only one side has a fixed part, that single failure stands for all its fields, since the
    // other side has no values to set against them.
    if (want.hasFixed != got.hasFixed)
        return context.fail(VersionBlockCall, got.hasFixed ? "it has a fixed part" : "it has no fixed part",
                            std::string(want.hasFixed ? "a fixed part" : "none") + asReport);
    if (!want.hasFixed)
        return;
    const FixedFileInfo &a = want.fixed, &b = got.fixed;
    const struct {
        const char* name;
        uint32_t wantHigh, wantLow, gotHigh, gotLow;
    } versions[] = {
        {"file version", a.fileVersionHigh, a.fileVersionLow, b.fileVersionHigh, b.fileVersionLow},
        {"product version", a.productVersionHigh, a.productVersionLow, b.productVersionHigh, b.productVersionLow}};
    for (const auto& version : versions)
        if (version.wantHigh != version.gotHigh || version.wantLow != version.gotLow)
            context.fail(VersionBlockCall,
                         std::string("the fixed ") + version.name + " is " +
                             utf8(dottedVersion(version.gotHigh, version.gotLow)),
                         utf8(dottedVersion(version.wantHigh, version.wantLow)) + asReport);
    // The remaining words are compared raw, and each difference is its own failure. The flags are
    // not masked first, so a bit outside dwFileFlagsMask counts as well.
    const struct {
        const char* name;
        uint32_t want, got;
    } words[] = {{"dwSignature", a.signature, b.signature},
                 {"dwStrucVersion", a.structureVersion, b.structureVersion},
                 {"dwFileFlagsMask", a.flagsMask, b.flagsMask},
                 {"dwFileFlags", a.flags, b.flags},
                 {"dwFileOS", a.os, b.os},
                 {"dwFileType", a.type, b.type},
                 {"dwFileSubtype", a.subtype, b.subtype},
                 {"dwFileDateMS", a.dateHigh, b.dateHigh},
                 {"dwFileDateLS", a.dateLow, b.dateLow}};
    for (const auto& word : words)
        if (word.want != word.got)
            context.fail(VersionBlockCall,
                         std::string("the fixed part's ") + word.name + " is " + wordText(word.name, word.got),
                         wordText(word.name, word.want) + asReport);
}

// Every string of one table, whatever their order: each missing, changed or extra one.
void compareStrings(RuleContext& context, const StringTable& want, const StringTable& got)
{
    const std::string table = "string table " + utf8(want.key);
    // One mark for each of the DLL's strings lets it be paired only once, so repeated names are
    // counted. If the report holds a name twice and the DLL once, the second search passes over
    // the marked string, reaches the end and reports it missing.
    std::vector<bool> matched(got.strings.size(), false);
    for (const VersionString& string : want.strings) {
        size_t i = 0;
        while (i < got.strings.size() && (matched[i] || got.strings[i].name != string.name))
            ++i;
        const std::string name = quoted(string.name);
        if (i == got.strings.size()) {
            context.fail(VersionBlockCall, table + " has no " + name,
                         name + " = " + quoted(string.value) + ", as the report gives");
            continue;
        }
        // The mark is set before the values are compared, so a string with a changed value is
        // reported once as changed and not again below as extra.
        matched[i] = true;
        if (got.strings[i].value != string.value)
            context.fail(VersionBlockCall, table + ": " + name + " is " + quoted(got.strings[i].value),
                         quoted(string.value) + ", as the report gives");
    }
    // What is still unmarked has no partner in the report, either because the name is new or
    // because it occurs more often here.
    for (size_t i = 0; i < got.strings.size(); ++i)
        if (!matched[i])
            context.fail(VersionBlockCall,
                         table + " holds " + quoted(got.strings[i].name) + " = " + quoted(got.strings[i].value),
                         "no " + quoted(got.strings[i].name) + " in " + table + ", as the report gives");
}

// What a format-2 report gave of a block: the strings of its first
// translation, looked up as VerQueryValueW looks them up, and the fixed versions.
Format2VersionBlock format2Parts(const VersionBlock& block)
{
    Format2VersionBlock parts;
    parts.present = block.present;
    // This key is used when the block lists no translation: language 0409 followed by code page
    // 04E4, which is 1252. The buffer has room to spare for the eight digits and the terminator.
    wchar_t key[16] = L"040904E4";
    // Table keys are the language and the code page as four hex digits each, so language 0x0407
    // with code page 1200 gives 040704B0.
    if (!block.translations.empty())
        std::swprintf(key, 16, L"%04X%04X", block.translations[0].language, block.translations[0].codePage);
    // Case is ignored for both the table key and the string name, and the first match wins. A
    // missing string comes back empty, so in this format a missing string and an empty one are
    // equal. The value is returned as a copy.
    auto string = [&](const wchar_t* name) {
        for (const StringTable& table : block.tables)
            if (_wcsicmp(table.key.c_str(), key) == 0)
                for (const VersionString& each : table.strings)
                    if (_wcsicmp(each.name.c_str(), name) == 0)
                        return each.value;
        return std::wstring();
    };
    parts.fileVersion = string(L"FileVersion");
    parts.productVersion = string(L"ProductVersion");
    // Without a fixed part both version texts stay empty, which then differs from any version the
    // report gives.
    if (block.hasFixed) {
        parts.fixedFileVersion = dottedVersion(block.fixed.fileVersionHigh, block.fixed.fileVersionLow);
        parts.fixedProductVersion = dottedVersion(block.fixed.productVersionHigh, block.fixed.productVersionLow);
    }
    return parts;
}

void compareFormat2(RuleContext& context, const Format2VersionBlock& want, const VersionBlock& block)
{
    context.note(Format2Note);
    const std::string asReport = ", as the report gives (" + std::string(Format2Note) + ")";
    // The DLL's block is reduced to the same few values that the old format holds, so that like is
    // compared with like.
    const Format2VersionBlock got = format2Parts(block);
    if (want.present != got.present)
        return context.fail(VersionBlockCall, got.present ? "the file has one" : "the file has none",
                            std::string(want.present ? "one" : "none") + asReport);
    const struct {
        const char* name;
        // The members are references to the strings in want and got, so no text is copied; both
        // outlive the table.
        const std::wstring &want, &got;
    } parts[] = {{"FileVersion", want.fileVersion, got.fileVersion},
                 {"ProductVersion", want.productVersion, got.productVersion},
                 {"the fixed file version", want.fixedFileVersion, got.fixedFileVersion},
                 {"the fixed product version", want.fixedProductVersion, got.fixedProductVersion}};
    // The presence of both sides is already known to be equal, so this test skips the comparison
    // when neither file has a block.
    for (const auto& part : parts)
        if (want.present && part.want != part.got)
            context.fail(VersionBlockCall, std::string(part.name) + " is " + quoted(part.got),
                         quoted(part.want) + asReport);
}

}  // namespace

static void expectVersionBlock(RuleContext& context)
{
    Report found;
    if (!sessionAnswers(context, SessionPart::VersionBlock, found))
        return;
    const VersionBlock& got = found.versionBlock;
    const ReportDocument& document = *context.expected()->document;
    // The format is checked before the report's full version block is read, because a format 2
    // document is compared through its own smaller structure.
    if (document.format == 2)
        return compareFormat2(context, document.format2VersionBlock, got);
    const VersionBlock& want = expectedReport(context).versionBlock;
    if (want.present != got.present)
        return context.fail(VersionBlockCall, got.present ? "the file has one" : "the file has none",
                            std::string(want.present ? "one" : "none") + ", as the report gives");
    // Neither side has a block, which is agreement.
    if (!want.present)
        return;
    compareFixedParts(context, want, got);
    if (translationsText(want) != translationsText(got))
        context.fail(VersionBlockCall, "VarFileInfo\\Translation holds " + translationsText(got),
                     translationsText(want) + ", as the report gives");
    // Tables are matched by key in both directions: this loop finds the missing and changed ones,
    // and the next finds those that only the DLL has. A missing table is one failure with its
    // string count, not one for each string.
    for (const StringTable& table : want.tables) {
        const StringTable* same = tableKeyed(got, table.key);
        if (same != nullptr)
            compareStrings(context, table, *same);
        else
            context.fail(VersionBlockCall, "no string table " + utf8(table.key) + " (it has " + tableNames(got) + ")",
                         "string table " + utf8(table.key) + " with its " + std::to_string(table.strings.size()) +
                             " strings, as the report gives");
    }
    for (const StringTable& table : got.tables)
        if (tableKeyed(want, table.key) == nullptr)
            context.fail(
                VersionBlockCall,
                "string table " + utf8(table.key) + " with " + std::to_string(table.strings.size()) + " strings",
                "only string table " + tableNames(want) + ", as the report gives");
    // The reading problem is compared last, after whatever parts were read on both sides. A report
    // that itself records a problem is matched only by the same problem text; an empty text means
    // the block was read to its end.
    if (want.problem != got.problem)
        context.fail(VersionBlockCall, got.problem.empty() ? "it reads whole" : "it stops: " + got.problem,
                     (want.problem.empty() ? "whole" : "it stops: " + want.problem) + ", as the report gives");
}

constexpr Rule VersionBlockRule = {
    .id = "expect.version-block",
    .level = MUST,
    .contract = "--expect",
    .summary = "the version block: its fixed part, translations and every string of every string table",
    .run = expectVersionBlock,
    .does = "Compares the version block's fixed part, translations and strings with the report's.",
    .failure = "FAILED naming the field or string and both values.",
    .fixes = "A version resource not updated, or updated on purpose: fix it, or write a new report.",
};

namespace {

// A rule defined above is part of the family only if it is listed here.
const Rule Rows[] = {
    TitlesRule, IdentityRule, PrintLinesRule, RecordsRule, BitmapRule, FixedAnswersRule, VersionBlockRule,
};

}  // namespace

// The family is given the bounds of Rows, the end being one past the last rule, so a new row needs
// no count to be changed. Rows must stay a static array defined above this line. A const at
// namespace scope is visible to other files only if an extern declaration came first.
const RuleFamily ExpectRules = {std::begin(Rows), std::end(Rows)};
