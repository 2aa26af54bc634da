// The text family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkPrintEnd(Check& check)
{
    check.skip("not built yet");
}

void checkIdentityAscii(Check& check)
{
    check.skip("not built yet");
}

