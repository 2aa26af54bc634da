// A bitmap handle read as a host reads what a plug-in hands out: whether it
// names a bitmap and of what size, and its pixels.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct BitmapFacts {
    DWORD objectType = 0;  // OBJ_BITMAP, or 0 when the handle names nothing
    LONG width = 0, height = 0;
};
BitmapFacts bitmapFacts(HBITMAP bitmap);

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, top row first
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// The bitmap's pixels at its own size; false if the handle gives none.
bool readBitmapPixels(HBITMAP bitmap, Pixels& pixels);
