/*
 * Starts the thread while the object is still being constructed, so body_ must stay declared
 * before handle_: the new thread may call it at once.
 */
#include "HostThread.h"

#include <new>
#include <utility>

HostThread::HostThread(std::function<void()> body)
    : body_(std::move(body)), handle_(CreateThread(nullptr, 0, run, this, 0, nullptr))
{
    if (handle_ == nullptr)
        throw std::bad_alloc();
}

HostThread::~HostThread()
{
    if (!returnedWithin(5000))
        TerminateThread(handle_, 1);
    CloseHandle(handle_);
}

DWORD WINAPI HostThread::run(void* self)
{
    static_cast<HostThread*>(self)->body_();
    return 0;
}
