// The host-state family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkFloatingPointControl(Check& check)
{
    check.skip("not built yet");
}

