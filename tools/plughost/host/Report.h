// Everything plughost learns from the plug-in, gathered before it is shown,
// so the text and the JSON report show the same answers, and the check's
// expect rules compare the same answers with a trusted build's report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BitmapPixels.h"
#include "ErrorSlots.h"
#include "VersionBlock.h"

// A structured exception caught around one export call.
struct RaisedException {
    std::string call;         // which call, with its telling arguments
    bool deliberate = false;  // raised on purpose, to show the plug-in's error
    uint32_t code = 0;
    // The plug-in's own error (code 0x0EEDFADE with an error object), read as
    // a host built on the class library reads one of its exception objects.
    bool hasErrorObject = false;
    // Each part read only where its memory is readable; what is not is
    // reported as unreadable, never guessed.
    bool classTableReadable = false;
    bool classNameReadable = false;
    bool messageReadable = false;
    std::string className;   // through the class pointer and the class table
    uintptr_t address = 0;   // argument 0: where in the plug-in it was raised
    std::wstring module;     // file name of the module that holds `address`; empty: none does
    std::wstring message;    // through offset 8
    uint32_t errorKind = 0;  // the plug-in's own fields, for hosts in other languages
    int32_t errorListIndex = 0;
    // After the handler, every method slot of the class called with
    // (object, 1), as the runtime destroys an exception object.
    int slotsCalled = 0;
    std::vector<MethodSlotFault> slotFaults;
    bool objectUnchanged = false;   // its 64 bytes, against those read in the filter
    bool messageUnchanged = false;  // its header and text
};

struct IdentityString {
    std::string label;  // "Description" ...
    std::string key;    // "description" ...
    std::wstring text;  // the bytes through the ANSI code page, as a host reads them
    int lengthByte = 0;
};

struct IdentityReport {
    bool answered = false;
    std::vector<IdentityString> strings;
};

struct TitleReport {
    uint16_t language = 0;
    bool answered = false;
    std::wstring title;
    bool englishFallback = false;  // an other language than English answered with the English title
};

struct PrintLineAnswer {
    int32_t index = 0;
    std::wstring text;
    int64_t firstValue = 0;
    double secondValue = 0;
    uint8_t result = 0;
};

struct PrintReport {
    uint16_t language = 0;
    std::vector<PrintLineAnswer> lines;
    int32_t endMarkerIndex = -1;  // the index that set the end marker; -1: none did
    bool raised = false;
};

struct ConnectionPoint {
    int x = 0;
    int y = 0;
    int pointByte = 0;
};

// A picture of the symbol, written where --image asked.
struct PictureFile {
    std::wstring path;     // full path; empty: none was asked for
    std::wstring asTyped;  // as the user named it, for messages
    std::wstring error;    // empty: written; else why not, e.g. "the folder does not exist"
};

struct SymbolReport {
    // Geometry, as MakeCompo wrote it into an element of a host array.
    bool geometryAnswered = false;
    int width = 0, height = 0, pointCount = 0;
    std::vector<ConnectionPoint> points;
    // The bitmap from ImagCompo.
    bool bitmapLoaded = false;
    Pixels pixels;
    bool bitmapReturned = false;  // SupImage left null in the host's variable
    // Where --image asked, the pixels as pictures, written after the session.
    int scale = 1;
    PictureFile png, bmp;
    // DonneCompo: a second handle, with the geometry written.
    bool donneBitmapLoaded = false;
    bool donneBitmapReturned = false;
};

enum class FieldFormat { Unsigned, Signed, Hex, Real, Name };

struct FieldValue {
    const char* name;
    size_t offset;
    size_t width;
    FieldFormat format;
    uint64_t bits = 0;    // the field's bytes, little-endian
    std::wstring text;    // Name: the text before the zero padding
    int zeroPadding = 0;  // Name: zero code units after the text, -1 if something else follows
};

struct RecordReport {
    std::string writer;      // the export and the role of the record, e.g. "MakeCompo"
    std::string recordType;  // "TCompo", "TParCompo"
    size_t recordSize = 0;
    size_t element = 0;
    size_t elementCount = 0;
    bool answered = false;
    std::vector<FieldValue> fields;
    // Bytes outside the fields that changed, as [first, last] offsets.
    std::vector<std::pair<size_t, size_t>> changedOutside;
    bool otherElementsUntouched = true;
    // Every byte of the record after the call, written and untouched alike;
    // before it, every byte of the host's array held `filledWith`.
    std::vector<uint8_t> bytes;
    uint8_t filledWith = 0;
};

struct RecordsReport {
    std::vector<RecordReport> records;
    bool counterAnswered = false;
    unsigned counterBefore = 0, counterAfter = 0;
    size_t doubleCount = 0;
    long referenceCountBefore = 0, referenceCountAfter = 0;
};

struct FixedAnswer {
    std::string name;
    bool hasResult = true;
    bool isBoolean = false;
    bool answered = false;
    int64_t value = 0;
};

struct PluginReport {
    std::wstring path;
    std::wstring fileName;
    uintptr_t hostWindow = 0;
    bool messageOnlyWindow = false;
    uint16_t hostLanguage = 9;
    bool registered = false;
};

struct Report {
    std::vector<uint16_t> languages;  // of the titles and the print lines, as the session was asked
    PluginReport plugin;
    IdentityReport identity;
    VersionBlock versionBlock;  // the DLL file's, beside what Identity answers
    std::vector<TitleReport> titles;
    std::vector<PrintReport> printLines;
    SymbolReport symbol;
    RecordsReport records;
    std::vector<FixedAnswer> fixedAnswers;
    std::vector<RaisedException> exceptions;
    std::string deliberateCall;  // a call that must raise the plug-in's error
    bool deliberateCallRaised = false;
};

// The English name of a Windows primary language id, or null.
const char* languageName(uint16_t language);
