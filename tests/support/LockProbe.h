// A thread kept waiting beside the test that, on request, takes the plug-in's
// lock once through each of several exports (LockedExportCalls). Cheaper than
// pluginLockIsFree when the lock is checked after thousands of calls: no
// thread is created per check.
#pragma once

#include <windows.h>

#include "PluginTestSupport.h"

class LockProbe {
public:
    explicit LockProbe(const Plugin& plugin);
    ~LockProbe();
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;

    // True when the probe thread took and released the lock within the
    // timeout. Once a probe got stuck, every later check answers false.
    bool lockIsFree(DWORD timeoutMilliseconds = 5000);

private:
    static DWORD WINAPI run(void* self);

    LockedExportCalls calls_;
    HANDLE request_ = nullptr;
    HANDLE done_ = nullptr;
    HANDLE thread_ = nullptr;
    volatile LONG stopping_ = 0;
    bool stuck_ = false;
};
