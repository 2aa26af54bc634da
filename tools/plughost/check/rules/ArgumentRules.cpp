// The arguments family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkUpperBits(Check& check)
{
    check.skip("not built yet");
}

void checkBooleanArguments(Check& check)
{
    check.skip("not built yet");
}

void checkResultWidths(Check& check)
{
    check.skip("not built yet");
}

