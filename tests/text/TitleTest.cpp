// The component title: every language code unit by code unit, the fallback,
// and the TextBuffer rules for sizes down to the smallest 32-bit value.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "PluginTest.h"

namespace {

struct ExpectedTitle {
    uint16_t language;
    size_t length;
    const wchar_t* text;
};

const ExpectedTitle Titles[] = {
    {1, 23, L"\u0627\u0644\u062C\u0647\u062F \u0627\u0644\u0645\u0641\u0631\u0642 \u0644\u0631\u0627\u0633\u0645 / 10"},  // Arabic
    {4, 10, L"\u5206\u58D3\u5668\u7684\u793A\u6CE2\u5668/10"},  // Chinese
    {7, 32, L"Spannungsteiler f\u00FCr Oszillo. /10"},  // German
    {9, 29, L"Voltage divider for Osci. /10"},  // English
    {10, 35, L"Divisor de tensi\u00F3n para oscilo. /10"},  // Spanish
    {12, 28, L"Divi. tension pour Osci. /10"},  // French
    {13, 25, L"\u05DE\u05D7\u05DC\u05E7 \u05DE\u05EA\u05D7 \u05D0\u05D5\u05E1\u05E6\u05D9\u05DC\u05D5\u05E1\u05E7\u05D5\u05E4 / 10"},  // Hebrew
    {16, 37, L"Divisore di tensione per Oscillo. /10"},  // Italian
    {17, 17, L"\u30AA\u30B7\u30ED\u30B9\u30B3\u30FC\u30D7\u7528\u96FB\u5727\u5206\u5727\u5668/ 10"},  // Japanese
    {22, 23, L"Divi. Tens\u00E3o oscos. /10"},  // Portuguese
    {25, 42, L"\u0414\u0435\u043B\u0438\u0442\u0435\u043B\u044C \u043D\u0430\u043F\u0440\u044F\u0436\u0435\u043D\u0438\u044F \u0434\u043B\u044F \u043E\u0441\u0446\u0438\u043B\u043B\u043E\u0433\u0440\u0430\u0444\u043E\u0432 / 10"},  // Russian
    {33, 22, L"Divi Osci tegangan./10"},  // Indonesian
    {57, 36, L"\u0906\u0938\u094D\u091F\u0938\u0940\u0932\u0938\u094D\u0915\u092A \u0915\u0947 \u0932\u093F\u090F \u0935\u094B\u0932\u094D\u091F \u0935\u093F\u092D\u0915\u094D\u0924 / 10"},  // Hindi
};

const wchar_t English[] = L"Voltage divider for Osci. /10";

using TitleTest = PluginTest;

TEST_F(TitleTest, EveryLanguageCodeUnitByCodeUnit)
{
    for (const ExpectedTitle& expected : Titles) {
        ASSERT_EQ(wcslen(expected.text), expected.length) << "table row " << expected.language;
        // Exactly title + zero: one more code unit would hit the fence.
        const int32_t size = static_cast<int32_t>(expected.length) + 1;
        FencedBuffer buffer(size * sizeof(wchar_t));
        plugin.GetCompo(buffer.as<wchar_t>(), size, expected.language, 0);
        EXPECT_EQ(std::wstring(buffer.as<wchar_t>()), expected.text)
            << "language " << expected.language << ": " << printable(buffer.as<wchar_t>());
    }
}

TEST_F(TitleTest, UnsupportedLanguagesFallBackToEnglish)
{
    for (uint16_t language : {0, 2, 3, 8, 58, 1036, 1033, 9000, 65535}) {
        wchar_t title[64];
        plugin.GetCompo(title, 64, language, 0);
        EXPECT_EQ(wideString(title), English) << "language " << language;
    }
}

TEST_F(TitleTest, TitleIsCutAtSizeMinusOne)
{
    struct {
        int32_t size;
        const wchar_t* expected;
    } const cases[] = {
        {64, English}, {31, English}, {30, English}, {29, L"Voltage divider for Osci. /1"},
        {10, L"Voltage d"}, {2, L"V"}, {1, L""},
    };
    for (const auto& c : cases) {
        FencedBuffer buffer(c.size * sizeof(wchar_t));
        plugin.GetCompo(buffer.as<wchar_t>(), c.size, 9, 0);
        EXPECT_EQ(std::wstring(buffer.as<wchar_t>()), c.expected) << "size " << c.size;
    }
}

TEST_F(TitleTest, HindiIsCutInsideACombiningSequence)
{
    // Code units, not characters: size 4 keeps U+0906 U+0938 U+094D and cuts
    // the conjunct before U+091F.
    wchar_t title[4];
    plugin.GetCompo(title, 4, 57, 0);
    EXPECT_EQ(wideString(title), L"\u0906\u0938\u094D");
}

TEST_F(TitleTest, SizeBelowOneFailsWithoutWriting)
{
    struct {
        int32_t size;
        TPluginErrorKind kind;
        const wchar_t* message;
    } const cases[] = {
        {0, PluginErrorRangeCheck, L"Erreur de v\u00e9rification d'\u00e9tendue"},
        {-1, PluginErrorRangeCheck, L"Erreur de v\u00e9rification d'\u00e9tendue"},
        {INT32_MIN + 1, PluginErrorRangeCheck, L"Erreur de v\u00e9rification d'\u00e9tendue"},
        {INT32_MIN, PluginErrorIntegerOverflow, L"D\u00e9bordement d'entier"},
    };
    for (const auto& c : cases) {
        for (uint16_t language : {9, 1036}) {
            FencedBuffer buffer(16, 0xCC);
            const CaughtException caught =
                catchingSeh([&] { plugin.GetCompo(buffer.as<wchar_t>(), c.size, language, 0); });
            ASSERT_TRUE(caught.raised) << "size " << c.size;
            EXPECT_EQ(caught.code, FEROLINDE_ERROR_CODE);
            EXPECT_EQ(caught.errorKind, static_cast<uint32_t>(c.kind)) << "size " << c.size;
            EXPECT_EQ(std::wstring(caught.errorMessage), c.message) << "size " << c.size;
            for (size_t i = 0; i < buffer.size(); ++i)
                ASSERT_EQ(buffer.data()[i], 0xCC) << "size " << c.size << " wrote byte " << i;
            EXPECT_TRUE(pluginLockIsFree(plugin)) << "size " << c.size;
        }
    }
}

TEST_F(TitleTest, TitleFollowsTheLanguageOfTheCallNotOfRegistration)
{
    wchar_t title[64];
    plugin.GetCompo(title, 64, 12, 0);  // before any registration
    EXPECT_EQ(wideString(title), L"Divi. tension pour Osci. /10");
    plugin.PElectro(nullptr, 0, 12, 0);
    plugin.GetCompo(title, 64, 9, 0);
    EXPECT_EQ(wideString(title), English);
    plugin.ChangeCompo(0, 0, 0, 0, 0, 0, 7);
    plugin.GetCompo(title, 64, 16, 0);
    EXPECT_EQ(wideString(title), L"Divisore di tensione per Oscillo. /10");
}

TEST_F(TitleTest, FourthArgumentHasNoEffect)
{
    for (uint16_t fourth : {0, 1, 1000, 65535}) {
        wchar_t title[64];
        plugin.GetCompo(title, 64, 12, fourth);
        EXPECT_EQ(wideString(title), L"Divi. tension pour Osci. /10") << fourth;
    }
}

TEST(StringTable, HoldsOnlyTheThirteenTitles)
{
    // Loaded as a data file, so the ids are read straight from the resource.
    HMODULE module = LoadLibraryExW(ferolindePathBesideProgram().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    std::set<UINT> expectedIds;
    for (const ExpectedTitle& title : Titles)
        expectedIds.insert(title.language * 1000u);
    int found = 0;
    for (UINT id = 0; id < 65184; ++id) {
        const wchar_t* text = nullptr;
        const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
        if (length > 0) {
            ++found;
            EXPECT_TRUE(expectedIds.count(id)) << "unexpected string id " << id;
        }
    }
    EXPECT_EQ(found, 13);
    // The table is stored under US English.
    EXPECT_NE(FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(9000 / 16 + 1),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
              nullptr);
    FreeLibrary(module);
}

}  // namespace
