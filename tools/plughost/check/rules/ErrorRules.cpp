// The errors family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkErrorException(Check& check)
{
    check.skip("not built yet");
}

void checkErrorObject(Check& check)
{
    check.skip("not built yet");
}

void checkErrorKind(Check& check)
{
    check.skip("not built yet");
}

void checkErrorMessages(Check& check)
{
    check.skip("not built yet");
}

