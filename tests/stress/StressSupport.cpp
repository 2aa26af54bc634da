#include "StressSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

struct LanguageTitle {
    uint16_t language;
    const wchar_t* title;
};

// Code unit by code unit, in logical order.
const LanguageTitle Titles[] = {
    {1, L"\u0627\u0644\u062C\u0647\u062F \u0627\u0644\u0645\u0641\u0631\u0642 \u0644\u0631\u0627\u0633\u0645 / 10"},
    {4, L"\u5206\u58D3\u5668\u7684\u793A\u6CE2\u5668/10"},
    {7, L"Spannungsteiler f\u00FCr Oszillo. /10"},
    {9, L"Voltage divider for Osci. /10"},
    {10, L"Divisor de tensi\u00F3n para oscilo. /10"},
    {12, L"Divi. tension pour Osci. /10"},
    {13, L"\u05DE\u05D7\u05DC\u05E7 \u05DE\u05EA\u05D7 \u05D0\u05D5\u05E1\u05E6\u05D9\u05DC\u05D5\u05E1\u05E7\u05D5\u05E4 / 10"},
    {16, L"Divisore di tensione per Oscillo. /10"},
    {17, L"\u30AA\u30B7\u30ED\u30B9\u30B3\u30FC\u30D7\u7528\u96FB\u5727\u5206\u5727\u5668/ 10"},
    {22, L"Divi. Tens\u00E3o oscos. /10"},
    {25, L"\u0414\u0435\u043B\u0438\u0442\u0435\u043B\u044C \u043D\u0430\u043F\u0440\u044F\u0436\u0435\u043D\u0438\u044F"
         L" \u0434\u043B\u044F \u043E\u0441\u0446\u0438\u043B\u043B\u043E\u0433\u0440\u0430\u0444\u043E\u0432 / 10"},
    {33, L"Divi Osci tegangan./10"},
    {57, L"\u0906\u0938\u094D\u091F\u0938\u0940\u0932\u0938\u094D\u0915\u092A \u0915\u0947 \u0932\u093F\u090F"
         L" \u0935\u094B\u0932\u094D\u091F \u0935\u093F\u092D\u0915\u094D\u0924 / 10"},
};

}  // namespace

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

const uint16_t SupportedLanguageIds[13] = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57};

const wchar_t* expectedTitle(uint16_t language)
{
    for (const LanguageTitle& entry : Titles) {
        if (entry.language == language)
            return entry.title;
    }
    return expectedTitle(9);
}

std::wstring expectedHeaderLine(uint16_t language)
{
    return std::wstring(L"Components Ferolinde: ") + expectedTitle(language) + L":";
}

const IdentityConstant IdentityConstants[5] = {
    {"description", "Diviseur V Osci./10"},
    {"author", "Kvo"},
    {"version", "V16.0"},
    {"web address", nullptr},
    {"file name", "Ferolinde"},
};

std::wstring expectedIdentityLine(const std::string& webSite)
{
    // ASCII: the ANSI code page maps each byte to the same code unit.
    const std::string line = std::string("Ferolinde Kvo V16.0 ") + webSite + " Diviseur V Osci./10";
    return std::wstring(line.begin(), line.end());
}

std::string webSiteOf(const Plugin& plugin)
{
    uint8_t strings[5][256] = {};
    plugin.Identity(strings[0], 255, strings[1], 255, strings[2], 255, strings[3], 255, strings[4], 255);
    const std::string webSite(reinterpret_cast<const char*>(strings[3] + 1), strings[3][0]);
    // A bare host name of 17 ASCII bytes, without a scheme.
    EXPECT_EQ(webSite.size(), 17u) << webSite;
    EXPECT_EQ(webSite.find("://"), std::string::npos) << webSite;
    EXPECT_NE(webSite.find('.'), std::string::npos) << webSite;
    for (char c : webSite)
        EXPECT_TRUE(c > 0x20 && c < 0x7F) << webSite;
    return webSite;
}

const wchar_t RangeCheckText[] = L"Erreur de v\u00e9rification d'\u00e9tendue";
const wchar_t IntegerOverflowText[] = L"D\u00e9bordement d'entier";

std::wstring listIndexText(int32_t index)
{
    return L"Index de liste hors limites (" + std::to_wstring(index) + L")";
}

void putLittleEndian(uint8_t* at, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void applySymbolGeometry(uint8_t* component)
{
    putLittleEndian(component + 36, 16, 2);  // width
    putLittleEndian(component + 38, 16, 2);  // height
    putLittleEndian(component + 50, 2, 2);   // connection points
    putLittleEndian(component + 52, 8, 2);   // point 1: (8, 0)
    putLittleEndian(component + 54, 0, 2);
    component[63] = 0;
    putLittleEndian(component + 64, 8, 2);   // point 2: (8, 15)
    putLittleEndian(component + 66, 15, 2);
    component[75] = 0;
}

void applyComponentName(uint8_t* component)
{
    static const uint8_t name[20] = {'I', 0, 'n', 0, 's', 0};
    std::memcpy(component + 6, name, sizeof name);
}

void applyFlagWord(uint8_t* record)
{
    putLittleEndian(record + 48, 1, 2);
}

void applyParameterRecord(uint8_t* parameter, uint16_t componentIndex, uint16_t counter)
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
    std::memset(parameter + 80, 0, 9 * 8);                         // 0.0 (all bits clear)
}

FencedBytes::FencedBytes(size_t bytes, uint8_t fill) : memory_(GuardBytes + bytes, fill), fill_(fill) {}

bool FencedBytes::guardIntact() const
{
    for (size_t i = 0; i < GuardBytes; ++i) {
        if (memory_.data()[i] != fill_)
            return false;
    }
    return true;
}

long FencedBytes::firstDifference(const uint8_t* expected) const
{
    for (size_t i = 0; i < size(); ++i) {
        if (data()[i] != expected[i])
            return static_cast<long>(i);
    }
    return -1;
}

const char* failureName(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return "a return";
    case Failure::RangeCheck:
        return "the range-check error";
    case Failure::IntegerOverflow:
        return "the integer-overflow error";
    case Failure::ListIndex:
        return "the list-index error";
    }
    return "?";
}

std::string outcomeMismatch(const CaughtException& caught, Failure expected, int32_t listIndex, HMODULE module)
{
    char text[256];
    if (!caught.raised) {
        if (expected == Failure::None)
            return {};
        std::snprintf(text, sizeof text, "returned, expected %s", failureName(expected));
        return text;
    }
    if (caught.code != FEROLINDE_ERROR_CODE) {
        std::snprintf(text, sizeof text, "raised exception 0x%08X (argument 1: %p), expected %s",
                      static_cast<unsigned>(caught.code), reinterpret_cast<void*>(caught.parameters[1]),
                      failureName(expected));
        return text;
    }
    if (expected == Failure::None) {
        std::snprintf(text, sizeof text, "raised error kind %u \"%s\", expected a return",
                      static_cast<unsigned>(caught.errorKind), printable(caught.errorMessage).c_str());
        return text;
    }

    bool zeros = true;
    for (int i = 2; i < 7; ++i)
        zeros = zeros && caught.parameters[i] == 0;
    const std::wstring message = expected == Failure::RangeCheck        ? RangeCheckText
                                 : expected == Failure::IntegerOverflow ? IntegerOverflowText
                                                                        : listIndexText(listIndex);
    const int32_t expectedListIndex = expected == Failure::ListIndex ? listIndex : 0;

    std::string mismatch;
    if ((caught.flags & EXCEPTION_NONCONTINUABLE) == 0)
        mismatch += " continuable;";
    if (caught.parameterCount != 7 || !zeros)
        mismatch += " not seven arguments ending in five zeros;";
    if (!insideModuleCode(module, caught.parameters[0]))
        mismatch += " first argument outside the plug-in's code;";
    if (caught.errorKind != static_cast<uint32_t>(expected) || caught.errorListIndex != expectedListIndex ||
        message != caught.errorMessage) {
        std::snprintf(text, sizeof text, " error kind %u index %d \"%s\";", static_cast<unsigned>(caught.errorKind),
                      static_cast<int>(caught.errorListIndex), printable(caught.errorMessage).c_str());
        mismatch += text;
    }
    if (mismatch.empty())
        return {};
    std::snprintf(text, sizeof text, "raised, but:%s expected %s \"%s\" (index %d)", mismatch.c_str(),
                  failureName(expected), printable(message).c_str(), static_cast<int>(expectedListIndex));
    return text;
}
