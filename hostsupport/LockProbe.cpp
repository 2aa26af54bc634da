#include "LockProbe.h"

#include <new>

#include "SehCatch.h"

bool LockedExportCalls::run()
{
    const CaughtException caught = catchingSeh([this] {
        HBITMAP none = nullptr;
        exports_.SupImage(&none);
        uint16_t counter = 0;
        const uint16_t parameterIndex = 0;
        exports_.InitParCompo(0, 0, &parameterIndex, &components_.variable, &parameters_.variable, 0, &counter, 0,
                              0, nullptr);
        exports_.MakeCompo(0, 0, &components_.variable, 0, 0, 0, 9);
        exports_.CtlValCompo(0, 0, 0, 9);
        wchar_t title[64];
        exports_.GetCompo(title, 64, 9, 0);
    });
    return !caught.raised;
}

namespace {

struct OnceThrough {
    explicit OnceThrough(const TFerolindeExports& exports) : calls(exports) {}
    LockedExportCalls calls;
    bool returnedNormally = false;
};

DWORD WINAPI takeLockOnce(void* parameter)
{
    auto* once = static_cast<OnceThrough*>(parameter);
    once->returnedNormally = once->calls.run();
    return 0;
}

}  // namespace

bool pluginLockIsFree(const TFerolindeExports& exports, DWORD timeoutMilliseconds)
{
    OnceThrough once(exports);
    HANDLE thread = CreateThread(nullptr, 0, takeLockOnce, &once, 0, nullptr);
    if (thread == nullptr)
        return false;
    const bool finished = WaitForSingleObject(thread, timeoutMilliseconds) == WAIT_OBJECT_0;
    if (!finished)
        TerminateThread(thread, 1);  // stuck on the lock: the caller has its answer
    CloseHandle(thread);
    return finished && once.returnedNormally;
}

LockProbe::LockProbe(const TFerolindeExports& exports) : calls_(exports)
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
    if (WaitForSingleObject(done_, timeoutMilliseconds) != WAIT_OBJECT_0) {
        stuck_ = true;
        return false;
    }
    raised_ = InterlockedCompareExchange(&returnedNormally_, 0, 0) == 0;
    return !raised_;
}

DWORD WINAPI LockProbe::run(void* parameter)
{
    LockProbe* self = static_cast<LockProbe*>(parameter);
    for (;;) {
        WaitForSingleObject(self->request_, INFINITE);
        if (InterlockedCompareExchange(&self->stopping_, 0, 0) != 0)
            return 0;
        InterlockedExchange(&self->returnedNormally_, self->calls_.run() ? 1 : 0);
        SetEvent(self->done_);
    }
}
