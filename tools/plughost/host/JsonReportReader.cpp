// The report's reader: a document that jsonReport wrote, back into the
// session's form.
#include "JsonReport.h"

#include <windows.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "Console.h"
#include "JsonReader.h"

namespace {

using Kind = JsonValue::Kind;

// A file of 256 MiB (1 << 28 bytes) or more is refused before any memory is taken for it. Below
// that, the size fits the DWORD of a single ReadFile, and a read that returns fewer bytes than the
// size counts as a failure.
bool readWholeFile(const std::wstring& path, std::string& bytes, std::string& problem)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = "cannot be read: " + utf8(systemMessage(GetLastError()));
        return false;
    }
    LARGE_INTEGER size{};
    bool read = GetFileSizeEx(file, &size) != 0 && size.QuadPart < (1ll << 28);
    if (read) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file skips ReadFile and succeeds with no bytes, so what it means is left to the
        // JSON parser.
        read = bytes.empty() ||
               (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
    }
    CloseHandle(file);
    if (!read)
        problem = "cannot be read, or is larger than any report";
    return read;
}

// A report redirected by a shell that writes UTF-16 (PowerShell's >) reads
// as the same document.
std::string asUtf8(const std::string& bytes)
{
    // A UTF-8 byte order mark is three bytes ahead of the text; it is cut off so that the parser
    // starts at the document itself.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    // The casts matter because a plain char may be signed: 0xFF would then compare as -1 and the
    // mark would not be recognized. The text after the two mark bytes is taken as two-byte wchar_t
    // units, low byte first, and an odd last byte is dropped by the division.
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE)
        return utf8(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2));
    return bytes;
}

// Takes either case: '7' gives 7, 'b' and 'B' give 11. Any other character gives -1, which the
// callers test to refuse the text.
int hexDigit(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

// Reads the parts of the report that the expect rules compare; the first
// thing missing or of the wrong kind becomes the problem.
class ReportReader {
public:
    // Empty as long as nothing is wrong. Reading goes on after a problem, so values returned by
    // the methods below count for something only if this is still empty at the end.
    std::string problem;

    // Looks up `key` and insists on its kind. On failure it records the problem and returns a
    // placeholder value, so calls can be nested and chained without a check after each one.
    // `where` is the path of the parent for messages: "identity" and "answered" give
    // "identity.answered", and an empty path gives the bare key.
    const JsonValue& member(const JsonValue& parent, const char* key, Kind kind, const std::string& where)
    {
        // Static because a reference to it is returned and has to stay valid after the call.
        static const JsonValue none;
        const JsonValue* value = parent.find(key);
        const std::string name = where.empty() ? key : where + "." + key;
        if (value == nullptr)
            return missing("it has no " + name), none;
        if (value->kind() != kind)
            return missing(name + " is not " + kindName(kind)), none;
        return *value;
    }
    bool flag(const JsonValue& parent, const char* key, const std::string& where)
    {
        return member(parent, key, Kind::Boolean, where).boolean();
    }
    std::wstring text(const JsonValue& parent, const char* key, const std::string& where)
    {
        return member(parent, key, Kind::String, where).wideText();
    }
    // Both bounds are inclusive. A number outside them is recorded as a problem but still
    // returned, so a caller that casts it to a narrower type may get a cut value; the recorded
    // problem is what then refuses the report.
    int64_t integer(const JsonValue& parent, const char* key, const std::string& where, int64_t lowest, int64_t highest)
    {
        const JsonValue& value = member(parent, key, Kind::Number, where);
        const std::string name = where.empty() ? key : where + "." + key;
        // Tested just for numbers, since member has already recorded a value of another kind.
        if (value.kind() == Kind::Number && !value.isInteger())
            missing(name + " is not a whole number");
        const int64_t number = value.integer(lowest);
        if (number < lowest || number > highest)
            missing(name + " is out of its range");
        return number;
    }
    const std::vector<JsonValue>& elements(const JsonValue& parent, const char* key, const std::string& where)
    {
        return member(parent, key, Kind::Array, where).elements();
    }
    // "0x" and at most `digits` hex digits.
    uint64_t hexNumber(const JsonValue& parent, const char* key, const std::string& where, size_t digits)
    {
        const std::string& text = member(parent, key, Kind::String, where).text();
        // The length limit also bounds the value: 4 digits stay within 16 bits, 8 within 32 and 16
        // within 64, so the callers' casts lose nothing. With digits = 4, "0x0409" gives 1033,
        // while "0x" alone and "0x00409" are refused.
        bool good = text.size() > 2 && text.size() <= 2 + digits && text.compare(0, 2, "0x") == 0;
        uint64_t value = 0;
        for (size_t i = 2; good && i < text.size(); ++i) {
            // A bad digit ends the loop after this pass; the value is meaningless then, and the
            // problem recorded below says so.
            good = hexDigit(text[i]) >= 0;
            value = value * 16 + static_cast<uint64_t>(hexDigit(text[i]));
        }
        if (!good)
            missing(where + "." + key + " is not a number of at most " + std::to_string(digits) +
                    " hex digits after 0x");
        return value;
    }
    // "a.b.c.d", each part 0 to 65535, as the two words of a fixed version.
    void version(const JsonValue& parent, const char* key, const std::string& where, uint32_t& high, uint32_t& low)
    {
        // "10.0.19041.1" becomes the parts 10, 0, 19041 and 1, so high is 10 << 16 | 0 =
        // 0x000A0000 and low is 19041 << 16 | 1 = 0x4A610001.
        const std::string& text = member(parent, key, Kind::String, where).text();
        uint32_t parts[4] = {};
        size_t part = 0, digits = 0;
        bool good = true;
        for (char c : text) {
            // A dot counts just after a digit and at most three times, which keeps `part` within
            // the four parts. A fourth dot, or two in a row, falls through to the refusal.
            if (c == '.' && digits > 0 && part < 3) {
                ++part, digits = 0;
            } else if (c >= '0' && c <= '9' && digits < 5) {
                parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
                good = good && parts[part] <= 0xFFFF;
                ++digits;
            } else {
                good = false;
            }
        }
        // Catches what the loop accepts but which is incomplete: "1.0" ends with part at 1,
        // "1.0.0." with no digit after its last dot, and an empty text with neither.
        if (!good || part != 3 || digits == 0)
            missing(where + "." + key + " is not a version such as 1.0.0.0");
        high = parts[0] << 16 | parts[1];
        low = parts[2] << 16 | parts[3];
    }

    // Keeps the first problem and drops later ones, which often just follow from it: a missing
    // object makes its members missing too.
    void missing(const std::string& what)
    {
        if (problem.empty())
            problem = "not a whole plughost report: " + what;
    }

private:
    // Worded to complete the sentence "... is not ..." that member builds.
    static const char* kindName(Kind kind)
    {
        switch (kind) {
        case Kind::Boolean:
            return "true or false";
        case Kind::Number:
            return "a number";
        case Kind::String:
            return "a string";
        case Kind::Array:
            return "an array";
        case Kind::Object:
            return "an object";
        default:
            return "null";
        }
    }
};

// at("titles", 2) gives "titles[2]", the path used in messages.
std::string at(const char* array, size_t index)
{
    return std::string(array) + "[" + std::to_string(index) + "]";
}

// Members that are not strings pass without a problem, among them "answered" and the version block
// that format 2 keeps in this same object.
void readIdentity(ReportReader& reader, const JsonValue& document, IdentityReport& identity)
{
    const JsonValue& block = reader.member(document, "identity", Kind::Object, "");
    identity.answered = reader.flag(block, "answered", "identity");
    // Every string member is one of the identity strings, by its key.
    for (const auto& member : block.members())
        if (member.second.kind() == Kind::String)
            identity.strings.push_back({"", member.first, member.second.wideText(), 0});
}

// The version block, or null where the file had none (format 3).
void readVersionBlock(ReportReader& reader, const JsonValue& document, VersionBlock& version)
{
    // Looked up with find rather than member, because two kinds are allowed here. Null means that
    // the file has no version block; a missing key means that the report is not whole.
    const JsonValue* block = document.find("versionBlock");
    if (block == nullptr || (!block->isNull() && block->kind() != Kind::Object))
        return reader.missing("versionBlock is neither an object nor null");
    version.present = !block->isNull();
    if (!version.present)
        return;
    // The same rule one level down: a block may lack its fixed part, but has to say so with null.
    const JsonValue* fixed = block->find("fixed");
    if (fixed == nullptr || (!fixed->isNull() && fixed->kind() != Kind::Object))
        return reader.missing("versionBlock.fixed is neither an object nor null");
    version.hasFixed = !fixed->isNull();
    if (version.hasFixed) {
        const std::string where = "versionBlock.fixed";
        FixedFileInfo& info = version.fixed;
        // Eight hex digits are 32 bits, so the cast keeps the whole number.
        auto word = [&](const char* key) { return static_cast<uint32_t>(reader.hexNumber(*fixed, key, where, 8)); };
        info.signature = word("signature");
        info.structureVersion = word("structureVersion");
        reader.version(*fixed, "fileVersion", where, info.fileVersionHigh, info.fileVersionLow);
        reader.version(*fixed, "productVersion", where, info.productVersionHigh, info.productVersionLow);
        info.flagsMask = word("flagsMask");
        info.flags = word("flags");
        info.os = word("os");
        info.type = static_cast<uint32_t>(reader.integer(*fixed, "type", where, 0, UINT32_MAX));
        info.subtype = static_cast<uint32_t>(reader.integer(*fixed, "subtype", where, 0, UINT32_MAX));
        // Both halves of the date are written as one number of up to 16 digits: 0x0000000100000002
        // gives dateHigh 1 and dateLow 2.
        const uint64_t date = reader.hexNumber(*fixed, "date", where, 16);
        info.dateHigh = static_cast<uint32_t>(date >> 32);
        info.dateLow = static_cast<uint32_t>(date);
    }
    const std::vector<JsonValue>& translations = reader.elements(*block, "translations", "versionBlock");
    for (size_t i = 0; i < translations.size(); ++i) {
        // The two members differ in notation: the language is a hex string and the code page a
        // plain number, so "0x0409" with 1200 gives {1033, 1200}.
        const std::string where = "versionBlock." + at("translations", i);
        version.translations.push_back(
            {static_cast<uint16_t>(reader.hexNumber(translations[i], "language", where, 4)),
             static_cast<uint16_t>(reader.integer(translations[i], "codePage", where, 0, 65535))});
    }
    const std::vector<JsonValue>& tables = reader.elements(*block, "stringTables", "versionBlock");
    for (size_t i = 0; i < tables.size(); ++i) {
        const std::string where = "versionBlock." + at("stringTables", i);
        // Tables and their strings are arrays in the report, so their order and any repeated names
        // survive the reading.
        StringTable table{reader.text(tables[i], "key", where), {}};
        const std::vector<JsonValue>& strings = reader.elements(tables[i], "strings", where);
        for (size_t j = 0; j < strings.size(); ++j) {
            const std::string stringWhere = where + "." + at("strings", j);
            table.strings.push_back(
                {reader.text(strings[j], "name", stringWhere), reader.text(strings[j], "value", stringWhere)});
        }
        version.tables.push_back(std::move(table));
    }
    // An optional member: text would record a problem for a report that lacks it, hence the test
    // first.
    if (block->find("problem") != nullptr)
        version.problem = utf8(reader.text(*block, "problem", "versionBlock"));
}

// What a format-2 report held of the version block, in its identity.
void readFormat2VersionBlock(ReportReader& reader, const JsonValue& document, Format2VersionBlock& read)
{
    // Runs after readIdentity, which has already recorded a missing "identity". The four versions
    // are kept as the strings they are, without the parsing that format 3's fixed part gets.
    const JsonValue& version = document["identity"]["versionBlock"];
    read.present = version.kind() == Kind::Object;
    if (read.present) {
        read.fileVersion = reader.text(version, "FileVersion", "identity.versionBlock");
        read.productVersion = reader.text(version, "ProductVersion", "identity.versionBlock");
        read.fixedFileVersion = reader.text(version, "fixedFileVersion", "identity.versionBlock");
        read.fixedProductVersion = reader.text(version, "fixedProductVersion", "identity.versionBlock");
    } else if (!version.isNull() || document["identity"].find("versionBlock") == nullptr) {
        reader.missing("identity.versionBlock is neither an object nor null");
    }
}

// The entries are added in the report's order, one for each language asked, whether or not it was
// answered.
void readTitles(ReportReader& reader, const JsonValue& document, std::vector<TitleReport>& titles)
{
    const std::vector<JsonValue>& entries = reader.elements(document, "titles", "");
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string where = at("titles", i);
        TitleReport title;
        title.language = static_cast<uint16_t>(reader.integer(entries[i], "language", where, 0, 65535));
        title.answered = reader.flag(entries[i], "answered", where);
        // The text is asked for just when there was an answer; an unanswered entry may come
        // without "title" and keeps the default.
        if (title.answered)
            title.title = reader.text(entries[i], "title", where);
        titles.push_back(title);
    }
}

// Reads two levels, the languages and the lines of each, and extends the path at both, so a
// message can name "printLines[0].lines[2].text".
void readPrintLines(ReportReader& reader, const JsonValue& document, std::vector<PrintReport>& printLines)
{
    const std::vector<JsonValue>& entries = reader.elements(document, "printLines", "");
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string where = at("printLines", i);
        PrintReport entry;
        entry.language = static_cast<uint16_t>(reader.integer(entries[i], "language", where, 0, 65535));
        const std::vector<JsonValue>& lines = reader.elements(entries[i], "lines", where);
        for (size_t j = 0; j < lines.size(); ++j) {
            const std::string lineWhere = where + "." + at("lines", j);
            PrintLineAnswer line;
            line.index = static_cast<int32_t>(reader.integer(lines[j], "index", lineWhere, 0, INT32_MAX));
            line.text = reader.text(lines[j], "text", lineWhere);
            // The bounds are those of int64_t itself, so the range test refuses nothing here.
            line.firstValue = reader.integer(lines[j], "firstValue", lineWhere, INT64_MIN, INT64_MAX);
            // A value that is no finite number was written as null.
            const JsonValue& second = lines[j]["secondValue"];
            // Null has to be accepted, which rules out member. The writer gives null for
            // infinities as well as for NaN, so an infinity comes back as NaN; and since NaN
            // equals nothing, not even itself, a comparison of this value needs a test of its own.
            line.secondValue = second.isNull() ? std::numeric_limits<double>::quiet_NaN() : second.real();
            if (second.kind() != Kind::Number && !second.isNull())
                reader.missing(lineWhere + ".secondValue is not a number");
            line.result = static_cast<uint8_t>(reader.integer(lines[j], "result", lineWhere, 0, 255));
            entry.lines.push_back(line);
        }
        const JsonValue& end = entries[i]["endMarkerIndex"];
        // Null becomes -1, which the range from 0 up keeps apart from any index read from the
        // report.
        entry.endMarkerIndex =
            end.isNull() ? -1 : static_cast<int32_t>(reader.integer(entries[i], "endMarkerIndex", where, 0, INT32_MAX));
        entry.raised = reader.flag(entries[i], "raised", where);
        printLines.push_back(entry);
    }
}

// Fills the pixels row by row from the top of the array. A bitmap that was not loaded needs no
// size or rows and leaves the pixels as they were.
void readBitmap(ReportReader& reader, const JsonValue& document, SymbolReport& symbol)
{
    const JsonValue& bitmap =
        reader.member(reader.member(document, "symbol", Kind::Object, ""), "bitmap", Kind::Object, "symbol");
    symbol.bitmapLoaded = reader.flag(bitmap, "loaded", "symbol.bitmap");
    if (!symbol.bitmapLoaded)
        return;
    Pixels& pixels = symbol.pixels;
    // Each side may be 0 to 32768.
    pixels.width = static_cast<int>(reader.integer(bitmap, "width", "symbol.bitmap", 0, 1 << 15));
    pixels.height = static_cast<int>(reader.integer(bitmap, "height", "symbol.bitmap", 0, 1 << 15));
    const std::vector<JsonValue>& rows = reader.elements(bitmap, "rows", "symbol.bitmap");
    // The checks below compute with the width and height, so they must not run on values that were
    // refused. A problem from an earlier part of the report stops here too, which loses nothing:
    // the report is refused already.
    if (!reader.problem.empty())
        return;
    if (rows.size() != static_cast<size_t>(pixels.height))
        return reader.missing("symbol.bitmap holds " + std::to_string(rows.size()) + " rows for its height of " +
                              std::to_string(pixels.height));
    // Each row "RRGGBB RRGGBB ...".
    for (size_t y = 0; y < rows.size(); ++y) {
        const std::string& row = rows[y].text();
        // Seven characters to a pixel, less the space that the last one lacks: a width of 3 needs
        // 3 * 7 - 1 = 20 characters. A width of 0 needs an empty row, and subtracting 1 there
        // would wrap around. The indexing below depends on this length.
        if (row.size() != static_cast<size_t>(pixels.width) * 7 - (pixels.width > 0 ? 1 : 0))
            return reader.missing(at("symbol.bitmap.rows", y) + " does not hold " + std::to_string(pixels.width) +
                                  " pixels");
        for (int x = 0; x < pixels.width; ++x) {
            uint32_t rgb = 0;
            for (int i = 0; i < 6; ++i) {
                // Pixel x starts at character 7 * x; its six digits build 0xRRGGBB, so "FF8000"
                // gives 0xFF8000 with red in the highest of the three bytes.
                const int digit = hexDigit(row[static_cast<size_t>(x) * 7 + i]);
                if (digit < 0)
                    return reader.missing(at("symbol.bitmap.rows", y) + " holds a pixel that is not RRGGBB");
                rgb = rgb * 16 + static_cast<uint32_t>(digit);
            }
            pixels.rgb.push_back(rgb);
        }
    }
}

// A record is added once all of it has been checked, so `records` holds no half-read one.
void readRecords(ReportReader& reader, const JsonValue& document, std::vector<RecordReport>& records)
{
    const std::vector<JsonValue>& entries = reader.elements(document, "records", "");
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string where = at("records", i);
        const JsonValue& entry = entries[i];
        RecordReport record;
        record.writer = utf8(reader.text(entry, "writer", where));
        record.recordType = utf8(reader.text(entry, "recordType", where));
        // At least one byte and at most 1 << 20 (1048576), which keeps the doubling below far from
        // overflow.
        record.recordSize = static_cast<size_t>(reader.integer(entry, "recordSize", where, 1, 1 << 20));
        record.element = static_cast<size_t>(reader.integer(entry, "element", where, 0, 1 << 20));
        record.elementCount = static_cast<size_t>(reader.integer(entry, "elementCount", where, 1, 1 << 20));
        record.answered = reader.flag(entry, "answered", where);
        const std::string& fill = reader.member(entry, "filledWith", Kind::String, where).text();
        const std::string& bytes = reader.member(entry, "bytes", Kind::String, where).text();
        // Stops before recordSize is used as a length, since a refused number may still have been
        // returned.
        if (!reader.problem.empty())
            return;
        // The length is tested first, so that fill[2] and fill[3] exist when they are looked at.
        // "0xAB" gives 10 * 16 + 11 = 171.
        if (fill.size() != 4 || fill.compare(0, 2, "0x") != 0 || hexDigit(fill[2]) < 0 || hexDigit(fill[3]) < 0)
            return reader.missing(where + ".filledWith is not a byte such as 0xAB");
        record.filledWith = static_cast<uint8_t>(hexDigit(fill[2]) * 16 + hexDigit(fill[3]));
        // Two hex digits to a byte, without prefix or spaces: a recordSize of 12 needs exactly 24
        // characters. The loop below indexes by this and makes no length test of its own.
        if (bytes.size() != record.recordSize * 2)
            return reader.missing(where + ".bytes does not hold its " + std::to_string(record.recordSize) + " bytes");
        for (size_t b = 0; b < record.recordSize; ++b) {
            const int high = hexDigit(bytes[2 * b]), low = hexDigit(bytes[2 * b + 1]);
            if (high < 0 || low < 0)
                return reader.missing(where + ".bytes is not hex digits");
            record.bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        }
        records.push_back(std::move(record));
    }
}

// The members' keys are the names of the answers, so they are taken as they come: an unfamiliar
// name is kept and an empty object gives no answers.
void readFixedAnswers(ReportReader& reader, const JsonValue& document, std::vector<FixedAnswer>& answers)
{
    for (const auto& member : reader.member(document, "fixedAnswers", Kind::Object, "").members()) {
        const std::string where = "fixedAnswers." + member.first;
        const JsonValue& entry = member.second;
        if (entry.kind() != Kind::Object)
            return reader.missing(where + " is not an object");
        FixedAnswer answer{member.first};
        answer.answered = reader.flag(entry, "answered", where);
        // "result" is optional, and hasResult keeps an answer without one apart from an answer
        // whose result is 0.
        answer.hasResult = entry.find("result") != nullptr;
        if (answer.hasResult)
            answer.value = reader.integer(entry, "result", where, INT64_MIN, INT64_MAX);
        answers.push_back(answer);
    }
}

}  // namespace

// Settles first whether this is a finished report of a known format, then lets the readers above
// take it apart. When it returns false, `result` may be partly filled, so the return value has to
// be looked at first.
bool readJsonReport(const std::wstring& path, ReportDocument& result, std::string& problem)
{
    std::string bytes;
    if (!readWholeFile(path, bytes, problem))
        return false;
    JsonValue document;
    std::string where;
    if (!parseJson(asUtf8(bytes), document, where)) {
        problem = "not a JSON document (" + where + ")";
        return false;
    }
    const std::string& kind = document["document"].text();
    const JsonValue& format = document["format"];
    // Tested ahead of the general refusal below, which would otherwise catch this document with a
    // less useful message.
    if (kind == "plughost-check") {
        problem = "a result of plughost check, not a report (plughost --json DLL > FILE writes one)";
        return false;
    }
    // An empty kind is let through, and the format then decides; a kind that names something else
    // is refused.
    if (document.kind() != Kind::Object || !format.isInteger() || (!kind.empty() && kind != "plughost-report")) {
        problem = "not a plughost report (plughost --json DLL > FILE writes one)";
        return false;
    }
    // The upper bound follows ReportFormat, so raising that constant makes this reader accept the
    // new format at once. Anything but 2 goes to readVersionBlock below, so the readers have to be
    // brought in line in the same change.
    if (format.integer() < 2 || format.integer() > ReportFormat) {
        const std::string number = std::to_string(format.integer());
        const std::string formats = "formats 2 to " + std::to_string(ReportFormat);
        problem = format.integer() > ReportFormat
                      ? "a report of format " + number + ", newer than this plughost reads (" + formats + ")"
                      : "a report of format " + number + ", which holds no record bytes: plughost reads " + formats +
                            " (plughost --json DLL > FILE writes one)";
        return false;
    }
    // Has to come before the parts are read: a failed run's document may hold nothing but the
    // error, and would be refused for a missing part instead of for its real reason.
    if (const JsonValue* error = document.find("error")) {
        problem = "the report holds an error (\"" + (*error)["message"].text() +
                  "\"): its run did not finish, so it gives no trusted answers";
        return false;
    }

    ReportReader reader;
    Report& report = result.report;
    // A bad id is recorded and still added, cut to 16 bits; the recorded problem refuses the
    // report in the end.
    for (const JsonValue& language : reader.elements(document, "languages", "")) {
        if (!language.isInteger() || language.integer() < 0 || language.integer() > 65535)
            reader.missing("languages holds something other than language ids");
        report.languages.push_back(static_cast<uint16_t>(language.integer()));
    }
    // The host's language is taken from the registration, plugin.registration.language in the
    // document.
    const JsonValue& registration =
        reader.member(reader.member(document, "plugin", Kind::Object, ""), "registration", Kind::Object, "plugin");
    report.plugin.hostLanguage =
        static_cast<uint16_t>(reader.integer(registration, "language", "plugin.registration", 0, 65535));
    // The readers run one after another even when one has found a problem. As the first problem is
    // the one kept, their order decides which of several is reported.
    readIdentity(reader, document, report.identity);
    result.format = static_cast<int>(format.integer());
    if (result.format == 2)
        readFormat2VersionBlock(reader, document, result.format2VersionBlock);
    else
        readVersionBlock(reader, document, report.versionBlock);
    readTitles(reader, document, report.titles);
    readPrintLines(reader, document, report.printLines);
    readBitmap(reader, document, report.symbol);
    readRecords(reader, document, report.records.records);
    readFixedAnswers(reader, document, report.fixedAnswers);
    // Also clears whatever text the caller's `problem` held before when the report is whole.
    problem = reader.problem;
    return problem.empty();
}
