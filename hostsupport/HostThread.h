// A host thread of its own for the programs that call the plug-in from
// several threads at once: the tests and plughost's lock rules.
#pragma once

#include <windows.h>

#include <functional>

// A thread running `body`. Going out of scope waits for it, at most 5 s, and
// then ends it: a caller that has already seen it stuck must not hang.
class HostThread {
public:
    explicit HostThread(std::function<void()> body);
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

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
