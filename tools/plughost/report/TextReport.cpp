#include "TextReport.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Console.h"
#include "FerolindeExports.h"
#include "SymbolPicture.h"

// Stands outside the unnamed namespace because reportProblems words its standard error line with
// it too. It names the path as the user typed it and expects a picture whose error is set.
std::string pictureProblem(const PictureFile& picture)
{
    return "cannot write " + utf8(picture.asTyped) + ": " + utf8(picture.error);
}

namespace {

// Refers the reader to a heading by name, so it must change together with the one in
// exceptionSection.
const char* const RaisedNote = "(raised, see Structured exceptions)";

class Text {
public:
    void add(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        va_list arguments, again;
        va_start(arguments, format);
        va_copy(again, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, arguments);
        va_end(arguments);
        if (length > 0) {
            const size_t end = text_.size();
            text_.resize(end + static_cast<size_t>(length) + 1);
            std::vsnprintf(&text_[end], static_cast<size_t>(length) + 1, format, again);
            text_.resize(end + static_cast<size_t>(length));
        }
        va_end(again);
    }
    void raw(const std::string& text)
    {
        text_ += text;
    }
    const std::string& str() const
    {
        return text_;
    }

private:
    std::string text_;
};

// A null from languageName means an unsupported id, which still shows its number, as in
// "unsupported (1036)".
std::string languageLabel(uint16_t language)
{
    const char* name = languageName(language);
    return (name != nullptr ? std::string(name) : "unsupported") + " (" + std::to_string(language) + ")";
}

std::string fieldText(const FieldValue& field)
{
    char buffer[128];
    switch (field.format) {
    case FieldFormat::Name:
        if (field.zeroPadding < 0)
            return "\"" + utf8(field.text) + "\" and then not only zero code units";
        return "\"" + utf8(field.text) + "\" and " + std::to_string(field.zeroPadding) +
               (field.zeroPadding == 1 ? " zero code unit" : " zero code units");
    case FieldFormat::Signed: {
        const int64_t value = field.width == 1   ? int8_t(field.bits)
                              : field.width == 2 ? int16_t(field.bits)
                              : field.width == 4 ? int32_t(field.bits)
                                                 : int64_t(field.bits);
        std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
        break;
    }
    case FieldFormat::Hex:
        std::snprintf(buffer, sizeof buffer, "0x%0*" PRIX64 " (%" PRIu64 ")", static_cast<int>(field.width * 2),
                      field.bits, field.bits);
        break;
    case FieldFormat::Real: {
        double value;
        std::memcpy(&value, &field.bits, sizeof value);
        std::snprintf(buffer, sizeof buffer, "%g", value);
        break;
    }
    case FieldFormat::Unsigned:
        std::snprintf(buffer, sizeof buffer, "%" PRIu64, field.bits);
        break;
    }
    return buffer;
}

// True when each field of `record` has a field of the same name and value in `reference`. It looks
// one way only: reference may hold more fields, and recordSection tells the two cases apart by the
// field counts. Offsets and widths are not compared.
bool sameFields(const RecordReport& record, const RecordReport& reference)
{
    for (const FieldValue& field : record.fields) {
        bool found = false;
        for (const FieldValue& other : reference.fields)
            if (std::strcmp(field.name, other.name) == 0 && field.bits == other.bits && field.text == other.text &&
                field.zeroPadding == other.zeroPadding)
                found = true;
        if (!found)
            return false;
    }
    return true;
}

std::string untouchedText(const RecordReport& record)
{
    std::string text;
    if (record.changedOutside.empty()) {
        text = "other bytes untouched";
    } else {
        text = "changed outside these fields: bytes";
        // The ranges include both ends: (4, 7) gives 4..7, and (12, 12) gives just 12.
        for (const auto& range : record.changedOutside)
            text += " " + std::to_string(range.first) +
                    (range.second > range.first ? ".." + std::to_string(range.second) : "");
    }
    if (!record.otherElementsUntouched)
        text += "; the array header or another element changed";
    else if (record.elementCount > 1)
        text += ", header and other elements too";
    return text;
}

// What calling every method slot of the error's class did.
std::string methodSlotText(const RaisedException& raised)
{
    std::string text = "Method slots: " + std::string(raised.slotFaults.empty() ? "all " : "") +
                       std::to_string(raised.slotsCalled) + " called with (object, 1) after the handler: ";
    // No faults means that each slot called gave 0; otherwise only the slots that did something
    // else are listed, separated by semicolons.
    if (raised.slotFaults.empty())
        text += "each returned 0";
    for (size_t i = 0; i < raised.slotFaults.size(); ++i) {
        const MethodSlotFault& fault = raised.slotFaults[i];
        char line[96];
        // The order matters: a slot outside the code was not called, so it has neither an
        // exception nor a result to show, and one that raised has no result. The offset is printed
        // with its sign, as +8 or -16.
        if (fault.notCode)
            std::snprintf(line, sizeof line, "the slot at %+d points outside the component's code (not called)",
                          fault.offset);
        else if (fault.raised)
            std::snprintf(line, sizeof line, "the slot at %+d raised 0x%08X", fault.offset,
                          static_cast<unsigned>(fault.code));
        else
            std::snprintf(line, sizeof line, "the slot at %+d returned %" PRId64, fault.offset, fault.result);
        text += (i == 0 ? "" : "; ") + std::string(line);
    }
    // The short form needs both unchanged; otherwise each is named with its own state.
    if (raised.objectUnchanged && raised.messageUnchanged)
        return text + "; the object's 64 bytes and its message unchanged";
    return text + "; the object's 64 bytes " + (raised.objectUnchanged ? "unchanged" : "changed") + ", its message " +
           (raised.messageUnchanged ? "unchanged" : "changed");
}

// The class as the runtime names it, or which part of it cannot be read.
std::string errorClassText(const RaisedException& raised)
{
    if (!raised.classTableReadable)
        return "(class table in unreadable memory)";
    if (!raised.classNameReadable)
        return "(class name in unreadable memory)";
    return raised.className;
}

void pluginSection(Text& out, const Report& report)
{
    const PluginReport& plugin = report.plugin;
    out.add("Plug-in\n");
    out.add("  File          %s\n", utf8(plugin.path).c_str());
    out.add("  Exports       all %d bound by name, each at its ordinal (4 to 20)\n",
            static_cast<int>(FerolindeExportCount));
    char window[64];
    if (plugin.hostWindow != 0)
        std::snprintf(window, sizeof window, "host window 0x%" PRIXPTR "%s", plugin.hostWindow,
                      plugin.messageOnlyWindow ? " (message-only)" : "");
    else
        std::snprintf(window, sizeof window, "no host window (0)");
    out.add("  Registered    %s: %s, language %s\n", plugin.registered ? "PElectro" : "PElectro raised", window,
            languageLabel(plugin.hostLanguage).c_str());
}

void identitySection(Text& out, const Report& report)
{
    const IdentityReport& identity = report.identity;
    out.add("\nIdentity\n");
    if (!identity.answered)
        out.add("  Identity        %s\n", RaisedNote);
    for (const IdentityString& entry : identity.strings)
        out.add("  %-15s %s\n", entry.label.c_str(), utf8(entry.text).c_str());
}

void versionBlockSection(Text& out, const Report& report)
{
    const VersionBlock& version = report.versionBlock;
    out.add("\nVersion block (VS_VERSION_INFO)\n");
    if (!version.present) {
        out.add("  none\n");
        return;
    }
    const FixedFileInfo& fixed = version.fixed;
    if (!version.hasFixed) {
        out.add("  Fixed part       none\n");
    } else {
        out.add("  Signature        0x%08X, structure version 0x%08X\n", fixed.signature, fixed.structureVersion);
        out.add("  File version     %s\n", utf8(dottedVersion(fixed.fileVersionHigh, fixed.fileVersionLow)).c_str());
        out.add("  Product version  %s\n",
                utf8(dottedVersion(fixed.productVersionHigh, fixed.productVersionLow)).c_str());
        out.add("  Flags            0x%08X, mask 0x%08X\n", fixed.flags, fixed.flagsMask);
        out.add("  OS               0x%08X\n", fixed.os);
        // An empty name means the type has none, and the parentheses are left out. The joined
        // temporary below lives until add returns, so its c_str() stays valid for the call.
        const std::string type = fileTypeName(fixed.type);
        out.add("  Type             %u%s, subtype %u\n", fixed.type, type.empty() ? "" : (" (" + type + ")").c_str(),
                fixed.subtype);
        out.add("  Date             0x%08X%08X\n", fixed.dateHigh, fixed.dateLow);
    }
    std::string translations;
    for (const Translation& translation : version.translations) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%s0x%04X %u", translations.empty() ? "" : ", ", translation.language,
                      translation.codePage);
        translations += entry;
    }
    out.add("  Translation      %s\n", translations.empty() ? "none" : translations.c_str());
    for (const StringTable& table : version.tables) {
        out.add("  Strings %s%s\n", utf8(table.key).c_str(), table.strings.empty() ? " (none)" : "");
        for (const VersionString& string : table.strings)
            out.add("    %-18s %s\n", utf8(string.name).c_str(), utf8(string.value).c_str());
    }
    // Printed last, after what could be read before the block stopped making sense.
    if (!version.problem.empty())
        out.add("  Unreadable       %s\n", version.problem.c_str());
}

void titleSection(Text& out, const Report& report)
{
    out.add("\nTitles (GetCompo)\n");
    for (const TitleReport& title : report.titles) {
        const char* name = languageName(title.language);
        if (!title.answered)
            out.add("  %5u  %-11s %s\n", title.language, name != nullptr ? name : "unsupported", RaisedNote);
        else
            out.add("  %5u  %-11s %s%s\n", title.language, name != nullptr ? name : "unsupported",
                    utf8(title.title).c_str(), title.englishFallback ? "  (English fallback)" : "");
    }
}

void printLineSection(Text& out, const Report& report)
{
    out.add("\nPrint lines (PrintCompo, index 0, 1, 2 ... until the end marker)\n");
    bool sameOutputs = true;
    const PrintLineAnswer* first = nullptr;
    for (const PrintReport& language : report.printLines) {
        out.add("  %s\n", languageLabel(language.language).c_str());
        for (const PrintLineAnswer& line : language.lines) {
            out.add("    %d  %s\n", line.index, utf8(line.text).c_str());
            if (first == nullptr)
                first = &line;
            else if (line.firstValue != first->firstValue || line.secondValue != first->secondValue ||
                     line.result != first->result)
                sameOutputs = false;
        }
        if (language.raised)
            out.add("    %s\n", RaisedNote);
        else if (language.endMarkerIndex >= 0)
            out.add("    %d  end of lines\n", language.endMarkerIndex);
        else
            out.add("    no end marker after %u lines\n", static_cast<unsigned>(language.lines.size()));
    }
    if (first != nullptr && sameOutputs)
        out.add("  Each line also gave the numeric outputs %" PRId64 " and %g, and the result %u.\n", first->firstValue,
                first->secondValue, first->result);
    else if (first != nullptr)
        for (const PrintReport& language : report.printLines)
            for (const PrintLineAnswer& line : language.lines)
                out.add("  %s line %d: numeric outputs %" PRId64 " and %g, result %u\n",
                        languageLabel(language.language).c_str(), line.index, line.firstValue, line.secondValue,
                        line.result);
}

void symbolSection(Text& out, const Report& report, const ReportStyle& style)
{
    const SymbolReport& symbol = report.symbol;
    out.add("\nSymbol (MakeCompo into element 1 of a host array of 3; ImagCompo)\n");
    if (!symbol.geometryAnswered) {
        out.add("  Geometry           %s\n", RaisedNote);
    } else {
        out.add("  Size               %d x %d\n", symbol.width, symbol.height);
        std::string points = std::to_string(symbol.pointCount);
        for (size_t i = 0; i < symbol.points.size(); ++i)
            points += (i == 0 ? ": (" : " and (") + std::to_string(symbol.points[i].x) + ", " +
                      std::to_string(symbol.points[i].y) + ")";
        out.add("  Connection points  %s\n", points.c_str());
    }
    if (!symbol.bitmapLoaded) {
        out.add("  Bitmap             none: ImagCompo gave no bitmap\n");
        return;
    }
    out.add("\n");
    for (const std::string& line : symbolPreview(symbol.pixels, symbol.points, style.colour))
        out.raw("  " + line);
    out.add("\n");
    auto file = [&out, &symbol](const char* label, const PictureFile& picture) {
        if (picture.path.empty())
            return;
        if (picture.error.empty())
            out.add("  %-18s %s  (%d x %d)\n", label, utf8(picture.path).c_str(), symbol.pixels.width * symbol.scale,
                    symbol.pixels.height * symbol.scale);
        else
            out.add("  %-18s not written: %s\n", label, pictureProblem(picture).c_str());
    };
    file("PNG (WIC)", symbol.png);
    file("BMP (WIC)", symbol.bmp);
    out.add("  Bitmap handle      %s\n", symbol.bitmapReturned
                                             ? "returned with SupImage, the host's variable is null again"
                                             : "not returned: SupImage failed or left it set");
    out.add("  DonneCompo         %s\n", !symbol.donneBitmapLoaded    ? "gave no bitmap"
                                         : symbol.donneBitmapReturned ? "a second handle, returned with SupImage"
                                                                      : "a second handle, not returned");
}

void recordSection(Text& out, const Report& report)
{
    const RecordsReport& records = report.records;
    out.add("\nRecords\n");
    const RecordReport* reference = nullptr;
    for (const RecordReport& record : records.records) {
        std::string where = record.recordType;
        if (record.elementCount > 1)
            where += " element " + std::to_string(record.element) + " of " + std::to_string(record.elementCount);
        if (!record.answered) {
            out.add("  %s, %s: %s\n", record.writer.c_str(), where.c_str(), RaisedNote);
            continue;
        }
        if (reference != nullptr && record.recordType == reference->recordType && sameFields(record, *reference)) {
            out.add(
                "  %s, %s: %s as %s's\n", record.writer.c_str(), where.c_str(),
                record.fields.size() == reference->fields.size() ? "the same fields and values" : "the same geometry",
                reference->writer.c_str());
            out.add("          %s\n", untouchedText(record).c_str());
            continue;
        }
        if (reference == nullptr && record.recordType == "TCompo")
            reference = &record;
        out.add("  %s, %s (%u bytes)\n", record.writer.c_str(), where.c_str(),
                static_cast<unsigned>(record.recordSize));
        for (const FieldValue& field : record.fields)
            out.add("    %4u  %-20s %s\n", static_cast<unsigned>(field.offset), field.name, fieldText(field).c_str());
        out.add("          %s\n", untouchedText(record).c_str());
        if (record.writer == "InitParCompo" && record.recordType == "TParCompo") {
            if (records.counterAnswered)
                out.add("  Counter            %u -> %u\n", records.counterBefore, records.counterAfter);
            out.add("  Double array       %u elements, reference count %ld before the call and %ld after\n",
                    static_cast<unsigned>(records.doubleCount), records.referenceCountBefore,
                    records.referenceCountAfter);
        }
    }
}

void fixedAnswerSection(Text& out, const Report& report)
{
    out.add("\nFixed answers\n");
    for (const FixedAnswer& answer : report.fixedAnswers) {
        if (!answer.answered)
            out.add("  %-12s %s\n", answer.name.c_str(), RaisedNote);
        else if (!answer.hasResult)
            out.add("  %-12s returned (no result)\n", answer.name.c_str());
        else if (answer.isBoolean)
            out.add("  %-12s %" PRId64 " (%s)\n", answer.name.c_str(), answer.value,
                    answer.value != 0 ? "true" : "false");
        else
            out.add("  %-12s %" PRId64 "\n", answer.name.c_str(), answer.value);
    }
}

void exceptionSection(Text& out, const Report& report)
{
    out.add("\nStructured exceptions\n");
    if (!report.deliberateCallRaised)
        out.add("  %s (on purpose): returned without raising; a host expects the range-check error\n",
                report.deliberateCall.c_str());
    for (const RaisedException& raised : report.exceptions) {
        const std::string call = raised.call + (raised.deliberate ? " (on purpose)" : "");
        // Without an error object there is no class, message or slot to describe, only the code.
        if (!raised.hasErrorObject) {
            out.add("  %s: exception 0x%08X, not the plug-in's error\n", call.c_str(),
                    static_cast<unsigned>(raised.code));
            continue;
        }
        // As the class library's runtime names one of its exceptions.
        const std::string module = raised.module.empty() ? "in no module" : "in module " + utf8(raised.module);
        out.add("  %s: Exception %s %s at 0x%016" PRIXPTR ": %s\n", call.c_str(), errorClassText(raised).c_str(),
                module.c_str(), raised.address,
                raised.messageReadable ? utf8(raised.message).c_str() : "(message in unreadable memory)");
        if (raised.classTableReadable)
            out.add("    %s\n", methodSlotText(raised).c_str());
        else
            out.add("    Method slots: not called, the class table is unreadable\n");
    }
}

}  // namespace

// The exceptions come last, since the notes in earlier sections point to them. The style reaches
// only the symbol, so colour changes nothing else in the text.
std::string textReport(const Report& report, const ReportStyle& style)
{
    Text out;
    pluginSection(out, report);
    identitySection(out, report);
    versionBlockSection(out, report);
    titleSection(out, report);
    printLineSection(out, report);
    symbolSection(out, report, style);
    recordSection(out, report);
    fixedAnswerSection(out, report);
    exceptionSection(out, report);
    return out.str();
}
