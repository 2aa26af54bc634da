// Ferolinde.dll: module state, load and unload, host registration and the
// exports that answer with fixed values. The export table is Ferolinde.def.
#include "Ferolinde.h"

#include "ErrorObjects.h"
#include "ModuleState.h"
#include "StackGuard.h"

CRITICAL_SECTION ModuleLock;
uint16_t CurrentLanguage = 0;
HINSTANCE ModuleInstance = nullptr;
HWND HostWindow = nullptr;

void moduleNotify(HINSTANCE instance, DWORD reason)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        ModuleInstance = instance;
        InitializeCriticalSection(&ModuleLock);
        errorObjectsAttach();
        break;
    case DLL_PROCESS_DETACH:
        errorObjectsDetach();
        DeleteCriticalSection(&ModuleLock);
        break;
    case DLL_THREAD_DETACH:
        // Lock and language are untouched; only the ending thread's error
        // object, if it raised one, goes back for reuse.
        errorObjectsThreadDetach();
        break;
    default:  // thread attach: nothing to do
        break;
    }
}

extern "C" FEROLINDE_NO_STACK_PROTECTOR BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        seedStackGuard(instance);
    moduleNotify(instance, reason);
    return TRUE;
}

void PElectro(HWND hostWindow, int64_t, uint16_t language, int64_t)
{
    ModuleLockGuard lock;
    HostWindow = hostWindow;
    storeLanguage(language);
}

uint16_t GetTypOp(void)
{
    return 4;
}

int32_t RInCompo(int64_t, int64_t, int64_t, int64_t)
{
    return 1;
}

int32_t MemDonDll(void)
{
    return 0;
}

TBoolean CalCompo(uint16_t, int64_t, int64_t, uint16_t)
{
    return 1;
}

TBoolean ChangeCompo(int64_t, uint16_t, uint16_t, int64_t, int64_t, int64_t, uint16_t language)
{
    ModuleLockGuard lock;
    storeLanguage(language);
    return 0;
}

void CtlValCompo(int64_t, int32_t, int32_t, uint16_t language)
{
    ModuleLockGuard lock;
    storeLanguage(language);
}
