#include "text/TextBuffer.h"

#include <cstring>

namespace {

// The texts are short (a title, a header line), and one runs under the module
// lock on every title request: a word at a time takes about half as long as
// a call into the C library's memcpy.
void copyCodeUnits(wchar_t* destination, const wchar_t* source, int32_t count)
{
    int32_t copied = 0;
    for (; copied + 4 <= count; copied += 4) {
        uint64_t word;
        std::memcpy(&word, source + copied, sizeof word);
        std::memcpy(destination + copied, &word, sizeof word);
    }
    for (; copied < count; ++copied)
        destination[copied] = source[copied];
}

}  // namespace

Failure copyToTextBuffer(wchar_t* destination, int32_t size, const TextView* pieces, int pieceCount)
{
    // size - 1 overflows for the smallest size only.
    if (size == INT32_MIN)
        return IntegerOverflowError;
    const int32_t limit = size - 1;
    if (limit < 0)
        return RangeCheckError;

    int32_t used = 0;
    for (int i = 0; i < pieceCount && used < limit; ++i) {
        const int32_t room = limit - used;
        const int32_t count = pieces[i].length < room ? pieces[i].length : room;
        copyCodeUnits(destination + used, pieces[i].text, count);
        used += count;
    }
    destination[used] = L'\0';
    return NoFailure;
}
