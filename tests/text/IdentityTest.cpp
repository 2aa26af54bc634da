// Identity as a host calls it: each maximum by its low eight bits, and no
// byte written after the text. The same calls with junk above the 32-bit
// maxima are plughost check's (arguments.upper-bits): it holds them to the
// clean answers, which this test fixes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Expected.h"
#include "PluginTest.h"

namespace {

using IdentityTest = PluginTest;

TEST_F(IdentityTest, EachMaximumCountsOnlyItsLowEightBits)
{
    struct {
        const char* name;
        uint32_t maxima[5];
        const char* expected[5];
    } const cases[] = {
        {"all 255",
         {255, 255, 255, 255, 255},
         {"Diviseur V Osci./10", "Kvo", "V16.0", "ferolinde.example", "Ferolinde"}},
        {"description 3", {3, 255, 255, 255, 255}, {"Div", "Kvo", "V16.0", "ferolinde.example", "Ferolinde"}},
        {"all 3", {3, 3, 3, 3, 3}, {"Div", "Kvo", "V16", "fer", "Fer"}},
        {"all 256 count as 0", {256, 256, 256, 256, 256}, {"", "", "", "", ""}},
        {"all 0", {0, 0, 0, 0, 0}, {"", "", "", "", ""}},
        {"exact lengths", {19, 3, 5, 17, 9}, {"Diviseur V Osci./10", "Kvo", "V16.0", "ferolinde.example", "Ferolinde"}},
        {"one below each length",
         {18, 2, 4, 16, 8},
         {"Diviseur V Osci./1", "Kv", "V16.", "ferolinde.exampl", "Ferolind"}},
        {"junk in the upper 24 bits",
         {0xABCDEF03u, 0x12345600u, 0xFFFFFF05u, 0xFFFFFFFFu, 0x80000108u},
         {"Div", "", "V16.0", "ferolinde.example", "Ferolind"}},
    };
    for (const auto& c : cases) {
        const std::string row = c.name;
        FencedBuffer buffers[5] = {FencedBuffer(256), FencedBuffer(256), FencedBuffer(256), FencedBuffer(256),
                                   FencedBuffer(256)};
        uint8_t* b[5];
        for (int i = 0; i < 5; ++i)
            b[i] = buffers[i].data();
        const uint32_t* m = c.maxima;
        const CaughtException caught = catchingSeh([&] {
            plugin.Identity(b[0], static_cast<int32_t>(m[0]), b[1], static_cast<int32_t>(m[1]), b[2],
                            static_cast<int32_t>(m[2]), b[3], static_cast<int32_t>(m[3]), b[4],
                            static_cast<int32_t>(m[4]));
        });
        ASSERT_FALSE(caught.raised) << row;
        for (int i = 0; i < 5; ++i) {
            const size_t length = std::strlen(c.expected[i]);
            EXPECT_EQ(b[i][0], length) << row << ": length byte of the " << IdentityTexts[i].name;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b[i] + 1), length), c.expected[i])
                << row << ": text of the " << IdentityTexts[i].name;
            EXPECT_EQ(firstChangedByte(buffers[i], 0xCC, 1 + length), -1)
                << row << ": written after the text of the " << IdentityTexts[i].name;
        }
    }
}

}  // namespace
