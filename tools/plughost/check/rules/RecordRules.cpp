// The records family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkRecordsInside(Check& check)
{
    check.skip("not built yet");
}

void checkBadIndex(Check& check)
{
    check.skip("not built yet");
}

void checkWritesBeforeFailure(Check& check)
{
    check.skip("not built yet");
}

void checkCounterAndReferences(Check& check)
{
    check.skip("not built yet");
}

