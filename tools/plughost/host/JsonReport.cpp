// The report's writer: the same answers as the text.
#include "JsonReport.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Console.h"
#include "JsonWriter.h"
#include "PluginBinding.h"

const char* languageName(uint16_t language)
{
    switch (language) {
    case 1:
        return "Arabic";
    case 4:
        return "Chinese";
    case 7:
        return "German";
    case 9:
        return "English";
    case 10:
        return "Spanish";
    case 12:
        return "French";
    case 13:
        return "Hebrew";
    case 16:
        return "Italian";
    case 17:
        return "Japanese";
    case 22:
        return "Portuguese";
    case 25:
        return "Russian";
    case 33:
        return "Indonesian";
    case 57:
        return "Hindi";
    default:
        return nullptr;
    }
}

namespace {

// Writes the value alone: the caller has just written its key.
void fieldValue(Json& json, const FieldValue& field)
{
    // A format added to the enum needs a case here, or the "value" key written by recordsParts
    // would be left without its value.
    switch (field.format) {
    case FieldFormat::Name:
        json.value(field.text);
        break;
    case FieldFormat::Signed:
        // The cast to the field's own width brings the sign back: in a field of width 2 the bits
        // 0xFFFE are -2, where the plain number would be 65534. Any width other than 1, 2 or 4 is
        // taken as 64 bits.
        json.value(field.width == 1   ? int64_t(int8_t(field.bits))
                   : field.width == 2 ? int64_t(int16_t(field.bits))
                   : field.width == 4 ? int64_t(int32_t(field.bits))
                                      : int64_t(field.bits));
        break;
    case FieldFormat::Real: {
        double value;
        // The bits are the Double's own pattern, so they are copied and not converted:
        // 0x3FF0000000000000 is 1.0, while a cast would give a number of about 4.6e18.
        std::memcpy(&value, &field.bits, sizeof value);
        json.value(value);
        break;
    }
    // Both go out as field.bits itself; Hex makes no hex string here, unlike the codes and
    // addresses elsewhere in the document.
    case FieldFormat::Hex:
    case FieldFormat::Unsigned:
        json.value(field.bits);
        break;
    }
}

// null where no picture was asked for.
void pictureFile(Json& json, const char* key, const PictureFile& picture)
{
    json.key(key);
    if (picture.path.empty()) {
        json.null();
        return;
    }
    // An empty error is what counts as written, so "written" is false exactly when an "error"
    // follows.
    json.beginObject().field("path", picture.path).field("written", picture.error.empty());
    if (!picture.error.empty())
        json.field("error", picture.error);
    json.endObject();
}

// Two digits a byte, high half first and without separators: 0x3F, 0x0A becomes "3F0A", so the
// byte at offset n starts at character 2n.
std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Writes one element of the "exceptions" array. The call, the deliberate mark and the code are
// there for every exception; the rest, from "readable" to "methodSlots", only where there was an
// error object to look into.
void exceptionObject(Json& json, const RaisedException& raised)
{
    json.beginObject().field("call", raised.call).field("deliberate", raised.deliberate);
    json.field("code", hex(raised.code, 8)).field("pluginError", raised.hasErrorObject);
    if (raised.hasErrorObject) {
        // What lies in unreadable memory is null, and named so under "readable".
        json.key("readable").beginObject().field("classTable", raised.classTableReadable);
        json.field("className", raised.classNameReadable).field("message", raised.messageReadable).endObject();
        json.key("className");
        if (raised.classNameReadable)
            json.value(raised.className);
        else
            json.null();
        json.key("module");
        // An empty module name becomes null, like an unreadable class name or message, so the key
        // is there whenever the error object is.
        if (raised.module.empty())
            json.null();
        else
            json.value(raised.module);
        json.field("address", hex(raised.address, 16)).key("message");
        if (raised.messageReadable)
            json.value(raised.message);
        else
            json.null();
        json.field("kind", raised.errorKind).field("listIndex", raised.errorListIndex);
        json.key("methodSlots").beginObject().field("called", raised.slotsCalled);
        json.key("faults").beginArray();
        for (const MethodSlotFault& fault : raised.slotFaults) {
            json.beginObject().field("offset", fault.offset);
            // Each fault has its offset and one of three further keys. The order decides: a slot
            // outside code is reported as that alone, then a raised code, and the result only
            // where neither applies.
            if (fault.notCode)
                json.field("outsideCode", true);
            else if (fault.raised)
                json.field("raised", hex(fault.code, 8));
            else
                json.field("result", fault.result);
            json.endObject();
        }
        json.endArray();
        json.field("objectUnchanged", raised.objectUnchanged).field("messageUnchanged", raised.messageUnchanged);
        json.endObject();
    }
    json.endObject();
}

// null where the file has none. Each 32-bit word of the fixed part in hex,
// the versions as a.b.c.d.
void versionBlockObject(Json& json, const VersionBlock& version)
{
    json.key("versionBlock");
    if (!version.present) {
        json.null();
        return;
    }
    json.beginObject().key("fixed");
    const FixedFileInfo& fixed = version.fixed;
    // A version block may be there without its fixed part; "fixed" is then null while the
    // translations and string tables are still written.
    if (version.hasFixed) {
        json.beginObject().field("signature", hex(fixed.signature, 8));
        json.field("structureVersion", hex(fixed.structureVersion, 8));
        json.field("fileVersion", dottedVersion(fixed.fileVersionHigh, fixed.fileVersionLow));
        json.field("productVersion", dottedVersion(fixed.productVersionHigh, fixed.productVersionLow));
        json.field("flagsMask", hex(fixed.flagsMask, 8)).field("flags", hex(fixed.flags, 8));
        json.field("os", hex(fixed.os, 8)).field("type", fixed.type).field("subtype", fixed.subtype);
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 0x00000001 and low 0x00000002 make 0x0000000100000002.
        json.field("date", hex(uint64_t(fixed.dateHigh) << 32 | fixed.dateLow, 16)).endObject();
    } else {
        json.null();
    }
    json.key("translations").beginArray();
    for (const Translation& translation : version.translations)
        json.beginObject()
            .field("language", hex(translation.language, 4))
            .field("codePage", unsigned(translation.codePage))
            .endObject();
    json.endArray();
    json.key("stringTables").beginArray();
    for (const StringTable& table : version.tables) {
        json.beginObject().field("key", table.key).key("strings").beginArray();
        for (const VersionString& string : table.strings)
            json.beginObject().field("name", string.name).field("value", string.value).endObject();
        json.endArray().endObject();
    }
    json.endArray();
    // The key is there only when something was noted, and it comes on top of the parts above
    // instead of replacing them.
    if (!version.problem.empty())
        json.field("problem", version.problem);
    json.endObject();
}

// What every document starts with: what it is, the version of its layout,
// and the error if the run failed.
void documentHead(Json& json, const std::string& failure)
{
    // Goes into an object the caller has already opened, and is called first by both jsonFailure
    // and jsonReport, so either document can be recognised by the same two members.
    json.field("document", "plughost-report").field("format", ReportFormat);
    if (!failure.empty())
        json.key("error").beginObject().field("message", failure).endObject();
}

// The plug-in, its exports and its registration.
void pluginObject(Json& json, const PluginReport& plugin)
{
    json.key("plugin").beginObject();
    json.field("path", plugin.path).field("fileName", plugin.fileName);
    json.key("exports").beginArray();
    // The rows come from the export table, in its order, and not from the report.
    for (const TFerolindeExportEntry& entry : FerolindeExportTable)
        json.beginObject()
            .field("name", entry.name)
            .field("ordinal", unsigned(entry.ordinal))
            .field("bound", true)
            .endObject();
    json.endArray();
    json.key("registration").beginObject();
    json.field("answered", plugin.registered).field("hostWindow", hex(plugin.hostWindow, 1));
    json.field("messageOnlyWindow", plugin.messageOnlyWindow).field("language", unsigned(plugin.hostLanguage));
    // Closes the registration, then the plug-in.
    json.endObject().endObject();
}

// The titles and the print lines, language by language.
void textArrays(Json& json, const Report& report)
{
    json.key("titles").beginArray();
    for (const TitleReport& title : report.titles) {
        json.beginObject().field("language", unsigned(title.language)).field("name", languageName(title.language));
        json.field("answered", title.answered);
        // Without an answer "title" and "length" are left out altogether, so an empty title that
        // was answered stays distinct from no answer.
        if (title.answered)
            json.field("title", title.title).field("length", title.title.size());
        json.field("englishFallback", title.englishFallback).endObject();
    }
    json.endArray();

    json.key("printLines").beginArray();
    for (const PrintReport& language : report.printLines) {
        json.beginObject().field("language", unsigned(language.language));
        json.key("lines").beginArray();
        for (const PrintLineAnswer& line : language.lines)
            json.beginObject()
                .field("index", line.index)
                .field("text", line.text)
                .field("firstValue", line.firstValue)
                .field("secondValue", line.secondValue)
                .field("result", unsigned(line.result))
                .endObject();
        json.endArray();
        json.key("endMarkerIndex");
        // 0 is a real index, with the end marker on the very first line; a negative one stands for
        // no marker and becomes null.
        if (language.endMarkerIndex >= 0)
            json.value(language.endMarkerIndex);
        else
            json.null();
        json.field("raised", language.raised).endObject();
    }
    json.endArray();
}

// The geometry, the connection points and the bitmaps.
void symbolObject(Json& json, const SymbolReport& symbol)
{
    // Three parts that succeed or fail apart: the geometry with its points, the bitmap with its
    // pixels, and the second bitmap, for which just two flags are written.
    json.key("symbol").beginObject();
    json.field("answered", symbol.geometryAnswered).field("width", symbol.width).field("height", symbol.height);
    json.field("pointCount", symbol.pointCount);
    json.key("points").beginArray();
    for (const ConnectionPoint& point : symbol.points)
        json.beginObject().field("x", point.x).field("y", point.y).field("pointByte", point.pointByte).endObject();
    json.endArray();
    json.key("bitmap").beginObject().field("loaded", symbol.bitmapLoaded);
    // The size, rows, scale and picture files exist only for a loaded bitmap; "returned" further
    // down is written either way.
    if (symbol.bitmapLoaded) {
        json.field("width", symbol.pixels.width).field("height", symbol.pixels.height);
        json.key("rows").beginArray();  // "RRGGBB RRGGBB ...", top row first
        for (int y = 0; y < symbol.pixels.height; ++y) {
            std::string row;
            for (int x = 0; x < symbol.pixels.width; ++x) {
                // Exactly enough for a space, six digits and the closing zero. A pixel must
                // therefore stay within 0xFFFFFF: with more digits snprintf would cut the text
                // short.
                char pixel[8];
                // The space goes before each pixel but the first, so a row has none at its ends:
                // 0xFF0000 and 0x00FF00 give "FF0000 00FF00".
                std::snprintf(pixel, sizeof pixel, "%s%06X", x == 0 ? "" : " ",
                              static_cast<unsigned>(symbol.pixels.at(x, y)));
                row += pixel;
            }
            json.value(row);
        }
        json.endArray();
        json.field("scale", symbol.scale);
        pictureFile(json, "png", symbol.png);
        pictureFile(json, "bmp", symbol.bmp);
    }
    json.field("returned", symbol.bitmapReturned).endObject();
    json.key("donneCompoBitmap").beginObject().field("loaded", symbol.donneBitmapLoaded);
    json.field("returned", symbol.donneBitmapReturned).endObject();
    json.endObject();
}

// Each record writer's record, the counter and the Double array.
void recordsParts(Json& json, const RecordsReport& records)
{
    // One object for each record report, in the order they were gathered. The named fields, the
    // ranges changed outside them and the raw bytes describe the same record, so a difference in
    // one can be checked against the others.
    json.key("records").beginArray();
    for (const RecordReport& record : records.records) {
        json.beginObject().field("writer", record.writer).field("recordType", record.recordType);
        json.field("recordSize", record.recordSize).field("element", record.element);
        json.field("elementCount", record.elementCount).field("answered", record.answered);
        json.key("fields").beginArray();
        for (const FieldValue& field : record.fields) {
            json.beginObject().field("name", field.name).field("offset", field.offset).field("width", field.width);
            // The key has to be written just before fieldValue, which adds only the value.
            json.key("value");
            fieldValue(json, field);
            // Only a Name field carries this; for the numeric formats the key is absent.
            if (field.format == FieldFormat::Name)
                json.field("zeroPadding", field.zeroPadding);
            json.endObject();
        }
        json.endArray();
        json.key("changedOutsideFields").beginArray();
        // Each range is a small array of its two numbers, in the order of the pair.
        for (const auto& range : record.changedOutside)
            json.beginArray().value(range.first).value(range.second).endArray();
        json.endArray();
        json.field("otherElementsUntouched", record.otherElementsUntouched);
        // The whole record after the call, two hex digits a byte; before it
        // every byte of the array held filledWith.
        json.field("filledWith", hex(record.filledWith, 2)).field("bytes", hexBytes(record.bytes));
        json.endObject();
    }
    json.endArray();
    // The counter and the Double array are members of the document itself, beside "records" and
    // not inside it.
    json.key("counter").beginObject().field("answered", records.counterAnswered);
    json.field("before", records.counterBefore).field("after", records.counterAfter).endObject();
    json.key("doubleArray").beginObject().field("count", records.doubleCount);
    json.field("referenceCountBefore", records.referenceCountBefore);
    json.field("referenceCountAfter", records.referenceCountAfter).endObject();
}

}  // namespace

// For a run with no report to show: the document holds the head alone. An empty `failure` would
// leave out the "error" member too.
std::string jsonFailure(const std::string& failure)
{
    Json json;
    json.beginObject();
    documentHead(json, failure);
    json.endObject();
    return json.finish();
}

// Writes every section in a fixed order, even when `failure` is set: the error then stands at the
// head and the sections show what the report holds. A part that gave nothing still has its keys,
// with its flags as the report has them, so two reports can be compared member by member.
std::string jsonReport(const Report& report, const std::string& failure)
{
    Json json;
    json.beginObject();
    documentHead(json, failure);
    json.key("languages").beginArray();  // those of the titles and the print lines
    for (uint16_t language : report.languages)
        json.value(unsigned(language));
    json.endArray();

    pluginObject(json, report.plugin);

    const IdentityReport& identity = report.identity;
    json.key("identity").beginObject().field("answered", identity.answered);
    // The strings become members beside "answered", under their own keys. A key must not be
    // "answered" or come twice, since JsonValue::find returns the first match and would hide the
    // later one.
    for (const IdentityString& entry : identity.strings)
        json.field(entry.key.c_str(), entry.text);
    json.endObject();
    versionBlockObject(json, report.versionBlock);

    textArrays(json, report);

    symbolObject(json, report.symbol);

    recordsParts(json, report.records);

    json.key("fixedAnswers").beginObject();
    // An object keyed by name, not an array, so an answer is looked up directly; the names have to
    // differ for the same reason as the identity keys.
    for (const FixedAnswer& answer : report.fixedAnswers) {
        json.key(answer.name.c_str()).beginObject().field("answered", answer.answered);
        // Both conditions are needed: a call without a result has nothing to show, and one that
        // did not answer has no value worth comparing. "answered" tells the two cases apart.
        if (answer.hasResult && answer.answered)
            json.field("result", answer.value);
        json.endObject();
    }
    json.endObject();

    // Names the call that was meant to fail and whether it did; an exception it raised is
    // described in the list below, where "deliberate" marks it.
    json.key("deliberateFailure").beginObject().field("call", report.deliberateCall);
    json.field("raised", report.deliberateCallRaised).endObject();
    json.key("exceptions").beginArray();
    for (const RaisedException& raised : report.exceptions)
        exceptionObject(json, raised);
    json.endArray();

    json.endObject();
    return json.finish();
}
