// PrintCompo: the component's printable text, one line per call.
#include <windows.h>

#include <cstring>

#include "Failure.h"
#include "Ferolinde.h"
#include "text/CompoTitle.h"
#include "text/Identity.h"

namespace {

const wchar_t HeaderPrefix[] = L"Components Ferolinde: ";
const wchar_t HeaderSuffix[] = L":";

// The print line's 5000-unit scratch buffer, through which its title would
// pass as GetCompo writes it: the title is read in place instead, and
// printLine's assert guards that no title is long enough to be cut there.
constexpr int32_t TitleScratchSize = 5000;

template <size_t SizeWithZero> constexpr TextView literalView(const wchar_t (&text)[SizeWithZero])
{
    return TextView{text, static_cast<int32_t>(SizeWithZero - 1)};
}

// A print line, kept as the pieces it is made of so that it is copied once,
// straight into the host's buffer.
struct PrintLine {
    TextView pieces[3];
    int pieceCount;
};

// Room for the five identity strings and four separators.
constexpr int IdentityLineCapacity = 5 * ShortStringCapacity + 4;

// Appends one identity string, taken as the host would (a 255-byte short
// string) and converted through the system's ANSI code page.
int appendIdentityString(wchar_t* line, int used, const IdentityString& value)
{
    uint8_t shortString[1 + ShortStringCapacity];
    copyShortString(shortString, ShortStringCapacity, value);
    const int length = shortString[0];
    if (length == 0)
        return used;
    return used + MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(shortString + 1), length, line + used,
                                      IdentityLineCapacity - used);
}

// "<file> <author> <version> <web site> <description>"
int buildIdentityLine(wchar_t* line)
{
    const IdentityString* order[] = {&IdentFileName, &IdentAuthor, &IdentVersion, &IdentWebSite, &IdentDescription};
    int used = 0;
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        if (i > 0)
            line[used++] = L' ';
        used = appendIdentityString(line, used, *order[i]);
    }
    return used;
}

// The identity line, built on first use and kept: neither the identity
// strings nor the process's ANSI code page change while the module is loaded,
// and the conversion costs several times the rest of a print-line call.
struct IdentityLine {
    wchar_t text[IdentityLineCapacity];
    int32_t length;
};
IdentityLine identityLineCache;
INIT_ONCE identityLineOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK buildIdentityLineOnce(INIT_ONCE*, void*, void**)
{
    identityLineCache.length = buildIdentityLine(identityLineCache.text);
    return TRUE;
}

TextView identityLine()
{
    // Threads that ask at once wait for the one that builds it.
    InitOnceExecuteOnce(&identityLineOnce, buildIdentityLineOnce, nullptr, nullptr);
    return TextView{identityLineCache.text, identityLineCache.length};
}

void writeLineOutputs(int64_t* firstValue, double* secondValue, TBoolean* endOfLines)
{
    std::memset(firstValue, 0, sizeof *firstValue);
    *secondValue = -1.0;
    *endOfLines = 0;
}

Failure printLine(wchar_t* destination, int32_t size, int32_t lineIndex, uint16_t language, int64_t* firstValue,
                  double* secondValue, TBoolean* endOfLines)
{
    // The title as GetCompo would copy it into a 5000-unit scratch buffer:
    // read in place instead, as no title comes near that length.
    static_assert(MaxResourceStringLength < TitleScratchSize, "a title fits the scratch buffer whole");
    const TextView title = lookUpTitle(language);

    const PrintLine lines[] = {
        {{literalView(HeaderPrefix), title, literalView(HeaderSuffix)}, 3},
    };
    const int32_t lineCount = sizeof lines / sizeof lines[0];

    if (lineIndex <= lineCount - 1) {
        if (lineIndex < 0)
            return listIndexError(lineIndex);
        const PrintLine& line = lines[lineIndex];
        if (const Failure failure = copyToTextBuffer(destination, size, line.pieces, line.pieceCount))
            return failure;
        writeLineOutputs(firstValue, secondValue, endOfLines);
    } else if (lineIndex > lineCount) {
        *endOfLines = 1;
    } else {
        // One past the list: the identity line.
        const TextView identity = identityLine();
        if (const Failure failure = copyToTextBuffer(destination, size, &identity, 1))
            return failure;
        writeLineOutputs(firstValue, secondValue, endOfLines);
    }
    return NoFailure;
}

}  // namespace

TBoolean PrintCompo(int64_t, wchar_t* destination, int32_t size, int32_t lineIndex, uint16_t language, int64_t,
                    int64_t* firstValue, double* secondValue, TBoolean* endOfLines)
{
    raiseIfFailed(printLine(destination, size, lineIndex, language, firstValue, secondValue, endOfLines));
    return 0;
}
