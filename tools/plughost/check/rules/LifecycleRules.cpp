// The lifecycle family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkLoadCycles(Check& check)
{
    check.skip("not built yet");
}

void checkHandleCount(Check& check)
{
    check.skip("not built yet");
}

void checkThreadAttach(Check& check)
{
    check.skip("not built yet");
}

void checkFirstCall(Check& check)
{
    check.skip("not built yet");
}

