// Whether the plug-in's lock is free, seen from another thread: the lock is
// a recursive critical section, so the thread that left it held can always
// take it again, and only another thread can tell.
#pragma once

#include <windows.h>

#include "FerolindeExports.h"
#include "HostBuffers.h"

// One call into each of several exports that take the plug-in's lock, so
// that a check of the lock does not rest on one export's guard: SupImage with
// a null handle and InitParCompo on records of its own (neither touches the
// language), MakeCompo, CtlValCompo and GetCompo with English. No host can
// read the stored language back: every title request stores its own first.
class LockedExportCalls {
public:
    explicit LockedExportCalls(const TFerolindeExports& exports) : exports_(exports) {}
    // False when one of the calls raised (the rest were not made).
    bool run();

private:
    const TFerolindeExports& exports_;
    HostArray<TCompo> components_{1};
    HostArray<TParCompo> parameters_{1};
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
