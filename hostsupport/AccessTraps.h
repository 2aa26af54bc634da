// Stopping a thread inside the plug-in at its first touch of host memory, to
// look at the plug-in from other threads while it stands there: whether it
// holds its lock, what a reference count reads.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HostBuffers.h"

size_t pageSize();

// Committed pages of their own, so that they can be protected alone.
class Pages {
public:
    Pages(size_t bytes, uint8_t fill);
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    uint8_t* data() const { return base_; }

private:
    size_t size_;
    uint8_t* base_;
};

// A host array whose element 0 starts a page: its elements can be protected
// while its header, on the page before, stays readable.
template <typename Element> class PageAlignedHostArray {
public:
    PageAlignedHostArray(size_t count, uint8_t fill) : count_(count), pages_(pageSize() + count * sizeof(Element), fill)
    {
        *reinterpret_cast<THostArrayHeader*>(pages_.data() + pageSize() - sizeof(THostArrayHeader)) =
            makeHostArrayHeader(static_cast<int64_t>(count), 1, fill);
        variable = reinterpret_cast<Element*>(pages_.data() + pageSize());
    }
    Element* variable;
    std::vector<uint8_t> elementBytes() const
    {
        const auto* first = reinterpret_cast<const uint8_t*>(variable);
        return std::vector<uint8_t>(first, first + count_ * sizeof(Element));
    }

private:
    size_t count_;
    Pages pages_;
};

// Stops a thread at its first touch of each of a few host ranges: their pages
// are made PAGE_NOACCESS, and a vectored handler, ahead of every other, holds
// the faulting thread until the caller lets it go on; then the pages are
// opened and the access is made again. One set of traps at a time in a
// process; each trap is for one thread.
class AccessTraps {
public:
    AccessTraps();
    ~AccessTraps();
    AccessTraps(const AccessTraps&) = delete;
    AccessTraps& operator=(const AccessTraps&) = delete;

    // Call before the thread runs; each range must own its pages. False when
    // the pages could not be protected.
    bool add(const char* name, const void* begin, size_t bytes);

    // The name of the trap a thread stands at, or null once one of `threads`
    // has ended or nothing happened within the timeout.
    const char* waitForStop(HANDLE thread, DWORD timeoutMilliseconds) const;
    const char* waitForStop(const std::vector<HANDLE>& threads, DWORD timeoutMilliseconds) const;
    // Whether a thread has touched the trap of this name.
    bool touched(const char* name) const;
    // Lets the thread that stopped last go on.
    void resume() const { SetEvent(resume_); }
    // Lets every stopped thread go on; every later touch goes straight on.
    void releaseAll();

private:
    struct Trap {
        const char* name;
        uint8_t* begin;
        size_t bytes;
        volatile LONG hit;
    };

    static void open(Trap& trap);
    static LONG CALLBACK onFault(EXCEPTION_POINTERS* pointers);

    static AccessTraps* volatile active_;
    std::vector<Trap> traps_;
    HANDLE stopped_;
    HANDLE resume_;
    HANDLE released_;  // manual reset: wakes every stopped thread at once
    const char* volatile stoppedAt_ = nullptr;
    volatile LONG releasing_ = 0;
    PVOID handler_ = nullptr;
};
