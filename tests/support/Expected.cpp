/*
 * Holds the expected texts and record bytes that tests compare the plug-in with, and turns a
 * comparison into a readable difference. Text lookups feed each other: the title for a language
 * goes into the header line, and the identity texts into the identity line. The put functions
 * write into an expected image and leave the bytes they do not name as they were, so the caller
 * must fill the image first. outcomeMismatch and byteDifferences share one convention: an empty
 * string means that actual and expected agree.
 */
#include "Expected.h"

#include <cstdio>
#include <cstring>

#include "PluginTestSupport.h"

// The numbers in front are Windows primary language identifiers, such as 9 for English. The second
// number is the text's length in code units, 29 for the English title. Escapes keep the texts
// independent of the encoding the source is read in.
const ExpectedTitle Titles[13] = {
    {1, 23,
     L"\u0627\u0644\u062C\u0647\u062F \u0627\u0644\u0645\u0641\u0631\u0642 \u0644\u0631\u0627\u0633\u0645 / "
     L"10"},                                                    // Arabic
    {4, 10, L"\u5206\u58D3\u5668\u7684\u793A\u6CE2\u5668/10"},  // Chinese
    {7, 32, L"Spannungsteiler f\u00FCr Oszillo. /10"},          // German
    {9, 29, L"Voltage divider for Osci. /10"},                  // English
    {10, 35, L"Divisor de tensi\u00F3n para oscilo. /10"},      // Spanish
    {12, 28, L"Divi. tension pour Osci. /10"},                  // French
    {13, 25,
     L"\u05DE\u05D7\u05DC\u05E7 \u05DE\u05EA\u05D7 "
     L"\u05D0\u05D5\u05E1\u05E6\u05D9\u05DC\u05D5\u05E1\u05E7\u05D5\u05E4 / 10"},                     // Hebrew
    {16, 37, L"Divisore di tensione per Oscillo. /10"},                                               // Italian
    {17, 17, L"\u30AA\u30B7\u30ED\u30B9\u30B3\u30FC\u30D7\u7528\u96FB\u5727\u5206\u5727\u5668/ 10"},  // Japanese
    {22, 23, L"Divi. Tens\u00E3o oscos. /10"},                                                        // Portuguese
    {25, 42,
     L"\u0414\u0435\u043B\u0438\u0442\u0435\u043B\u044C "
     L"\u043D\u0430\u043F\u0440\u044F\u0436\u0435\u043D\u0438\u044F \u0434\u043B\u044F "
     L"\u043E\u0441\u0446\u0438\u043B\u043B\u043E\u0433\u0440\u0430\u0444\u043E\u0432 / 10"},  // Russian
    {33, 22, L"Divi Osci tegangan./10"},                                                       // Indonesian
    {57, 36,
     L"\u0906\u0938\u094D\u091F\u0938\u0940\u0932\u0938\u094D\u0915\u092A \u0915\u0947 \u0932\u093F\u090F "
     L"\u0935\u094B\u0932\u094D\u091F \u0935\u093F\u092D\u0915\u094D\u0924 / 10"},  // Hindi
};

// Compares the whole number and does not reduce a full Windows identifier to its primary part:
// 1036, French for France, finds no entry and gets the English title, not the one stored under 12.
const wchar_t* expectedTitle(uint16_t language)
{
    for (const ExpectedTitle& title : Titles) {
        if (title.language == language)
            return title.text;
    }
    // Goes one level deep at most, because Titles has an entry for 9. Removing that entry would
    // make this call itself without end.
    return expectedTitle(9);
}

// For language 9 this gives "Components Ferolinde: Voltage divider for Osci. /10:", with the colon
// directly behind the title.
std::wstring expectedHeaderLine(uint16_t language)
{
    return std::wstring(L"Components Ferolinde: ") + expectedTitle(language) + L":";
}

// The order is that of Identity's buffer and maximum pairs, and expectedIdentityLine picks by
// position, so entries cannot be moved alone. The null text marks the web address, which
// identityText takes from its argument.
const IdentityText IdentityTexts[5] = {
    {"description", "Diviseur V Osci./10"},
    {"author", "Kvo"},
    {"version", "V16.0"},
    {"web address", nullptr},
    {"file name", "Ferolinde"},
};

const char ChosenWebSite[] = "ferolinde.example";

// The index must be 0 to 4; it is not checked.
std::string identityText(size_t index, const std::string& webSite)
{
    return IdentityTexts[index].text != nullptr ? IdentityTexts[index].text : webSite;
}

std::wstring expectedIdentityLine(const std::string& webSite)
{
    // File name, author, version, web address and description, a space
    // between each two.
    std::string line;
    // The separator is added in front of each text but the first, so the line starts "Ferolinde
    // Kvo V16.0" and has no space at its end.
    for (size_t index : {4, 1, 2, 3, 0})
        line += (line.empty() ? "" : " ") + identityText(index, webSite);
    // ASCII: the ANSI code page maps each byte to the same code unit.
    return std::wstring(line.begin(), line.end());
}

// The list index appears in the ListIndex message alone: -1 gives "(-1)" at its end.
// ErrorKind::None has no message and gives an empty string.
std::wstring errorMessage(ErrorKind kind, int32_t listIndex)
{
    switch (kind) {
    case ErrorKind::RangeCheck:
        return L"Erreur de v\u00e9rification d'\u00e9tendue";
    case ErrorKind::IntegerOverflow:
        return L"D\u00e9bordement d'entier";
    case ErrorKind::ListIndex:
        return L"Index de liste hors limites (" + std::to_wstring(listIndex) + L")";
    case ErrorKind::None:
        break;
    }
    return {};
}

const char* errorClassName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::RangeCheck:
        return "ERangeError";
    case ErrorKind::IntegerOverflow:
        return "EIntOverflow";
    case ErrorKind::ListIndex:
        return "EStringListError";
    case ErrorKind::None:
        break;
    }
    return "";
}

namespace {

// Phrases that complete "expected ..." in the texts of outcomeMismatch.
const char* ending(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::None:
        return "a return";
    case ErrorKind::RangeCheck:
        return "the range-check error";
    case ErrorKind::IntegerOverflow:
        return "the integer-overflow error";
    case ErrorKind::ListIndex:
        return "the list-index error";
    }
    return "?";
}

}  // namespace

// Tests from the coarse to the fine: whether the call raised at all, whether it raised the
// plug-in's own code, whether an error was due, and then each detail of the error. The early cases
// return at once, since the later fields mean nothing there.
std::string outcomeMismatch(const CaughtException& caught, ErrorKind expected, int32_t listIndex, HMODULE module)
{
    char text[384];
    if (!caught.raised) {
        if (expected == ErrorKind::None)
            return {};
        std::snprintf(text, sizeof text, "returned, expected %s", ending(expected));
        return text;
    }
    if (caught.code != FEROLINDE_ERROR_CODE) {
        // For an access violation Windows puts the address that was touched into argument 1, which
        // tells a hit on a fence page from a wild pointer.
        std::snprintf(text, sizeof text, "raised exception 0x%08X (argument 1: %p), expected %s",
                      static_cast<unsigned>(caught.code), reinterpret_cast<void*>(caught.parameters[1]),
                      ending(expected));
        return text;
    }
    if (expected == ErrorKind::None) {
        std::snprintf(text, sizeof text, "raised error kind %u \"%s\", expected a return",
                      static_cast<unsigned>(caught.errorKind), printable(caught.errorMessage).c_str());
        return text;
    }

    // Arguments 0 and 1 carry a code address and the error object. The remaining five, 2 to 6,
    // must be zero.
    bool zeros = true;
    for (int i = 2; i < 7; ++i)
        zeros = zeros && caught.parameters[i] == 0;
    // The other kinds must report index 0, whatever the caller passed as listIndex.
    const int32_t expectedListIndex = expected == ErrorKind::ListIndex ? listIndex : 0;
    const std::wstring message = errorMessage(expected, expectedListIndex);
    const std::string className = errorClassName(expected);

    std::string mismatch;
    if ((caught.flags & EXCEPTION_NONCONTINUABLE) == 0)
        mismatch += " continuable;";
    if (caught.parameterCount != 7 || !zeros)
        mismatch += " not seven arguments ending in five zeros;";
    if (!insideModuleCode(module, caught.parameters[0]))
        mismatch += " first argument outside the plug-in's code;";
    if (!caught.hasErrorObject) {
        // Without the object its class, message and kind cannot be judged, so those checks are
        // skipped.
        mismatch += " no readable error object at argument 2;";
    } else {
        if (!caught.errorClassReadable || !caught.errorClassNameReadable)
            mismatch += " no readable class name through the class pointer;";
        else if (className != caught.errorClassName)
            mismatch += " class " + std::string(caught.errorClassName) + ";";
        if (!caught.errorMessageReadable)
            mismatch += " no readable message at offset 8;";
        // Kind, index and message are reported together, so that a wrong pairing among them can be
        // seen in one line.
        if (caught.errorKind != static_cast<uint32_t>(expected) || caught.errorListIndex != expectedListIndex ||
            message != caught.errorMessage) {
            std::snprintf(text, sizeof text, " error kind %u index %d \"%s\";", static_cast<unsigned>(caught.errorKind),
                          static_cast<int>(caught.errorListIndex), printable(caught.errorMessage).c_str());
            mismatch += text;
        }
    }
    if (mismatch.empty())
        return {};
    // snprintf cuts the text to the buffer, so a long list of mismatches loses its end but cannot
    // overrun.
    std::snprintf(text, sizeof text, "raised, but:%s expected %s, class %s, \"%s\" (index %d)", mismatch.c_str(),
                  ending(expected), className.c_str(), printable(message).c_str(), static_cast<int>(expectedListIndex));
    return text;
}

// Writes byte by byte, so the target needs no alignment: 0x2E808424 in 4 bytes becomes 24 84 80
// 2E. The count may be at most 8, as the shift must stay below 64.
void putLittleEndian(uint8_t* at, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The two points lie 12 bytes apart, at 52 and 64, each with x, y two bytes later and a zero byte
// at offset 11. The bytes between, 56 to 62 and 68 to 74, are not set and keep the caller's fill.
// Point 2 is on the last row of the 16-high symbol.
void putSymbolGeometry(uint8_t* component)
{
    putLittleEndian(component + 36, 16, 2);  // width
    putLittleEndian(component + 38, 16, 2);  // height
    putLittleEndian(component + 50, 2, 2);   // connection points
    putLittleEndian(component + 52, 8, 2);   // point 1: (8, 0)
    putLittleEndian(component + 54, 0, 2);
    component[63] = 0;
    putLittleEndian(component + 64, 8, 2);  // point 2: (8, 15)
    putLittleEndian(component + 66, 15, 2);
    component[75] = 0;
}

void putInitialisedComponent(uint8_t* component)
{
    putSymbolGeometry(component);
    // "Ins" in UTF-16, followed by zeros: C++ clears the elements without an initialiser, so the
    // copy sets bytes 6 to 25 in full.
    static const uint8_t name[20] = {'I', 0, 'n', 0, 's', 0};
    std::memcpy(component + 6, name, sizeof name);
}

void putFlagWord(uint8_t* record)
{
    putLittleEndian(record + 48, 1, 2);
}

// The parameter needs 152 bytes, as the nine doubles end there (80 + 72). Bytes 6 and 7, 20 to 43
// and 48 to 71 are left alone, so a plug-in that clears the whole record does not match.
void putInitialisedParameter(uint8_t* parameter, uint32_t componentIndex, uint16_t counter)
{
    putLittleEndian(parameter + 0, 0x2E808424, 4);
    putLittleEndian(parameter + 4, 2, 2);
    putLittleEndian(parameter + 8, componentIndex, 4);
    putLittleEndian(parameter + 12, 0, 4);
    putLittleEndian(parameter + 16, counter, 2);
    putLittleEndian(parameter + 18, 2, 2);
    putLittleEndian(parameter + 44, 0, 2);
    putLittleEndian(parameter + 46, 1, 2);
    putLittleEndian(parameter + 72, 0x433FF973CAFA8000ull, 8);  // 9.0e15
    std::memset(parameter + 80, 0, 9 * 8);                      // 0.0 (all bits clear)
}

// Different sizes are reported by themselves, since the bytes could not be paired to the end.
std::string byteDifferences(const Bytes& actual, const Bytes& expected)
{
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + ", expected " + std::to_string(expected.size());
    std::string report;
    size_t differing = 0;
    for (size_t offset = 0; offset < actual.size(); ++offset) {
        if (actual[offset] == expected[offset])
            continue;
        // Counts past eight but stops listing. With ten differing bytes the report has the first
        // eight and then "10 bytes differ".
        if (++differing <= 8) {
            char line[64];
            std::snprintf(line, sizeof line, "byte %zu is 0x%02X, expected 0x%02X; ", offset, actual[offset],
                          expected[offset]);
            report += line;
        }
    }
    if (differing > 8)
        report += std::to_string(differing) + " bytes differ";
    return report;
}
