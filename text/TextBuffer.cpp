/*
 * Joins text pieces into one zero-terminated buffer, cutting them at size - 1 code units; a
 * failing size returns before destination is touched.
 */
#include "text/TextBuffer.h"

#include <cstring>

Failure copyToTextBuffer(wchar_t* destination, int32_t size, const TextView* pieces, int pieceCount)
{
    int32_t limit;
    if (const Failure failure = FEROLINDE_CHECKED_SUBTRACT(size, 1, limit))
        return failure;
    if (limit < 0)
        return rangeCheckError(FEROLINDE_CHECK_SITE());

    int32_t written = 0;
    for (int i = 0; i < pieceCount && written < limit; ++i) {
        // With size 4 and pieces of 2 and 5 units, the second gets room 1.
        const int32_t room = limit - written;
        const int32_t count = pieces[i].length < room ? pieces[i].length : room;
        std::memcpy(destination + written, pieces[i].text, static_cast<size_t>(count) * sizeof(wchar_t));
        written += count;
    }
    destination[written] = L'\0';
    return NoFailure;
}
