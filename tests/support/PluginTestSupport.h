// Shared helpers for tests that use Ferolinde.dll the way a host does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ferolinde.h"
#include "FerolindeExports.h"
#include "HostBuffers.h"
#include "SehCatch.h"
#include "HostProgram.h"
#include "ModuleImage.h"

// The plug-in loaded with LoadLibraryW and every export bound by name.
struct Plugin : TFerolindeExports {
    HMODULE module = nullptr;

    // Loads the Ferolinde.dll that sits beside the test program.
    // Fails the current test (and leaves module null) if it cannot.
    bool load();
    void unload();
};

// True when another thread can take the plug-in's lock within the timeout,
// through each export of LockedExportCalls. (The lock is recursive, so only
// another thread can tell.)
bool pluginLockIsFree(const Plugin& plugin, DWORD timeoutMilliseconds = 5000);

// A thread running `body`. Going out of scope waits for it, at most 5 s, and
// then ends it: a test that failed must not hang.
class TestThread {
public:
    explicit TestThread(std::function<void()> body);
    ~TestThread();
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    HANDLE handle() const { return handle_; }
    bool returnedWithin(DWORD milliseconds) const
    {
        return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0;
    }

private:
    static DWORD WINAPI run(void* self);
    std::function<void()> body_;
    HANDLE handle_;
};

// One call into each of several exports that take the plug-in's lock, so
// that a check of the lock does not rest on one export's guard: SupImage with
// a null handle and InitParCompo on records of its own (neither touches the
// language), MakeCompo, CtlValCompo and GetCompo with English. No host can
// read the stored language back: every title request stores its own first.
class LockedExportCalls {
public:
    explicit LockedExportCalls(const Plugin& plugin) : plugin_(plugin) {}
    void run();

private:
    const Plugin& plugin_;
    HostArray<TCompo> components_{1};
    HostArray<TParCompo> parameters_{1};
};

// Offset of the first byte of `buffer`, from `from` on, that no longer holds
// `fill`; -1 when there is none.
long firstChangedByte(const FencedBuffer& buffer, uint8_t fill, size_t from = 0);

// A UTF-16 string from a zero-terminated buffer.
std::wstring wideString(const wchar_t* text);
// Readable form of a UTF-16 string for failure messages (\uXXXX for non-ASCII).
std::string printable(const std::wstring& text);
