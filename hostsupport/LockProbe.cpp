#include "LockProbe.h"

#include <cstring>
#include <new>

#include "Languages.h"
#include "SehCatch.h"

namespace {

// Built from the same macro list that LockedExportCalls::run expands, so the names and the calls
// cannot drift apart.
const char* const LockedExportNames[] = {LOCKED_EXPORT_CALLS};

constexpr int32_t TextUnits = 64;

// The probe's arguments for each export that takes the lock, picked by its
// type: a locked export without one here does not compile.
using Memory = LockedExportCalls::Memory;
void callLocked(TPElectroFunction* pElectro, Memory&)
{
    pElectro(nullptr, 0, English, 0);
}
void callLocked(TGetCompoFunction* getCompo, Memory&)
{
    wchar_t title[TextUnits];
    getCompo(title, TextUnits, English, 0);
}
void callLocked(TMakeCompoFunction* makeCompo, Memory& memory)
{
    makeCompo(0, 0, &memory.components.variable, 0, 0, 0, English);
}
void callLocked(TChangeCompoFunction* changeCompo, Memory&)
{
    changeCompo(0, 0, 0, 0, 0, 0, English);
}
void callLocked(TCtlValCompoFunction* ctlValCompo, Memory&)
{
    ctlValCompo(0, 0, 0, English);
}
void callLocked(TInitParCompoFunction* initParCompo, Memory& memory)
{
    uint16_t counter = 0;
    const uint16_t parameterIndex = 0;
    initParCompo(0, 0, &parameterIndex, &memory.components.variable, &memory.parameters.variable, 0, &counter, 0, 0,
                 nullptr);
}
void callLocked(TSupImageFunction* supImage, Memory&)
{
    HBITMAP none = nullptr;
    supImage(&none);
}
void callLocked(TPrintCompoFunction* printCompo, Memory&)
{
    wchar_t line[TextUnits];
    int64_t first;
    double second;
    TBoolean end;
    printCompo(0, line, TextUnits, 0, English, 0, &first, &second, &end);
}

}  // namespace

bool takesPluginLock(const char* exportName)
{
    for (const char* name : LockedExportNames)
        if (std::strcmp(name, exportName) == 0)
            return true;
    return false;
}

std::string lockedExportList()
{
    std::string list;
    const size_t count = sizeof LockedExportNames / sizeof LockedExportNames[0];
    // The separator goes before each name but the first: three names give "A, B and C", two give
    // "A and B".
    for (size_t i = 0; i < count; ++i)
        list += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + std::string(LockedExportNames[i]);
    return list;
}

bool LockedExportCalls::run()
{
    const CaughtException caught = catchingSeh([this] {
#define CALL_LOCKED_EXPORT(name) callLocked(exports_.name, memory_);
        FEROLINDE_LOCKED_EXPORTS(CALL_LOCKED_EXPORT)
#undef CALL_LOCKED_EXPORT
    });
    return !caught.raised;
}

namespace {

// Shared with the thread by address while it lives on the stack of pluginLockIsFree. The flag
// starts false, so a round that never completes does not count as normal.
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
    // The flag is read only if the thread has ended, when nothing writes to it any more.
    return finished && once.returnedNormally;
}

LockProbe::LockProbe(const TFerolindeExports& exports) : calls_(exports)
{
    // Both events reset themselves when a wait succeeds, so one request starts one round and one
    // answer ends one wait.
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
        // The flag must be set before the event. A thread woken first could miss it, run another
        // round and wait for a request again, and the wait below would not end.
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
    // A timeout is final: the old round may still set done_ later, and a new check would take that
    // for its own answer.
    if (stuck_)
        return false;
    SetEvent(request_);
    if (WaitForSingleObject(done_, timeoutMilliseconds) != WAIT_OBJECT_0) {
        stuck_ = true;
        return false;
    }
    // Exchanging 0 for 0 changes nothing: this is an interlocked read of the result.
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
        // Stored before done_ is set, so the woken caller reads this round's result and not the
        // last one's.
        InterlockedExchange(&self->returnedNormally_, self->calls_.run() ? 1 : 0);
        SetEvent(self->done_);
    }
}
