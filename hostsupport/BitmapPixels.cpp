/*
 * Checks what a handle names, then copies the bitmap's pixels out as 32-bit values through
 * GetDIBits.
 */
#include "BitmapPixels.h"

BitmapFacts bitmapFacts(HBITMAP bitmap)
{
    BitmapFacts facts;
    facts.objectType = GetObjectType(bitmap);
    BITMAP info{};
    // For anything but a bitmap the size stays 0 by 0, which readBitmapPixels turns down.
    if (facts.objectType == OBJ_BITMAP && GetObjectW(bitmap, sizeof info, &info) == sizeof info) {
        facts.width = info.bmWidth;
        facts.height = info.bmHeight;
    }
    return facts;
}

bool readBitmapPixels(HBITMAP bitmap, Pixels& pixels)
{
    const BitmapFacts facts = bitmapFacts(bitmap);
    if (facts.width <= 0 || facts.height <= 0)
        return false;

    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof request.bmiHeader;
    request.bmiHeader.biWidth = facts.width;
    request.bmiHeader.biHeight = -facts.height;  // top row first
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so width times height values hold the image.
    std::vector<uint32_t> bgrx(static_cast<size_t>(facts.width) * facts.height);

    // The plug-in hands out a device-dependent bitmap: read it through the screen.
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, facts.height, bgrx.data(), &request, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Leaves the caller's pixels unchanged unless every row was read.
    if (rows != facts.height)
        return false;

    pixels.width = facts.width;
    pixels.height = facts.height;
    pixels.rgb.resize(bgrx.size());
    // Clears the unused top byte: 0xFF112233 becomes 0x112233.
    for (size_t i = 0; i < bgrx.size(); ++i)
        pixels.rgb[i] = bgrx[i] & 0xFFFFFF;  // a 32-bit DIB pixel is B, G, R, unused: 0x00RRGGBB
    return true;
}
