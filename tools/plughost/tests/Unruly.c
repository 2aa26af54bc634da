// A plug-in with every export at its ordinal that the plain report must
// survive. GetCompo with size 0 raises an error whose parts cannot be read:
// in language 7 its class pointer leads nowhere; in any other, its class has
// no name and its message lies in no memory. GetCompo in language 65535
// never returns. Its detach writes "detached" to standard error, so a test
// can tell whether the host unloaded it (or ended with ExitProcess).
#include "StubPlugin.h"

#define Z returnZero
static const TPluginErrorClass NamelessClass = {
    &NamelessClass.virtualMethods, {0}, NULL, 64, 0, NULL, {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
    {Z, Z, Z, Z, Z, Z, Z, Z}};
#undef Z

static TPluginError Error;

void GetCompo(wchar_t* destination, int32_t size, uint16_t language, uint16_t unused)
{
    (void)unused;
    if (language == 65535)
        for (volatile int spinning = 1; spinning;) {
        }
    if (size > 0) {
        destination[0] = 0;
        return;
    }
    Error.classPointer = language == 7 ? (const void*)0x20 : (const void*)&NamelessClass.virtualMethods;
    Error.message = (const wchar_t*)0x10;
    Error.kind = PluginErrorRangeCheck;
    const ULONG_PTR arguments[FEROLINDE_ERROR_ARGUMENTS] = {(ULONG_PTR)&GetCompo, (ULONG_PTR)&Error};
    RaiseException(FEROLINDE_ERROR_CODE, EXCEPTION_NONCONTINUABLE, FEROLINDE_ERROR_ARGUMENTS, arguments);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved)
{
    (void)instance, (void)reserved;
    if (reason == DLL_PROCESS_DETACH) {
        DWORD written;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "detached\n", 9, &written, NULL);
    }
    return TRUE;
}
