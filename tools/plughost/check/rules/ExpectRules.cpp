// The expect family: the DLL's own answers against a report that
// `plughost --json` wrote for a trusted build (--expect). The answers come
// from the report's own host session, run with the report's languages and
// host language; each rule compares one family of them and names the first
// difference. Paths, the host window, addresses and times are not compared.
#include <windows.h>

#include <cmath>
#include <cstdio>

#include "Check.h"
#include "Console.h"
#include "HostSession.h"
#include "Rules.h"

namespace {

// The DLL's answers to the report's calls, or false (the rule skipped).
bool sessionAnswers(Check& check, Report& found)
{
    const ExpectedAnswers* expected = check.expected();
    if (expected == nullptr) {
        check.skip("no --expect report given");
        return false;
    }
    for (const TFerolindeExportEntry& entry : FerolindeExportTable)
        if (!check.require({entry.name}))
            return false;
    LoadedPlugin plugin;
    plugin.exports = check.plugin();
    plugin.module = check.module();
    plugin.path = check.dllPath();
    SessionOptions options;
    options.languages = expected->report->languages;
    options.hostLanguage = expected->report->plugin.hostLanguage;
    options.hostWindow = createHostWindow();
    options.messageOnlyWindow = options.hostWindow != nullptr;
    CheckChannel& channel = check.channel();
    options.calling = [&channel](const std::string& call) { channel.calling(call); };
    options.returned = [&channel] { channel.returned(); };
    found = runHostSession(plugin, options);
    if (options.hostWindow != nullptr)
        DestroyWindow(options.hostWindow);
    return true;
}

const Report& expectedReport(Check& check)
{
    return *check.expected()->report;
}

std::string languageText(uint16_t language)
{
    const char* name = languageName(language);
    return "language " + std::to_string(language) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

std::string answerText(bool answered, const std::wstring& text)
{
    return answered ? quoted(text) : "a raise";
}

// A failure when the DLL answered otherwise than the report gives.
void compareText(Check& check, const std::string& called, const std::string& what, bool expectedAnswered,
                 const std::wstring& expected, bool foundAnswered, const std::wstring& found)
{
    if (expectedAnswered == foundAnswered && (!expectedAnswered || expected == found))
        return;
    check.fail(called, what + " " + answerText(foundAnswered, found),
               answerText(expectedAnswered, expected) + ", as the report gives");
}

std::string pixelText(uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(rgb));
    return text;
}

std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool sameReal(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The field of the session's own record layout that holds byte `offset`.
std::string fieldAt(const RecordReport& record, size_t offset)
{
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
    if (expected.text != found.text)
        happened = "line " + quoted(found.text), wanted = "line " + quoted(expected.text);
    else if (expected.firstValue != found.firstValue)
        happened = "*firstValue " + std::to_string(found.firstValue),
        wanted = "*firstValue " + std::to_string(expected.firstValue);
    else if (!sameReal(expected.secondValue, found.secondValue))
        happened = "*secondValue " + numberText(found.secondValue),
        wanted = "*secondValue " + numberText(expected.secondValue);
    else if (expected.result != found.result)
        happened = "the result " + std::to_string(found.result), wanted = "the result " + std::to_string(expected.result);
    else
        return false;
    return true;
}

// How the lines of one language ended.
std::string ending(const PrintReport& lines)
{
    if (lines.raised)
        return "a raise";
    return lines.endMarkerIndex >= 0 ? "the end marker"
                                     : "no end marker within " + std::to_string(MaximumPrintLines) + " lines";
}

}  // namespace

void expectTitles(Check& check)
{
    Report found;
    if (!sessionAnswers(check, found))
        return;
    const std::vector<TitleReport>& expected = expectedReport(check).titles;
    if (found.titles.size() != expected.size())
        return check.fail("GetCompo in the report's languages", std::to_string(found.titles.size()) + " titles",
                          std::to_string(expected.size()) + ", one per language of the report");
    for (size_t i = 0; i < expected.size(); ++i) {
        const TitleReport& want = expected[i];
        const TitleReport& got = found.titles[i];
        compareText(check, titleCall(want.language), languageText(want.language) + " answered", want.answered,
                    want.title, got.answered, got.title);
    }
}

void expectIdentity(Check& check)
{
    Report found;
    if (!sessionAnswers(check, found))
        return;
    const IdentityReport& expected = expectedReport(check).identity;
    const std::string called = IdentityCall;
    if (expected.answered != found.identity.answered)
        return check.fail(called, found.identity.answered ? "answered" : "raised",
                          expected.answered ? "the five strings, as the report gives" : "a raise, as the report gives");
    for (const IdentityString& want : expected.strings) {
        const IdentityString* got = nullptr;
        for (const IdentityString& answer : found.identity.strings)
            if (answer.key == want.key)
                got = &answer;
        if (got == nullptr)
            check.fail(called, "no " + want.key + " string", quoted(want.text) + ", as the report gives");
        else
            compareText(check, called, "the " + want.key + " string is", true, want.text, true, got->text);
    }
}

void expectPrintLines(Check& check)
{
    Report found;
    if (!sessionAnswers(check, found))
        return;
    const std::vector<PrintReport>& expected = expectedReport(check).printLines;
    if (found.printLines.size() != expected.size())
        return check.fail("PrintCompo in the report's languages", std::to_string(found.printLines.size()) +
                                                                   " languages of lines",
                          std::to_string(expected.size()) + ", one per language of the report");
    for (size_t i = 0; i < expected.size(); ++i) {
        const PrintReport& want = expected[i];
        const PrintReport& got = found.printLines[i];
        const std::string language = languageText(want.language);
        size_t line = 0;
        std::string happened, wanted;
        for (; line < want.lines.size() && line < got.lines.size(); ++line)
            if (lineDiffers(want.lines[line], got.lines[line], happened, wanted))
                break;
        if (happened.empty()) {
            if (want.lines.size() == got.lines.size() && want.raised == got.raised &&
                want.endMarkerIndex == got.endMarkerIndex)
                continue;
            happened = line < got.lines.size() ? "line " + quoted(got.lines[line].text) : ending(got);
            wanted = line < want.lines.size() ? "line " + quoted(want.lines[line].text) : ending(want);
        }
        check.fail(printLineCall(static_cast<int32_t>(line), want.language),
                   language + ", index " + std::to_string(line) + ": " + happened, wanted + ", as the report gives");
    }
}

void expectRecords(Check& check)
{
    Report found;
    if (!sessionAnswers(check, found))
        return;
    const std::vector<RecordReport>& expected = expectedReport(check).records.records;
    const std::vector<RecordReport>& records = found.records.records;
    if (records.size() != expected.size())
        return check.fail("the report's record writes", std::to_string(records.size()) + " records",
                          std::to_string(expected.size()) + ", as the report gives");
    for (size_t i = 0; i < expected.size(); ++i) {
        const RecordReport& want = expected[i];
        const RecordReport& got = records[i];
        const std::string called = got.writer + " into " + got.recordType + " element " + std::to_string(got.element) +
                                   " of " + std::to_string(got.elementCount) + ", every byte " +
                                   hex(got.filledWith, 2) + " before";
        if (want.writer != got.writer || want.recordType != got.recordType || want.element != got.element ||
            want.recordSize != got.recordSize || want.filledWith != got.filledWith) {
            check.fail(called, "the session writes this record here",
                       "the report's record " + std::to_string(i) + ", " + want.writer + " into " + want.recordType +
                           " element " + std::to_string(want.element) + " (a report of another plughost?)");
            continue;
        }
        if (want.answered != got.answered) {
            check.fail(called, got.answered ? "answered" : "raised",
                       std::string(want.answered ? "an answer" : "a raise") + ", as the report gives");
            continue;
        }
        for (size_t offset = 0; offset < want.bytes.size(); ++offset) {
            if (want.bytes[offset] == got.bytes[offset])
                continue;
            const std::string field = fieldAt(got, offset);
            check.fail(called,
                       "byte " + std::to_string(offset) + (field.empty() ? "" : " (" + field + ")") + " holds " +
                           hex(got.bytes[offset], 2),
                       hex(want.bytes[offset], 2) + ", as the report gives");
            break;
        }
    }
}

void expectBitmap(Check& check)
{
    Report found;
    if (!sessionAnswers(check, found))
        return;
    const SymbolReport& want = expectedReport(check).symbol;
    const SymbolReport& got = found.symbol;
    const std::string called = ImagCompoCall;
    if (want.bitmapLoaded != got.bitmapLoaded)
        return check.fail(called, got.bitmapLoaded ? "gave a bitmap" : "gave no bitmap",
                          want.bitmapLoaded ? "a bitmap, as the report gives" : "no bitmap, as the report gives");
    if (!want.bitmapLoaded)
        return;
    const Pixels& a = want.pixels;
    const Pixels& b = got.pixels;
    if (a.width != b.width || a.height != b.height)
        return check.fail(called,
                          "a bitmap of " + std::to_string(b.width) + " x " + std::to_string(b.height) + " pixels",
                          std::to_string(a.width) + " x " + std::to_string(a.height) + ", as the report gives");
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y))
                return check.fail(called,
                                  "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                                      pixelText(b.at(x, y)),
                                  pixelText(a.at(x, y)) + " (RRGGBB), as the report gives");
}

void expectFixedAnswers(Check& check)
{
    Report found;
    if (!sessionAnswers(check, found))
        return;
    for (const FixedAnswer& want : expectedReport(check).fixedAnswers) {
        const FixedAnswer* got = nullptr;
        for (const FixedAnswer& answer : found.fixedAnswers)
            if (answer.name == want.name)
                got = &answer;
        if (got == nullptr) {
            check.fail(want.name, "plughost makes no such call", "a fixed answer the report gives");
            continue;
        }
        const bool gotResult = got->answered && got->hasResult;
        auto text = [](bool answered, bool hasResult, int64_t value) {
            return !answered ? std::string("a raise") : hasResult ? std::to_string(value) : std::string("a return");
        };
        if (want.answered != got->answered || want.hasResult != gotResult || (gotResult && want.value != got->value))
            check.fail(want.name, "answered " + text(got->answered, gotResult, got->value),
                       text(want.answered, want.hasResult, want.value) + ", as the report gives");
    }
}

void expectVersionBlock(Check& check)
{
    Report found;
    if (!sessionAnswers(check, found))
        return;
    const VersionBlock& want = expectedReport(check).identity.version;
    const VersionBlock& got = found.identity.version;
    const std::string called = "the DLL's version block (GetFileVersionInfoW)";
    if (want.present != got.present)
        return check.fail(called, got.present ? "present" : "absent",
                          want.present ? "present, as the report gives" : "absent, as the report gives");
    const struct {
        const char* name;
        const std::wstring &expected, &found;
    } parts[] = {{"FileVersion", want.fileVersion, got.fileVersion},
                 {"ProductVersion", want.productVersion, got.productVersion},
                 {"the fixed file version", want.fixedFileVersion, got.fixedFileVersion},
                 {"the fixed product version", want.fixedProductVersion, got.fixedProductVersion}};
    for (const auto& part : parts)
        compareText(check, called, std::string(part.name) + " is", true, part.expected, true, part.found);
}
