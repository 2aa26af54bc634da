// A DLL with every export name of the plug-in interface, each a distinct stub,
// two of them at each other's ordinal (WrongOrdinals.def): a host binding by
// ordinal would call the wrong one, so plughost must turn it away.
#define STUB(name, value) \
    int name(void) { return value; }

STUB(SupImage, 4)
STUB(PElectro, 5)
STUB(InitParCompo, 6)
STUB(PrintCompo, 7)
STUB(GetTypOp, 8)
STUB(InitFlag, 9)
STUB(MemDonDll, 10)
STUB(ImagCompo, 11)
STUB(CalCompo, 12)
STUB(CtlValCompo, 13)
STUB(ChangeCompo, 14)
STUB(MakeCompo, 15)
STUB(DonneCompo, 16)
STUB(PointCompo, 17)
STUB(GetCompo, 18)
STUB(RInCompo, 19)
STUB(Identity, 20)
