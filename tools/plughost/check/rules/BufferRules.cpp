// The buffers family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkTextBufferSizes(Check& check)
{
    check.skip("not built yet");
}

void checkTextSizeBelowOne(Check& check)
{
    check.skip("not built yet");
}

void checkShortStrings(Check& check)
{
    check.skip("not built yet");
}

