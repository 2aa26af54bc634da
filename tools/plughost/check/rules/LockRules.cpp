// The lock family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkLockFreeAfterFailure(Check& check)
{
    check.skip("not built yet");
}

void checkLockedExportsWait(Check& check)
{
    check.skip("not built yet");
}

void checkUnlockedExportsNeverWait(Check& check)
{
    check.skip("not built yet");
}

void checkThreadsLanguages(Check& check)
{
    check.skip("not built yet");
}

