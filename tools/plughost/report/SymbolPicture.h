// The symbol's pixels written as PNG and BMP through the Windows Imaging
// Component, and drawn in a terminal.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Report.h"

enum class PictureFormat { Png, Bmp };

// Writes the pixels, each enlarged to scale x scale, to `path`.
// Returns an empty string on success, else why not, e.g. "the folder does
// not exist".
// COM must be initialised on the calling thread.
std::wstring savePicture(const Pixels& pixels, int scale, PictureFormat format, const std::wstring& path);

// The picture drawn with two characters per pixel, one line per row, with
// the connection points marked "<>"; 24-bit colour escapes when `colour`,
// else plain characters and a legend. Each line ends in '\n'.
std::vector<std::string> symbolPreview(const Pixels& pixels, const std::vector<ConnectionPoint>& points, bool colour);
