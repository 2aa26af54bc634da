// What the stub plug-ins whose one real export is GetCompo share: the other
// sixteen exports, each answering 0, and a method slot for their error
// classes that does nothing. Included once, by the stub's one source.
#pragma once

#include <windows.h>

#include "PluginError.h"

static intptr_t returnZero(TPluginError* self, intptr_t flag)
{
    (void)self, (void)flag;
    return 0;
}

#define STUB(name) \
    int name(void) { return 0; }

STUB(SupImage)
STUB(PElectro)
STUB(InitParCompo)
STUB(PrintCompo)
STUB(GetTypOp)
STUB(InitFlag)
STUB(MemDonDll)
STUB(ImagCompo)
STUB(CalCompo)
STUB(CtlValCompo)
STUB(ChangeCompo)
STUB(MakeCompo)
STUB(DonneCompo)
STUB(PointCompo)
STUB(RInCompo)
STUB(Identity)

#undef STUB
