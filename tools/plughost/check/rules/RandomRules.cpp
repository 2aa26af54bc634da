// The random family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkRandomCalls(Check& check)
{
    check.skip("not built yet");
}

