// The expect family. (Being built: every rule skips until it is written.)
#include "Check.h"
#include "Rules.h"

void expectTitles(Check& check)
{
    check.skip("not built yet");
}

void expectIdentity(Check& check)
{
    check.skip("not built yet");
}

void expectPrintLines(Check& check)
{
    check.skip("not built yet");
}

void expectRecords(Check& check)
{
    check.skip("not built yet");
}

void expectBitmap(Check& check)
{
    check.skip("not built yet");
}

void expectFixedAnswers(Check& check)
{
    check.skip("not built yet");
}

void expectVersionBlock(Check& check)
{
    check.skip("not built yet");
}

