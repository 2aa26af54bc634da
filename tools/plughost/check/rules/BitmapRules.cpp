// The bitmap family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkBitmapNewEachCall(Check& check)
{
    check.skip("not built yet");
}

void checkBitmapRelease(Check& check)
{
    check.skip("not built yet");
}

void checkBitmapReleaseNull(Check& check)
{
    check.skip("not built yet");
}

void checkBitmapCycles(Check& check)
{
    check.skip("not built yet");
}

