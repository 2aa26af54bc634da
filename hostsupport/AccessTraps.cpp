/*
 * Holds a thread at its first access to a protected range and reports the stop to another thread.
 * The faulting thread runs onFault, which stores the trap's name, signals stopped_ and waits there
 * on resume_ or released_, while waitForStop on the caller's side picks the name up. The handler
 * finds the object through the static active_.
 */
#include "AccessTraps.h"

#include <cstring>
#include <new>

size_t pageSize()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

// Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192. size_ is declared before
// base_, so it is ready when VirtualAlloc uses it.
Pages::Pages(size_t bytes, uint8_t fill)
    : size_((bytes + pageSize() - 1) / pageSize() * pageSize()),
      base_(static_cast<uint8_t*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)))
{
    if (base_ == nullptr)
        throw std::bad_alloc();
    std::memset(base_, fill, size_);
}

Pages::~Pages()
{
    VirtualFree(base_, 0, MEM_RELEASE);
}

AccessTraps* volatile AccessTraps::active_ = nullptr;

AccessTraps::AccessTraps()
    : stopped_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      resume_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      released_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (stopped_ == nullptr || resume_ == nullptr || released_ == nullptr)
        throw std::bad_alloc();
    active_ = this;
    handler_ = AddVectoredExceptionHandler(1, onFault);
}

AccessTraps::~AccessTraps()
{
    // Wakes held threads while the events they wait on are still open.
    releaseAll();
    RemoveVectoredExceptionHandler(handler_);
    active_ = nullptr;
    for (Trap& trap : traps_)
        open(trap);
    CloseHandle(released_);
    CloseHandle(resume_);
    CloseHandle(stopped_);
}

bool AccessTraps::add(const char* name, const void* begin, size_t bytes)
{
    // Widens the range to page bounds: with 4096-byte pages, 100 bytes at 0x12010 give 0x12000 to
    // 0x13000.
    const auto first = reinterpret_cast<uintptr_t>(begin) / pageSize() * pageSize();
    const auto end = (reinterpret_cast<uintptr_t>(begin) + bytes + pageSize() - 1) / pageSize() * pageSize();
    traps_.push_back(Trap{name, reinterpret_cast<uint8_t*>(first), end - first, 0});
    DWORD previous;
    return VirtualProtect(traps_.back().begin, traps_.back().bytes, PAGE_NOACCESS, &previous) != 0;
}

const char* AccessTraps::waitForStop(HANDLE thread, DWORD timeoutMilliseconds) const
{
    return waitForStop(std::vector<HANDLE>{thread}, timeoutMilliseconds);
}

const char* AccessTraps::waitForStop(const std::vector<HANDLE>& threads, DWORD timeoutMilliseconds) const
{
    std::vector<HANDLE> handles{stopped_};
    handles.insert(handles.end(), threads.begin(), threads.end());
    // stopped_ is at index 0 and the lowest signalled index wins, so a stop is reported even if a
    // thread has ended too.
    if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMilliseconds) !=
        WAIT_OBJECT_0)
        return nullptr;
    return stoppedAt_;
}

bool AccessTraps::touched(const char* name) const
{
    for (const Trap& trap : traps_)
        if (std::strcmp(trap.name, name) == 0 && trap.hit != 0)
            return true;
    return false;
}

void AccessTraps::releaseAll()
{
    // Set before the event, so a thread that faults later skips the wait.
    InterlockedExchange(&releasing_, 1);
    SetEvent(released_);
}

void AccessTraps::open(Trap& trap)
{
    DWORD previous;
    VirtualProtect(trap.begin, trap.bytes, PAGE_READWRITE, &previous);
}

LONG CALLBACK AccessTraps::onFault(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    AccessTraps* self = active_;
    if (self == nullptr || record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto* address = reinterpret_cast<const uint8_t*>(record.ExceptionInformation[1]);
    for (Trap& trap : self->traps_) {
        // The exchange lets only the first fault on a trap take it.
        if (address < trap.begin || address >= trap.begin + trap.bytes || InterlockedExchange(&trap.hit, 1) != 0)
            continue;
        if (InterlockedCompareExchange(&self->releasing_, 0, 0) == 0) {
            // Stored before the signal, so the woken caller reads this stop's name.
            self->stoppedAt_ = trap.name;
            SetEvent(self->stopped_);
            const HANDLE goOn[] = {self->resume_, self->released_};
            WaitForMultipleObjects(2, goOn, FALSE, 10000);  // bounded: a caller that failed must not hang
        }
        // Must come before the return, which runs the faulting instruction again.
        open(trap);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
