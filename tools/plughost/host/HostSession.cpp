/*
 * Plays the part of a host program: it calls a plug-in's exports with prepared arguments and
 * collects what they return, write or raise in one Report. Session::run first registers the host
 * if a requested part calls exports, then runs the parts in the order given. The export calls go
 * through `guarded`, which announces the call, catches an exception and records it, so that later
 * parts still run. Parts that pass records fill a host array with a known byte, take a snapshot
 * before the call and let describeRecord compare the two states.
 */
#include "HostSession.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "ErrorSlots.h"
#include "HostBuffers.h"
#include "ModuleImage.h"
#include "SehCatch.h"
#include "VersionBlock.h"

namespace {

// One field of a record, found by its byte offset and width. The same entry serves twice:
// readField decodes the bytes with it, and describeRecord uses it to tell expected writes from
// stray ones.
struct FieldLayout {
    const char* name;
    size_t offset;
    size_t width;
    FieldFormat format;
};

// Only the first two points are listed, the second one sizeof(TCompoPoint) further on. A write to
// a later point therefore counts as a change outside the fields.
const FieldLayout GeometryFields[] = {
    {"symbolWidth", offsetof(TCompo, symbolWidth), 2, FieldFormat::Unsigned},
    {"symbolHeight", offsetof(TCompo, symbolHeight), 2, FieldFormat::Unsigned},
    {"pointCount", offsetof(TCompo, pointCount), 2, FieldFormat::Unsigned},
    {"points[0].x", offsetof(TCompo, points) + offsetof(TCompoPoint, x), 2, FieldFormat::Signed},
    {"points[0].y", offsetof(TCompo, points) + offsetof(TCompoPoint, y), 2, FieldFormat::Signed},
    {"points[0].pointByte", offsetof(TCompo, points) + offsetof(TCompoPoint, pointByte), 1, FieldFormat::Unsigned},
    {"points[1].x", offsetof(TCompo, points) + sizeof(TCompoPoint) + offsetof(TCompoPoint, x), 2, FieldFormat::Signed},
    {"points[1].y", offsetof(TCompo, points) + sizeof(TCompoPoint) + offsetof(TCompoPoint, y), 2, FieldFormat::Signed},
    {"points[1].pointByte", offsetof(TCompo, points) + sizeof(TCompoPoint) + offsetof(TCompoPoint, pointByte), 1,
     FieldFormat::Unsigned},
};

// For calls expected to write the name as well as the geometry.
std::vector<FieldLayout> componentFields()
{
    std::vector<FieldLayout> fields{{"name", offsetof(TCompo, name), sizeof(TCompo::name), FieldFormat::Name}};
    fields.insert(fields.end(), std::begin(GeometryFields), std::end(GeometryFields));
    return fields;
}

// Without the name: a call described with this list that writes into the name has those bytes
// reported as changed outside its fields.
std::vector<FieldLayout> geometryFields()
{
    return std::vector<FieldLayout>(std::begin(GeometryFields), std::end(GeometryFields));
}

std::vector<FieldLayout> parameterFields()
{
    std::vector<FieldLayout> fields{
        {"headCode", offsetof(TParCompo, headCode), 4, FieldFormat::Hex},
        {"word4", offsetof(TParCompo, word4), 2, FieldFormat::Unsigned},
        {"componentIndex", offsetof(TParCompo, componentIndex), 4, FieldFormat::Unsigned},
        {"dword12", offsetof(TParCompo, dword12), 4, FieldFormat::Unsigned},
        {"counterValue", offsetof(TParCompo, counterValue), 2, FieldFormat::Unsigned},
        {"word18", offsetof(TParCompo, word18), 2, FieldFormat::Unsigned},
        {"word44", offsetof(TParCompo, word44), 2, FieldFormat::Unsigned},
        {"word46", offsetof(TParCompo, word46), 2, FieldFormat::Unsigned},
    };
    static const char* const valueNames[10] = {"values[0]", "values[1]", "values[2]", "values[3]", "values[4]",
                                               "values[5]", "values[6]", "values[7]", "values[8]", "values[9]"};
    // The values lie 8 bytes apart, so values[3] starts 24 bytes after values[0].
    for (size_t i = 0; i < 10; ++i)
        fields.push_back({valueNames[i], offsetof(TParCompo, values) + i * sizeof(double), 8, FieldFormat::Real});
    return fields;
}

FieldValue readField(const uint8_t* record, const FieldLayout& layout)
{
    // `bits` starts at zero because a narrow field fills only its low bytes. A signed 2-byte -1 is
    // kept as 0xFFFF without sign extension; `format` tells the reader how to take it.
    FieldValue value{layout.name, layout.offset, layout.width, layout.format, 0, {}, 0};
    if (layout.format == FieldFormat::Name) {
        const size_t units = layout.width / 2;
        std::vector<wchar_t> text(units);
        std::memcpy(text.data(), record + layout.offset, layout.width);
        size_t length = 0;
        // Bounded by the field's width, since a name that fills the field has no terminating zero.
        while (length < units && text[length] != 0)
            ++length;
        value.text.assign(text.data(), length);
        // Counts the units from the first zero to the end of the field, that zero included: a
        // 2-letter name in a field of 20 units gives 18. A name without a terminating zero gives
        // 0.
        value.zeroPadding = static_cast<int>(units - length);
        // Anything other than zero after the terminator, such as host fill left in place, turns
        // the count into -1.
        for (size_t i = length; i < units; ++i)
            if (text[i] != 0)
                value.zeroPadding = -1;
    } else {
        std::memcpy(&value.bits, record + layout.offset, layout.width);
    }
    return value;
}

// Every byte of a host array before a call: what the plug-in leaves
// untouched keeps it.
constexpr uint8_t HostFill = 0xAB;

// What one call wrote into element `element` of a host array, compared with
// the array's bytes before the call.
RecordReport describeRecord(std::string writer, std::string recordType, size_t recordSize, size_t element,
                            size_t elementCount, const std::vector<uint8_t>& before, const uint8_t* after,
                            const std::vector<FieldLayout>& fields)
{
    RecordReport report;
    report.writer = std::move(writer);
    report.recordType = std::move(recordType);
    report.recordSize = recordSize;
    report.element = element;
    report.elementCount = elementCount;
    report.filledWith = HostFill;
    // Both byte sequences begin with the array header, so element 1 starts one header and one
    // record in. `before` and `after` must cover the same range, header and all elements.
    const size_t start = sizeof(THostArrayHeader) + element * recordSize;
    const uint8_t* record = after + start;
    report.bytes.assign(record, record + recordSize);
    for (const FieldLayout& layout : fields)
        report.fields.push_back(readField(record, layout));

    // Marks each byte that belongs to a listed field; what remains is padding and members the list
    // leaves out. The offsets must lie inside the record.
    std::vector<bool> inField(recordSize, false);
    for (const FieldLayout& layout : fields)
        for (size_t i = 0; i < layout.width; ++i)
            inField[layout.offset + i] = true;
    for (size_t i = 0; i < recordSize; ++i) {
        // Only a changed value can be seen: a byte overwritten with the value it already had looks
        // untouched.
        if (inField[i] || before[start + i] == record[i])
            continue;
        // Joins neighbouring bytes into ranges with inclusive ends: changes at 10, 11, 12 and 20
        // become {10, 12} and {20, 20}.
        if (!report.changedOutside.empty() && report.changedOutside.back().second + 1 == i)
            report.changedOutside.back().second = i;
        else
            report.changedOutside.push_back({i, i});
    }
    // The header and every other element.
    for (size_t i = 0; i < before.size(); ++i)
        if ((i < start || i >= start + recordSize) && before[i] != after[i])
            report.otherElementsUntouched = false;
    return report;
}

// Turns bytes in the system's ANSI code page into UTF-16. The length is explicit because the bytes
// need not end in a zero.
std::wstring fromAnsi(const uint8_t* bytes, int length)
{
    if (length == 0)
        return {};
    // As many units as bytes are enough. A code page with two-byte characters yields fewer, hence
    // the resize to the count returned; a failed conversion leaves empty text.
    std::wstring text(static_cast<size_t>(length), L'\0');
    const int units = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes), length, &text[0], length);
    text.resize(static_cast<size_t>(units > 0 ? units : 0));
    return text;
}

std::wstring fileNameOf(const std::wstring& path)
{
    // With no separator, find_last_of returns npos, and adding 1 wraps it to 0, so the whole path
    // is returned. For "C:\\x\\a.dll" the last separator is at 4 and the name starts at 5.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

#if defined(__GNUC__)
// Lets GCC and Clang check the arguments against the format string, as they do for printf.
__attribute__((format(printf, 1, 2)))
#endif
std::string
formatted(const char* format, ...)
{
    // Text beyond 255 characters is cut off, and vsnprintf still ends it with a zero.
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// A TextBuffer that holds the longest title a string table gives (1023 code
// units), and one for a print line.
constexpr int32_t TitleUnits = 1024;
constexpr int32_t PrintLineUnits = 2048;

// Holds references to the plug-in and the options, so both must outlive it. One object serves one
// run, because run moves the report out.
class Session {
public:
    Session(const LoadedPlugin& plugin, const SessionOptions& options)
        : plugin_(plugin), e_(plugin.exports), options_(options)
    {
    }

    Report run(const std::vector<SessionPart>& parts)
    {
        report_.languages = options_.languages;
        report_.plugin.path = plugin_.path;
        report_.plugin.fileName = fileNameOf(plugin_.path);
        report_.plugin.hostWindow = reinterpret_cast<uintptr_t>(options_.hostWindow);
        report_.plugin.messageOnlyWindow = options_.messageOnlyWindow;
        report_.plugin.hostLanguage = options_.hostLanguage;

        // One part that calls an export is enough to register, and it happens once for all parts.
        // A run of VersionBlock alone calls nothing in the plug-in. If registration raises, that
        // is recorded and the parts run all the same.
        if (std::any_of(parts.begin(), parts.end(), [](SessionPart part) { return !sessionPartExports(part).empty(); }))
            registerHost();
        for (SessionPart part : parts)
            runPart(part);
        return std::move(report_);
    }

private:
    void runPart(SessionPart part)
    {
        switch (part) {
        case SessionPart::Identity:
            return readIdentity();
        case SessionPart::VersionBlock:
            report_.versionBlock = readVersionBlock(plugin_.path);
            return;
        case SessionPart::Titles:
            return readTitles();
        case SessionPart::DeliberateFailure:
            return showFailure();  // the report goes on after it
        case SessionPart::PrintLines:
            return readPrintLines();
        case SessionPart::Records:
            // In the order of the report's records.
            readGeometry();
            readParameterRecords();
            readDonneCompo();
            return readPointAndFlag();
        case SessionPart::Bitmap:
            return readBitmap();
        case SessionPart::FixedAnswers:
            return readFixedAnswers();
        }
    }

    // Runs one export call; an exception it raises goes into the report
    // under `label`. `call` names the export with its arguments.
    template <typename Call>
    bool guarded(std::string label, const std::string& call, const Call& body, bool deliberate = false)
    {
        // The result is true when the body came back normally. When it raised, variables the body
        // captured hold whatever they had at that moment, so callers use the result to decide what
        // to read.
        const CaughtException caught = observed(call, body);
        if (!caught.raised)
            return true;
        RaisedException raised;
        raised.call = std::move(label);
        // Marks an exception the session provoked on purpose, so that a reader of the report can
        // tell it from an unexpected one.
        raised.deliberate = deliberate;
        raised.code = caught.code;
        raised.hasErrorObject = caught.hasErrorObject != 0;
        // The details below exist only for an exception that carried an error object; for others,
        // such as an access violation, the code is what gets recorded.
        if (raised.hasErrorObject) {
            raised.classTableReadable = caught.errorClassReadable != 0;
            raised.classNameReadable = caught.errorClassNameReadable != 0;
            raised.messageReadable = caught.errorMessageReadable != 0;
            raised.className = caught.errorClassName;
            raised.address = caught.parameters[0];
            // The address is looked up among the loaded modules, since the raise may have come
            // from a module other than the plug-in.
            raised.module = moduleFileName(moduleHolding(raised.address));
            raised.message = caught.errorMessage;
            raised.errorKind = caught.errorKind;
            raised.errorListIndex = caught.errorListIndex;
            // The object stays valid on this thread until its next error.
            if (raised.classTableReadable) {
                // The slots are announced as a call of their own. If one of them hangs, the last
                // announcement names the slots and not the export, which had already ended.
                announce("the method slots of the error's class, each with (object, 1), after " + call);
                MethodSlotsCalled slots = callMethodSlots(caught, plugin_.module);
                ended();
                raised.slotsCalled = slots.slotsCalled;
                raised.slotFaults = std::move(slots.faults);
                raised.objectUnchanged = slots.objectUnchanged;
                raised.messageUnchanged = slots.messageUnchanged;
            }
        }
        report_.exceptions.push_back(std::move(raised));
        return false;
    }

    // Both callbacks are optional; an empty one is skipped.
    void announce(const std::string& call)
    {
        if (options_.calling)
            options_.calling(call);
    }
    void ended()
    {
        if (options_.returned)
            options_.returned();
    }

    // `ended` follows a raised exception too, because catchingSeh returns in either case. Only a
    // call that does not come back leaves its announcement open, which lets the receiver of
    // `calling` name it.
    template <typename Call> CaughtException observed(const std::string& call, const Call& body)
    {
        announce(call);
        const CaughtException caught = catchingSeh(body);
        ended();
        return caught;
    }

    // The call's text takes the window from the report, so run must have filled in report_.plugin
    // first.
    void registerHost()
    {
        HWND window = options_.hostWindow;
        uint16_t language = options_.hostLanguage;
        report_.plugin.registered =
            guarded("PElectro",
                    formatted("PElectro(host window 0x%llX, 0, language %u, 0)",
                              static_cast<unsigned long long>(report_.plugin.hostWindow), language),
                    [&] { e_.PElectro(window, 0, language, 0); });
    }

    void readIdentity()
    {
        IdentityReport& identity = report_.identity;
        static const struct {
            const char* label;
            const char* key;
        } names[5] = {{"Description", "description"},
                      {"Author", "author"},
                      {"Version", "version"},
                      {"Web site", "webSite"},
                      {"File name", "fileName"}};
        // Five ShortStringBuffers: the length byte, then at most 255 bytes.
        uint8_t buffers[5][256];
        // A buffer the plug-in leaves alone then has a length byte of 0xCC and reads as 204 filler
        // characters, not as whatever was on the stack.
        std::memset(buffers, 0xCC, sizeof buffers);
        identity.answered = guarded("Identity", IdentityCall, [&] {
            e_.Identity(buffers[0], 255, buffers[1], 255, buffers[2], 255, buffers[3], 255, buffers[4], 255);
        });
        // The length byte cannot exceed 255, so reading from the second byte on stays within the
        // 256. After an exception no strings are added at all.
        if (identity.answered)
            for (int i = 0; i < 5; ++i)
                identity.strings.push_back(
                    {names[i].label, names[i].key, fromAnsi(buffers[i] + 1, buffers[i][0]), buffers[i][0]});
    }

    // Asks for one title. `answer` is assigned only when the call returned; after an exception it
    // keeps what it held.
    bool title(uint16_t language, std::wstring& answer)
    {
        wchar_t buffer[TitleUnits];
        std::fill(std::begin(buffer), std::end(buffer), wchar_t(0xCCCC));
        const int32_t size = TitleUnits;
        const bool answered = guarded("GetCompo, language " + std::to_string(language), titleCall(language),
                                      [&] { e_.GetCompo(buffer, size, language, 0); });
        // Ends the text inside the buffer even if the plug-in wrote no zero, since the assignment
        // below reads up to the first one.
        buffer[size - 1] = 0;
        if (answered)
            answer = buffer;
        return answered;
    }

    void readTitles()
    {
        std::wstring english;
        // English (9) is asked for first, whether or not it is in the list, because the other
        // titles are compared with it. For the languages 9 and 12 this makes two calls, for 12
        // alone also two.
        const bool haveEnglish = title(9, english);
        for (uint16_t language : options_.languages) {
            TitleReport entry;
            entry.language = language;
            // The English answer is reused here, so the call and any exception it raised appear
            // once in the report.
            entry.answered = language == 9 ? haveEnglish : title(language, entry.title);
            if (language == 9)
                entry.title = english;
            // Equal text is all this can see: a language whose own title happens to match the
            // English one is marked as well. If the English call raised, nothing is marked.
            entry.englishFallback = entry.answered && haveEnglish && language != 9 && entry.title == english;
            report_.titles.push_back(entry);
        }
    }

    // Calls GetCompo with a size of 0 to see how the plug-in reports an error.
    void showFailure()
    {
        wchar_t buffer[4] = {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC};
        const uint16_t language = options_.hostLanguage;
        report_.deliberateCall = "GetCompo, size 0";
        // `guarded` returns true for a call that came back, so the negation means that it raised.
        // The final `true` marks the exception as deliberate.
        report_.deliberateCallRaised = !guarded(
            report_.deliberateCall, formatted("GetCompo(buffer of 4, size 0, language %u, 0)", language),
            [&] { e_.GetCompo(buffer, 0, language, 0); }, true);
    }

    void readPrintLines()
    {
        // As a host prints a parts list: index 0, 1, 2 ... until the end marker.
        for (uint16_t language : options_.languages) {
            PrintReport entry;
            entry.language = language;
            // Ends at an exception, at the end marker or at MaximumPrintLines, so a plug-in that
            // never sets the marker cannot keep the loop going.
            for (int32_t index = 0; index < MaximumPrintLines; ++index) {
                wchar_t buffer[PrintLineUnits];
                // Filled afresh for every index, so text left over from the line before cannot
                // pass for an answer.
                std::fill(std::begin(buffer), std::end(buffer), wchar_t(0xCCCC));
                // These starting values are unlikely answers: if one turns up in the report, the
                // plug-in probably did not set that variable. `endOfLines` must start at 0, since
                // any other value ends the list.
                int64_t firstValue = 0x5A5A5A5A5A5A5A5A;
                double secondValue = 12345.0;
                TBoolean endOfLines = 0;
                TBoolean result = 0xCC;
                const bool answered =
                    guarded("PrintCompo, language " + std::to_string(language) + ", index " + std::to_string(index),
                            printLineCall(index, language), [&] {
                                result = e_.PrintCompo(0, buffer, PrintLineUnits, index, language, 0, &firstValue,
                                                       &secondValue, &endOfLines);
                            });
                if (!answered) {
                    entry.raised = true;
                    break;
                }
                if (endOfLines != 0) {
                    entry.endMarkerIndex = index;
                    break;
                }
                buffer[PrintLineUnits - 1] = 0;
                entry.lines.push_back({index, buffer, firstValue, secondValue, result});
            }
            report_.printLines.push_back(entry);
        }
    }

    void readGeometry()
    {
        // MakeCompo initialises one element of a host array of several records.
        SymbolReport& symbol = report_.symbol;
        // Element 1 of 3 has a neighbour on either side, so a write that misses it in either
        // direction shows up in the comparison.
        HostArray<TCompo> components(3, HostFill);
        const uint16_t index = 1;
        const uint16_t language = options_.hostLanguage;
        // Must come before the call; describeRecord measures every change against it.
        const std::vector<uint8_t> before = components.snapshot();
        // The export receives the address of the array variable, not the address of the first
        // element.
        TCompo* const* variable = &components.variable;
        const bool made = guarded("MakeCompo, element 1 of 3",
                                  formatted("MakeCompo(0, index 1, array of 3 TCompo, 0, 0, 0, language %u)", language),
                                  [&] { e_.MakeCompo(0, index, variable, 0, 0, 0, language); });
        // Described even after an exception, so what the call wrote before it raised is still in
        // the report.
        RecordReport record = describeRecord("MakeCompo", "TCompo", sizeof(TCompo), index, components.count(), before,
                                             components.bytes(), componentFields());
        record.answered = made;
        report_.records.records.push_back(std::move(record));
        if (!made)
            return;
        const TCompo& written = components.elements()[index];
        symbol.geometryAnswered = true;
        symbol.width = written.symbolWidth;
        symbol.height = written.symbolHeight;
        symbol.pointCount = written.pointCount;
        // At most two points are copied, whatever pointCount says; with 0 or 1 the list is that
        // much shorter.
        for (int i = 0; i < 2 && i < written.pointCount; ++i)
            symbol.points.push_back({written.points[i].x, written.points[i].y, written.points[i].pointByte});
    }

    // Tests one call that may write to several places: a component, a parameter record and the
    // counter. Each is captured before and after.
    void readParameterRecords()
    {
        RecordsReport& records = report_.records;

        // InitParCompo: component element 2, parameter record 1, the counter and a Double array.
        HostArray<TCompo> components(3, HostFill);
        HostArray<TParCompo> parameters(2, HostFill);
        HostArray<double> values(10, 0);
        // The values run 0, 0.5, 1.0 up to 4.5 and all differ, so a plug-in that copies them in
        // the wrong order gives itself away.
        for (size_t i = 0; i < values.count(); ++i)
            values.elements()[i] = 0.5 * static_cast<double>(i);
        // The two indexes differ on purpose: swapping them would write to component 1 in place of
        // 2, and the comparison would report another element as touched.
        const uint16_t index = 2;
        const uint16_t parameterIndex = 1;
        uint16_t counter = 41;
        records.counterBefore = counter;
        records.doubleCount = values.count();
        // Read before and after the call, so a reference to the array that the plug-in kept or
        // dropped shows as a difference.
        records.referenceCountBefore = values.header().referenceCount;
        const std::vector<uint8_t> componentsBefore = components.snapshot();
        const std::vector<uint8_t> parametersBefore = parameters.snapshot();
        TCompo* const* componentVariable = &components.variable;
        TParCompo* const* parameterVariable = &parameters.variable;
        // The Double array is passed by its pointer, whereas the two record arrays above are
        // passed by the address of their variables.
        double* doubles = values.variable;
        const bool initialised = guarded(
            "InitParCompo, element 2 of 3, parameter record 1 of 2",
            "InitParCompo(0, index 2, &parameter index 1, array of 3 TCompo, array of 2 TParCompo, 0, &counter 41, "
            "0, 0, Double array of 10)",
            [&] {
                e_.InitParCompo(0, index, &parameterIndex, componentVariable, parameterVariable, 0, &counter, 0, 0,
                                doubles);
            });
        records.counterAnswered = initialised;
        records.counterAfter = counter;
        records.referenceCountAfter = values.header().referenceCount;
        RecordReport component = describeRecord("InitParCompo", "TCompo", sizeof(TCompo), index, components.count(),
                                                componentsBefore, components.bytes(), componentFields());
        RecordReport parameter =
            describeRecord("InitParCompo", "TParCompo", sizeof(TParCompo), parameterIndex, parameters.count(),
                           parametersBefore, parameters.bytes(), parameterFields());
        // One call wrote both records, so they share its outcome.
        component.answered = parameter.answered = initialised;
        records.records.push_back(std::move(component));
        records.records.push_back(std::move(parameter));
    }

    void readBitmap()
    {
        SymbolReport& symbol = report_.symbol;
        // Null at the start, so that afterwards any other value must have come from the export.
        HBITMAP bitmap = nullptr;
        // The pixels are read while the handle is still valid; SupImage below gives it back.
        if (guarded("ImagCompo", ImagCompoCall, [&] { e_.ImagCompo(0, &bitmap, 0); }))
            symbol.bitmapLoaded = readBitmapPixels(bitmap, symbol.pixels);
        // This tests the handle and not the outcome above, so a bitmap delivered before an
        // exception, or one whose pixels could not be read, is still given back.
        if (bitmap != nullptr && guarded("SupImage", "SupImage(&bitmap from ImagCompo)", [&] { e_.SupImage(&bitmap); }))
            symbol.bitmapReturned = bitmap == nullptr;
    }

    // DonneCompo: a second handle, and the geometry into a record of its own.
    void readDonneCompo()
    {
        SymbolReport& symbol = report_.symbol;
        HostArray<TCompo> single(1, HostFill);
        const std::vector<uint8_t> before = single.snapshot();
        HBITMAP second = nullptr;
        // This export takes a pointer to the record itself, unlike MakeCompo, which takes an array
        // variable and an index.
        TCompo* target = single.elements();
        const bool given =
            guarded("DonneCompo", "DonneCompo(&bitmap, one TCompo, true)", [&] { e_.DonneCompo(&second, target, 1); });
        RecordReport record =
            describeRecord("DonneCompo", "TCompo", sizeof(TCompo), 0, 1, before, single.bytes(), geometryFields());
        record.answered = given;
        report_.records.records.push_back(std::move(record));
        // Only the presence of a handle is recorded here; its pixels are not read.
        symbol.donneBitmapLoaded = second != nullptr;
        // The lambda passes the variable's address, so SupImage can clear it. The bitmap counts as
        // returned only if the variable is null afterwards.
        if (second != nullptr && guarded("SupImage, DonneCompo's handle", "SupImage(&bitmap from DonneCompo)",
                                         [&] { e_.SupImage(&second); }))
            symbol.donneBitmapReturned = second == nullptr;
    }

    // PointCompo and InitFlag, each on a record of its own.
    template <typename Write>
    void readSingleRecord(const char* writer, const std::vector<FieldLayout>& fields, const Write& write)
    {
        // A fresh array for each export, so the changes reported are its own and not those of an
        // earlier call.
        HostArray<TCompo> single(1, HostFill);
        const std::vector<uint8_t> before = single.snapshot();
        TCompo* target = single.elements();
        const bool answered = guarded(writer, std::string(writer) + "(one TCompo)", [&] { write(target); });
        RecordReport record = describeRecord(writer, "TCompo", sizeof(TCompo), 0, 1, before, single.bytes(), fields);
        record.answered = answered;
        report_.records.records.push_back(std::move(record));
    }

    void readPointAndFlag()
    {
        readSingleRecord("PointCompo", geometryFields(), [&](TCompo* target) { e_.PointCompo(target); });
        // InitFlag is given a single expected field, so a change to any other byte of the record,
        // geometry included, is reported as outside it.
        readSingleRecord("InitFlag", {{"flagWord", offsetof(TCompo, flagWord), 2, FieldFormat::Hex}},
                         [&](TCompo* target) { e_.InitFlag(target); });
    }

    void readFixedAnswers()
    {
        const uint16_t language = options_.hostLanguage;
        // Handles the exports that return a value. `ask` widens its result to 64 bits, so one
        // helper serves different return types, and `isBoolean` tells the report how to show the
        // number.
        auto answer = [this](const char* name, const std::string& call, bool isBoolean, auto ask) {
            FixedAnswer entry{name, true, isBoolean};
            // Stays 0 if the call raises; `answered` tells that apart from a real answer of 0.
            int64_t value = 0;
            entry.answered = guarded(name, call, [&] { value = ask(); });
            entry.value = value;
            report_.fixedAnswers.push_back(entry);
        };
        answer("GetTypOp", "GetTypOp()", false, [&] { return static_cast<int64_t>(e_.GetTypOp()); });
        answer("RInCompo", "RInCompo(0, 0, 0, 0)", false,
               [&] { return static_cast<int64_t>(e_.RInCompo(0, 0, 0, 0)); });
        answer("MemDonDll", "MemDonDll()", false, [&] { return static_cast<int64_t>(e_.MemDonDll()); });
        answer("CalCompo", formatted("CalCompo(0, 0, 0, %u)", language), true,
               [&] { return static_cast<int64_t>(e_.CalCompo(0, 0, 0, language)); });
        answer("ChangeCompo", formatted("ChangeCompo(0, 0, 0, 0, 0, 0, language %u)", language), true,
               [&] { return static_cast<int64_t>(e_.ChangeCompo(0, 0, 0, 0, 0, 0, language)); });
        // No result is taken from CtlValCompo, so it bypasses the helper and its entry is marked
        // as having no value.
        FixedAnswer control{"CtlValCompo", false, false};
        control.answered = guarded("CtlValCompo", formatted("CtlValCompo(0, 0, 0, language %u)", language),
                                   [&] { e_.CtlValCompo(0, 0, 0, language); });
        report_.fixedAnswers.push_back(control);
    }

    const LoadedPlugin& plugin_;
    const TFerolindeExports& e_;
    const SessionOptions& options_;
    Report report_;
};

}  // namespace

// Runs all the parts in one Session, so PElectro is called once and the exceptions of every part
// collect in the same report.
Report runHostSession(const LoadedPlugin& plugin, const SessionOptions& options)
{
    return Session(plugin, options)
        .run({SessionPart::Identity, SessionPart::VersionBlock, SessionPart::Titles, SessionPart::DeliberateFailure,
              SessionPart::PrintLines, SessionPart::Records, SessionPart::Bitmap, SessionPart::FixedAnswers});
}

// Each call builds a new Session, so a part that uses exports registers the host again, and the
// report holds that part alone.
Report runSessionPart(const LoadedPlugin& plugin, const SessionOptions& options, SessionPart part)
{
    return Session(plugin, options).run({part});
}

// Names the exports a part calls. PElectro leads each list that is not empty because run registers
// the host first, and run in turn takes an empty list to mean that no registration is needed. An
// export call added to a part belongs here as well.
std::vector<const char*> sessionPartExports(SessionPart part)
{
    switch (part) {
    case SessionPart::Identity:
        return {"PElectro", "Identity"};
    case SessionPart::VersionBlock:
        return {};
    case SessionPart::Titles:
    case SessionPart::DeliberateFailure:
        return {"PElectro", "GetCompo"};
    case SessionPart::PrintLines:
        return {"PElectro", "PrintCompo"};
    case SessionPart::Records:
        return {"PElectro", "MakeCompo", "InitParCompo", "DonneCompo", "SupImage", "PointCompo", "InitFlag"};
    case SessionPart::Bitmap:
        return {"PElectro", "ImagCompo", "SupImage"};
    case SessionPart::FixedAnswers:
        return {"PElectro", "GetTypOp", "RInCompo", "MemDonDll", "CalCompo", "ChangeCompo", "CtlValCompo"};
    }
    // Every enumerator returns above; this line serves only a value outside them.
    return {};
}

// These texts describe the calls in readIdentity and readBitmap and must change along with their
// arguments.
const char IdentityCall[] = "Identity(five buffers of 256 bytes, each with maximum 255)";
const char ImagCompoCall[] = "ImagCompo(0, &bitmap, 0)";

// Builds the text from the same constant that sizes the buffer, so the two cannot drift apart.
// Language 9 gives "GetCompo(buffer of 1024, size 1024, language 9, 0)".
std::string titleCall(uint16_t language)
{
    return formatted("GetCompo(buffer of %d, size %d, language %u, 0)", static_cast<int>(TitleUnits),
                     static_cast<int>(TitleUnits), language);
}

// Has to fit the 255 characters `formatted` allows; with these arguments it stays well below that.
std::string printLineCall(int32_t index, uint16_t language)
{
    return formatted(
        "PrintCompo(0, buffer of %d, size %d, index %d, language %u, 0, &firstValue, &secondValue, "
        "&endOfLines)",
        static_cast<int>(PrintLineUnits), static_cast<int>(PrintLineUnits), static_cast<int>(index), language);
}

// Creates a message-only window to hand to the plug-in as its host, or returns null if
// registration or creation fails. No copy of the handle is kept here, so destroying the window is
// up to the caller.
HWND createHostWindow()
{
    // Zeroed first, so the members not set below, such as the icon, cursor and menu, are null.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PlugHostWindow";
    // A second session in the same process finds the class registered.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return CreateWindowExW(0, windowClass.lpszClassName, L"plughost", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
}
