// Writing into a host TextBuffer: at most size - 1 code units and a zero.
#pragma once

#include <stdint.h>

#include "Failure.h"

// A run of UTF-16 code units that is not zero-terminated.
struct TextView {
    const wchar_t* text;
    int32_t length;
};

// Copies the pieces one after another into the host buffer, cut at size - 1
// code units, then a zero. Checks the size before writing anything: size - 1
// is overflow-checked, and a negative limit is a range-check error.
Failure copyToTextBuffer(wchar_t* destination, int32_t size, const TextView* pieces, int pieceCount);
