#include "ProcessCounters.h"

#include <psapi.h>

#include <vector>

size_t committedBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return 0;
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

std::optional<DWORD> gdiObjectCount()
{
    HBITMAP probe = CreateBitmap(1, 1, 1, 1, nullptr);
    const DWORD withProbe = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    DeleteObject(probe);
    if (probe == nullptr || withProbe == 0)
        return std::nullopt;
    return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
}

std::optional<DWORD> handleCount()
{
    DWORD withProbe = 0, withoutProbe = 0;
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const bool counted = GetProcessHandleCount(GetCurrentProcess(), &withProbe) && withProbe != 0 && probe != nullptr;
    CloseHandle(probe);
    if (!counted || !GetProcessHandleCount(GetCurrentProcess(), &withoutProbe))
        return std::nullopt;
    // Closing the probe must show.
    if (withoutProbe + 1 != withProbe)
        return std::nullopt;
    return withoutProbe;
}

size_t heapBytesInUse()
{
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    size_t total = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return total;
}

int freeThreadLocalSlots()
{
    std::vector<DWORD> slots;
    for (;;) {
        const DWORD slot = TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES)
            break;
        slots.push_back(slot);
    }
    for (DWORD slot : slots)
        TlsFree(slot);
    return static_cast<int>(slots.size());
}
