// The symbol bitmap: the resource byte by byte, the handles ImagCompo and
// DonneCompo hand out, their deletion by SupImage, and DonneCompo's geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BitmapPixels.h"
#include "Expected.h"
#include "PluginTest.h"
#include "ProcessCounters.h"
#include "WideExports.h"

namespace {

// The symbol as the host sees it, top row first, one palette index per pixel.
// Kept here independently of the resource's own source.
const char* const PixelRows[16] = {
    "D9DDDDD00DDDDDDD", "99DDDDD00DDDDDDD", "0D0DDD0FF0DDDDDD", "0D0DD0FFFF0DDDDD",
    "D0DD0FFFFFF0DDDD", "DDD0FFF0FFFF0DDD", "DD0FFF0FFFFFF0DD", "D0FFF0FF0F000F0D",
    "D0FF0FF00F0F0F0D", "DD0FFFFF0F0F00DD", "DDD0FFFF0F000DDD", "DDDD0FFFFFF0DDDD",
    "DDDDD0FFFF0DDDDD", "DDDDDD0FF0DDDDDD", "DDDDDDD00DDDDDDD", "DDDDDDD00DDDDDDD",
};

// The sixteen standard colours, 0xRRGGBB.
const uint32_t Palette[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
    0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Maps an upper-case hexadecimal digit to its value: 'D' is 68 - 65 + 10 = 13, which Palette gives
// as 0xFF00FF. The comparison with '9' works because the digits come before the letters in ASCII.
int pixelIndex(int row, int column)
{
    const char digit = PixelRows[row][column];
    return digit <= '9' ? digit - '0' : digit - 'A' + 10;
}

// Colours are compared as text so that a failure prints them in hexadecimal. Six digits and the
// zero fit the buffer as long as rgb stays within 0xFFFFFF.
std::string hexColour(uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(rgb));
    return text;
}

constexpr WORD ResourceLanguage = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);  // 1036

BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found)
{
    // found carries the address of the caller's vector through the enumeration. Returning TRUE
    // keeps it going, so a second language would be collected too and fail the comparison.
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    return TRUE;
}

using BitmapTest = PluginTest;

TEST_F(BitmapTest, ResourceIsThe232ByteSymbolBitmap)
{
    std::vector<WORD> languages;
    EnumResourceLanguagesW(plugin.module, RT_BITMAP, L"IMAGE0", collectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{ResourceLanguage}) << "IMAGE0 is stored under language 1036 only";

    HRSRC resource = FindResourceExW(plugin.module, RT_BITMAP, L"IMAGE0", ResourceLanguage);
    ASSERT_NE(resource, nullptr);
    ASSERT_EQ(SizeofResource(plugin.module, resource), 232u);
    const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(plugin.module, resource)));
    ASSERT_NE(bytes, nullptr);

    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 16);
    EXPECT_EQ(header.biHeight, 16) << "positive: rows stored bottom-up";
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 4);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(header.biSizeImage, 128u);
    EXPECT_EQ(header.biXPelsPerMeter, 0);
    EXPECT_EQ(header.biYPelsPerMeter, 0);
    EXPECT_EQ(header.biClrUsed, 0u);
    EXPECT_EQ(header.biClrImportant, 0u);

    RGBQUAD colours[16];
    std::memcpy(colours, bytes + 40, sizeof colours);
    for (int i = 0; i < 16; ++i) {
        const uint32_t rgb =
            static_cast<uint32_t>(colours[i].rgbRed) << 16 | colours[i].rgbGreen << 8 | colours[i].rgbBlue;
        EXPECT_EQ(hexColour(rgb), hexColour(Palette[i])) << "palette entry " << i;
        EXPECT_EQ(colours[i].rgbReserved, 0) << "palette entry " << i;
    }

    // 8 bytes a row, left pixel in the high nibble; row 0 of the picture is
    // the last row stored.
    const uint8_t* pixels = bytes + 40 + sizeof colours;
    for (int row = 0; row < 16; ++row) {
        const uint8_t* stored = pixels + (15 - row) * 8;
        std::string found;
        for (int column = 0; column < 16; ++column) {
            const int index = column % 2 == 0 ? stored[column / 2] >> 4 : stored[column / 2] & 0x0F;
            found += "0123456789ABCDEF"[index];
        }
        EXPECT_EQ(found, PixelRows[row]) << "pixel row " << row;
    }
}

// Sends the bitmaps of both loading exports through the same checks: handle type, format, size and
// then each pixel against PixelRows.
TEST_F(BitmapTest, EveryHandedOutBitmapReadsBackAsThePicture)
{
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    const auto loaders = {"ImagCompo", "DonneCompo"};
    for (const char* loader : loaders) {
        // A start value that is neither null nor a bitmap, so a loader that leaves the variable
        // alone fails the handle type check.
        HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(-1));
        std::vector<uint8_t> component(sizeof(TCompo), 0xFF);
        if (std::string(loader) == "ImagCompo")
            plugin.ImagCompo(0x7EADBEEF, &bitmap, 0xBEEF);
        else
            plugin.DonneCompo(&bitmap, reinterpret_cast<TCompo*>(component.data()), 0);
        ASSERT_NE(bitmap, nullptr) << loader;
        ASSERT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP)) << loader;

        // Default colour handling: a device-dependent bitmap in the screen's
        // format, not a DIB section, at the resource's own size.
        DIBSECTION section;
        // Filled beforehand so that the null bmBits checked below must have been written by
        // GetObjectW and is not left over from an empty structure.
        std::memset(&section, 0xCC, sizeof section);
        EXPECT_EQ(GetObjectW(bitmap, sizeof section, &section), static_cast<int>(sizeof(BITMAP)))
            << loader << ": a DIB section answers with its DIBSECTION";
        EXPECT_EQ(section.dsBm.bmBits, nullptr) << loader;
        EXPECT_EQ(section.dsBm.bmWidth, 16) << loader;
        EXPECT_EQ(section.dsBm.bmHeight, 16) << loader;
        // Bits per pixel and planes are compared as a product, because a device may divide the
        // same colour depth between them differently.
        EXPECT_EQ(section.dsBm.bmBitsPixel * section.dsBm.bmPlanes,
                  GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES))
            << loader;

        Pixels pixels;
        ASSERT_TRUE(readBitmapPixels(bitmap, pixels)) << loader;
        ASSERT_EQ(pixels.width, 16) << loader;
        ASSERT_EQ(pixels.height, 16) << loader;
        // at takes the column first and pixelIndex the row first; swapping either would compare
        // the picture with its mirror across the diagonal.
        for (int row = 0; row < 16; ++row)
            for (int column = 0; column < 16; ++column)
                EXPECT_EQ(hexColour(pixels.at(column, row)), hexColour(Palette[pixelIndex(row, column)]))
                    << loader << ": row " << row << " column " << column;
        plugin.SupImage(&bitmap);
    }
    ReleaseDC(nullptr, screen);
}

TEST_F(BitmapTest, EachLoadIsANewHandleThatSupImageDeletesOnce)
{
    // The three variables start with the same value, so a load that wrote nothing would also show
    // up as a shared handle.
    HBITMAP first = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(0x0CCCCCCC));
    HBITMAP second = first;
    HBITMAP third = first;
    std::vector<uint8_t> component(sizeof(TCompo), 0xFF);
    plugin.ImagCompo(0, &first, 0);
    plugin.ImagCompo(0, &second, 0);
    plugin.DonneCompo(&third, reinterpret_cast<TCompo*>(component.data()), 1);
    // Copies of the handles, because SupImage sets the host's variables to null and the old values
    // are still needed to see whether the objects are gone.
    const HBITMAP handles[3] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(handles[i], nullptr) << "load " << i;
        EXPECT_EQ(GetObjectType(handles[i]), static_cast<DWORD>(OBJ_BITMAP)) << "load " << i;
        // Each handle is compared with the ones before it, which covers the pairs 0-1, 0-2 and 1-2
        // once.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(handles[i], handles[j]) << "loads " << j << " and " << i << " share a handle";
    }

    HBITMAP* variables[3] = {&first, &second, &third};
    for (int i = 0; i < 3; ++i) {
        plugin.SupImage(variables[i]);
        EXPECT_EQ(*variables[i], nullptr) << "host variable " << i << " after SupImage";
        // GetObjectType answers 0 for a handle that names no object. This test creates no bitmap
        // between the deletions and these checks, so a reused handle value does not blur the
        // result.
        EXPECT_EQ(GetObjectType(handles[i]), 0u) << "handle " << i << " still exists";
        // Deletes one at a time and looks at the handles still to come, so a SupImage that removed
        // more than its own bitmap is caught at the step where it happens.
        for (int later = i + 1; later < 3; ++later)
            EXPECT_EQ(GetObjectType(handles[later]), static_cast<DWORD>(OBJ_BITMAP))
                << "deleting handle " << i << " also deleted handle " << later;
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(DeleteObject(handles[i])) << "handle " << i << " could be deleted again";

    // A null handle: nothing to delete, null again.
    HBITMAP none = nullptr;
    plugin.SupImage(&none);
    EXPECT_EQ(none, nullptr);
    // Asked last, after the null handle as well, so that a path that returned while holding the
    // lock would show.
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

TEST_F(BitmapTest, DonneCompoWritesTheGeometryOnlyForANonZeroBooleanByte)
{
    // The Boolean arrives in a 64-bit register; only its low byte counts.
    const auto donne = WideExports(plugin).DonneCompo;

    // The record as the host should find it after a geometry write: poison
    // everywhere but the nine fields.
    std::vector<uint8_t> withGeometry(sizeof(TCompo), 0xFF);
    // Both expected images start from the same 0xFF fill as the record, so one comparison checks
    // the written fields and that the other bytes stayed untouched.
    putSymbolGeometry(withGeometry.data());
    const std::vector<uint8_t> poisoned(sizeof(TCompo), 0xFF);

    // The false rows have a zero low byte under set higher bits: 0x100 would count as true if 16
    // bits were tested, and 0x0000000100000000 if all 64 were. The true rows 0x02 and 0x80 would
    // fail a test of bit 0 alone or a comparison with 1.
    struct {
        uint64_t argument;
        bool writes;
    } const cases[] = {
        {0x00, false},
        {0xFFFFFFFFFFFFFF00ull, false},
        {0x0000000100000000ull, false},
        {0x0000000000000100ull, false},
        {0x01, true},
        {0x02, true},
        {0x80, true},
        {0xFF, true},
        {0xA5A5A5A5A5A5A501ull, true},
        {0xFFFFFFFFFFFFFF80ull, true},
    };
    for (const auto& c : cases) {
        char row[64];
        std::snprintf(row, sizeof row, "Boolean argument 0x%016llX", static_cast<unsigned long long>(c.argument));
        // A fresh record for each case, since geometry left from an earlier true row would spoil a
        // later false one.
        FencedBuffer record(sizeof(TCompo), 0xFF);
        HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(0x0CCCCCCC));
        donne(&bitmap, record.as<TCompo>(), c.argument);

        const std::vector<uint8_t>& expected = c.writes ? withGeometry : poisoned;
        for (size_t i = 0; i < sizeof(TCompo); ++i)
            ASSERT_EQ(record.data()[i], expected[i]) << row << ": byte " << i;
        // The bitmap is due in both cases; the Boolean decides only about the geometry.
        ASSERT_NE(bitmap, nullptr) << row;
        EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP)) << row;
        plugin.SupImage(&bitmap);
    }
}

TEST_F(BitmapTest, LoadAndDeleteCyclesLeaveNoGdiObjectBehind)
{
    std::vector<uint8_t> component(sizeof(TCompo), 0xFF);
    auto cycle = [&](int i) {
        HBITMAP bitmap = nullptr;
        if (i % 2 == 0)
            plugin.ImagCompo(0, &bitmap, 0);
        else
            plugin.DonneCompo(&bitmap, reinterpret_cast<TCompo*>(component.data()), 1);
        const HBITMAP handed = bitmap;
        EXPECT_EQ(GetObjectType(handed), static_cast<DWORD>(OBJ_BITMAP)) << "cycle " << i;
        plugin.SupImage(&bitmap);
        EXPECT_EQ(bitmap, nullptr) << "cycle " << i;
        EXPECT_EQ(GetObjectType(handed), 0u) << "cycle " << i << ": the handle outlived SupImage";
        EXPECT_FALSE(DeleteObject(handed)) << "cycle " << i << ": the handle was still there to delete";
    };

    for (int i = 0; i < 4; ++i)  // first use may set up the screen's own objects
        cycle(i);
    // Where nothing counts them, only the per-handle evidence above counts.
    const std::optional<GdiObjectCount> before = gdiObjectCount();
    for (int i = 0; i < 500 && !HasFailure(); ++i)
        cycle(i);
    const std::optional<GdiObjectCount> after = gdiObjectCount();
    if (before && after) {
        EXPECT_EQ(after->heldBeyond(*before), 0)
            << "GDI objects over 500 load-and-delete cycles, counted by " << after->since(*before);
    }
    RecordProperty("GdiObjects", before ? before->meansName() : "not countable here");
}

}  // namespace
