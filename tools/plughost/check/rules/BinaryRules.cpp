// The binary family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void checkPe64(Check& check)
{
    check.skip("not built yet");
}

void checkExportNames(Check& check)
{
    check.skip("not built yet");
}

void checkExportOrdinals(Check& check)
{
    check.skip("not built yet");
}

void checkNoExtraExports(Check& check)
{
    check.skip("not built yet");
}

void checkImports(Check& check)
{
    check.skip("not built yet");
}

