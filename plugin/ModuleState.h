// Module-wide state: the plug-in's one lock and the host's current language.
#pragma once

#include <stdint.h>
#include <windows.h>

// Serialises every write of CurrentLanguage, every title lookup, the record
// writes of MakeCompo and InitParCompo, and bitmap deletion. The only lock.
extern CRITICAL_SECTION ModuleLock;

// The language of the last call that carried one (0 until then). Read and
// written only while ModuleLock is held.
extern uint16_t CurrentLanguage;

// This module, for its own resources (titles, symbol bitmap).
extern HINSTANCE ModuleInstance;

// The host's main window as registered by PElectro; no window of ours uses it.
extern HWND HostWindow;

class ModuleLockGuard {
public:
    ModuleLockGuard() { EnterCriticalSection(&ModuleLock); }
    ~ModuleLockGuard() { LeaveCriticalSection(&ModuleLock); }
    ModuleLockGuard(const ModuleLockGuard&) = delete;
    ModuleLockGuard& operator=(const ModuleLockGuard&) = delete;
};

// The language store rule: the caller holds ModuleLock. Stored unchanged; an
// unsupported value is replaced at the next title lookup.
inline void storeLanguage(uint16_t language)
{
    CurrentLanguage = language;
}

// The module's notification handler (process/thread attach and detach).
void moduleNotify(HINSTANCE instance, DWORD reason);
