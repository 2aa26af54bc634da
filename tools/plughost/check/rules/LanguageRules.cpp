// The language family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkTitleFollowsCall(Check& check)
{
    check.skip("not built yet");
}

void checkNonPrimaryLanguage(Check& check)
{
    check.skip("not built yet");
}

