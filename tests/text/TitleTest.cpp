// The component title: every language code unit by code unit, the fallback,
// and the TextBuffer rules for sizes down to the smallest 32-bit value.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "Expected.h"
#include "PluginTest.h"

namespace {

// Expected text of language 9, which is also what the fallback tests compare against.
const wchar_t* const English = expectedTitle(9);

using TitleTest = PluginTest;

TEST_F(TitleTest, EveryLanguageCodeUnitByCodeUnit)
{
    for (const ExpectedTitle& expected : Titles) {
        // The table row is checked against itself first, so a wrong length in it stops the test
        // here and is not taken for a bad title.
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
    // Ids are compared whole, not by their primary part: 1036 is 0x040C, whose low ten bits are
    // 12, a supported language, yet it still gets English. 58 lies one past the largest supported
    // id, 57, and 65535 is the largest value the parameter can hold.
    for (uint16_t language : {0, 2, 3, 8, 58, 1036, 1033, 9000, 65535}) {
        wchar_t title[64];
        plugin.GetCompo(title, 64, language, 0);
        EXPECT_EQ(wideString(title), English) << "language " << language;
    }
}

TEST_F(TitleTest, TitleIsCutAtSizeMinusOne)
{
    // The English title has 29 code units, so 30 is the smallest size that holds it with its zero.
    // Size 29 leaves room for 28 units and loses the last one; size 1 has room for the zero alone.
    struct {
        int32_t size;
        const wchar_t* expected;
    } const cases[] = {
        {64, English},      {31, English}, {30, English}, {29, L"Voltage divider for Osci. /1"},
        {10, L"Voltage d"}, {2, L"V"},     {1, L""},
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
    // The copy first computes size - 1. For INT32_MIN that overflows, while INT32_MIN + 1 still
    // gives INT32_MIN, a valid negative limit that fails the range check instead.
    struct {
        int32_t size;
        ErrorKind kind;
    } const cases[] = {
        {0, ErrorKind::RangeCheck},
        {-1, ErrorKind::RangeCheck},
        {INT32_MIN + 1, ErrorKind::RangeCheck},
        {INT32_MIN, ErrorKind::IntegerOverflow},
    };
    for (const auto& c : cases) {
        // 9 is looked up directly and 1036 goes through the fallback; both lookups succeed, so the
        // failure comes from the copy in either case.
        for (uint16_t language : {9, 1036}) {
            FencedBuffer buffer(16, 0xCC);
            const CaughtException caught =
                catchingSeh([&] { plugin.GetCompo(buffer.as<wchar_t>(), c.size, language, 0); });
            EXPECT_EQ(outcomeMismatch(caught, c.kind, 0, plugin.module), "")
                << "size " << c.size << ", language " << language;
            for (size_t i = 0; i < buffer.size(); ++i)
                ASSERT_EQ(buffer.data()[i], 0xCC) << "size " << c.size << " wrote byte " << i;
            // copyTitle returns its failure, and so releases the lock, before GetCompo raises it.
            // A lock still held here would block later calls from other threads.
            EXPECT_TRUE(pluginLockIsFree(plugin)) << "size " << c.size;
        }
    }
}

TEST_F(TitleTest, TitleFollowsTheLanguageOfTheCallNotOfRegistration)
{
    wchar_t title[64];
    plugin.GetCompo(title, 64, 12, 0);  // before any registration
    EXPECT_EQ(wideString(title), expectedTitle(12));
    // PElectro gets 12 and ChangeCompo below gets 7, each different from the language of the
    // GetCompo that follows, so a title taken from an earlier call would show.
    plugin.PElectro(nullptr, 0, 12, 0);
    plugin.GetCompo(title, 64, 9, 0);
    EXPECT_EQ(wideString(title), English);
    plugin.ChangeCompo(0, 0, 0, 0, 0, 0, 7);
    plugin.GetCompo(title, 64, 16, 0);
    EXPECT_EQ(wideString(title), expectedTitle(16));
}

TEST_F(TitleTest, FourthArgumentHasNoEffect)
{
    for (uint16_t fourth : {0, 1, 1000, 65535}) {
        wchar_t title[64];
        plugin.GetCompo(title, 64, 12, fourth);
        EXPECT_EQ(wideString(title), expectedTitle(12)) << fourth;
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
        // With size 0 the call stores a pointer into the resource, where strings carry a length
        // and no closing zero. Only the length is used here, and 0 means that the id has no text.
        const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
        if (length > 0) {
            ++found;
            EXPECT_TRUE(expectedIds.count(id)) << "unexpected string id " << id;
        }
    }
    // The loop rejects ids outside the expected set, and the count shows that none of the set is
    // missing. String resources come in blocks of 16 ids numbered from 1, so id 9000 is looked up
    // below in block 9000 / 16 + 1 = 563.
    EXPECT_EQ(found, 13);
    // The table is stored under US English.
    EXPECT_NE(FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(9000 / 16 + 1),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
              nullptr);
    FreeLibrary(module);
}

}  // namespace
