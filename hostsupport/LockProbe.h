// Whether the plug-in's lock is free, seen from another thread: the lock is
// a recursive critical section, so the thread that left it held can always
// take it again, and only another thread can tell.
#pragma once

#include <windows.h>

#include <string>

#include "FerolindeExports.h"
#include "HostBuffers.h"

// The exports a LockProbe calls, every one that takes the lock, as a list of
// names (for Check::require); it ends in a comma, so it goes last.
#define LOCKED_EXPORT_NAME(name) #name,
#define LOCKED_EXPORT_CALLS FEROLINDE_LOCKED_EXPORTS(LOCKED_EXPORT_NAME)

// True for an export of FEROLINDE_LOCKED_EXPORTS.
bool takesPluginLock(const char* exportName);

// "PElectro, GetCompo, ... and PrintCompo": the exports that take the lock,
// for messages.
std::string lockedExportList();

// One call into each export that takes the plug-in's lock, so that a check
// of the lock does not rest on one export's guard: SupImage with a null
// handle, PElectro with a null window, InitParCompo and MakeCompo on records
// of their own, every call that carries a language with English. No host
// can read the stored window or language back: every title request stores
// its own language first.
class LockedExportCalls {
public:
    explicit LockedExportCalls(const TFerolindeExports& exports) : exports_(exports) {}
    // False when one of the calls raised (the rest were not made).
    bool run();

    // The host memory the calls are given.
    struct Memory {
        HostArray<TCompo> components{1};
        HostArray<TParCompo> parameters{1};
    };

private:
    const TFerolindeExports& exports_;
    Memory memory_;
};

// True when another thread takes and releases the plug-in's lock within the
// timeout through each export of LockedExportCalls, and none of them raised.
bool pluginLockIsFree(const TFerolindeExports& exports, DWORD timeoutMilliseconds = 5000);

// A thread kept waiting beside the caller that, on request, takes the
// plug-in's lock once through each export of LockedExportCalls. Cheaper than
// pluginLockIsFree when the lock is checked after thousands of calls: no
// thread is created per check.
class LockProbe {
public:
    explicit LockProbe(const TFerolindeExports& exports);
    ~LockProbe();
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;

    // True when the probe thread took and released the lock within the
    // timeout and none of its calls raised. Once a probe got stuck, every
    // later check answers false.
    bool lockIsFree(DWORD timeoutMilliseconds = 5000);
    // The last check failed because a call of the probe raised, not
    // because it waited.
    bool raised() const { return raised_; }

private:
    static DWORD WINAPI run(void* self);

    LockedExportCalls calls_;
    HANDLE request_ = nullptr;
    HANDLE done_ = nullptr;
    HANDLE thread_ = nullptr;
    volatile LONG stopping_ = 0;
    volatile LONG returnedNormally_ = 1;
    bool stuck_ = false;
    bool raised_ = false;
};
