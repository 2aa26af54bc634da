/*
 * Runs the locked exports on one standing thread and times the answer. lockIsFree signals
 * request_, the thread makes its calls and signals done_; both events reset themselves, so one
 * signal releases one wait.
 */
#include "LockProbe.h"

#include <new>

LockProbe::LockProbe(const Plugin& plugin) : calls_(plugin)
{
    request_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    if (request_ == nullptr || done_ == nullptr || thread_ == nullptr)
        throw std::bad_alloc();
}

LockProbe::~LockProbe()
{
    if (stuck_) {
        TerminateThread(thread_, 1);  // waiting on a lock that is never released
    } else {
        // Set before the wake-up, because the thread reads the flag as soon as it wakes.
        InterlockedExchange(&stopping_, 1);
        SetEvent(request_);
        WaitForSingleObject(thread_, INFINITE);
    }
    CloseHandle(thread_);
    CloseHandle(done_);
    CloseHandle(request_);
}

bool LockProbe::lockIsFree(DWORD timeoutMilliseconds)
{
    if (stuck_)
        return false;
    SetEvent(request_);
    if (WaitForSingleObject(done_, timeoutMilliseconds) == WAIT_OBJECT_0)
        return true;
    // A late done_ would pass for the answer to the next request, so no more are sent.
    stuck_ = true;
    return false;
}

DWORD WINAPI LockProbe::run(void* parameter)
{
    LockProbe* self = static_cast<LockProbe*>(parameter);
    for (;;) {
        WaitForSingleObject(self->request_, INFINITE);
        if (InterlockedCompareExchange(&self->stopping_, 0, 0) != 0)
            return 0;
        self->calls_.run();
        SetEvent(self->done_);
    }
}
