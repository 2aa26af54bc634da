/*
 * Reads how much of several resources the process holds or could still get, for comparing one
 * reading with a later one. The GDI and handle counts first create a probe object to see whether
 * the system's counter works at all, and give no value when nothing usable is found. The GDI
 * fallback and the thread-local slot count use up what is left and then give it back, so other
 * threads may be refused these resources meanwhile.
 */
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

namespace {

// Far beyond any platform's limit on one process's GDI objects (Windows:
// 10,000 by default, at most 65,536; Wine 8: 65,536 handles in all).
constexpr size_t MostCreatable = size_t(1) << 18;

std::optional<DWORD> creatableGdiObjects()
{
    std::vector<HBITMAP> made;
    made.reserve(size_t(1) << 16);
    while (made.size() < MostCreatable) {
        HBITMAP bitmap = CreateBitmap(1, 1, 1, 1, nullptr);
        if (bitmap == nullptr)
            break;
        made.push_back(bitmap);
    }
    // Only a refused creation measures a limit. Reaching 262,144 bitmaps means that none was met,
    // so the number would say nothing.
    const bool limited = made.size() < MostCreatable;
    for (HBITMAP bitmap : made)
        DeleteObject(bitmap);
    if (!limited || made.empty())
        return std::nullopt;
    return static_cast<DWORD>(made.size());
}

}  // namespace

std::optional<GdiObjectCount> gdiObjectCount()
{
    // With the probe alive a working counter answers at least 1, so 0 means that it does not
    // count, not that there are no objects.
    HBITMAP probe = CreateBitmap(1, 1, 1, 1, nullptr);
    const DWORD withProbe = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    DeleteObject(probe);
    if (probe == nullptr)
        return std::nullopt;
    // Counted again after the deletion, so the probe is not in the result.
    if (withProbe != 0)
        return GdiObjectCount{GdiObjectCount::Means::GuiResources, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)};
    const std::optional<DWORD> creatable = creatableGdiObjects();
    if (!creatable)
        return std::nullopt;
    return GdiObjectCount{GdiObjectCount::Means::Creatable, *creatable};
}

long long GdiObjectCount::heldBeyond(const GdiObjectCount& before) const
{
    const long long grown = static_cast<long long>(value) - static_cast<long long>(before.value);
    // The creatable count falls as more objects are held: 10,000 before and 9,997 now gives a
    // growth of -3, hence 3 held.
    return means == Means::GuiResources ? grown : -grown;
}

const char* GdiObjectCount::meansName() const
{
    return means == Means::GuiResources ? "GetGuiResources(GR_GDIOBJECTS)"
                                        : "1 x 1 bitmaps still creatable (GetGuiResources answers 0)";
}

std::string GdiObjectCount::since(const GdiObjectCount& before) const
{
    return std::string(meansName()) + ": " + std::to_string(before.value) + " -> " + std::to_string(value);
}

std::optional<DWORD> handleCount()
{
    DWORD withProbe = 0, withoutProbe = 0;
    // Open during the first reading and closed before the second: 101 and then 100 shows a working
    // counter, and 100 is returned.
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
    // The 16 spare places allow for heaps created between the two calls; the resize then cuts the
    // list to the number reported.
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    size_t total = 0;
    for (HANDLE heap : heaps) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked is left out of the total.
        if (!HeapLock(heap))
            continue;
        // HeapWalk starts at the first entry when lpData is null, so the entry must be zeroed for
        // each heap.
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
    // The slots are remembered because all of them stay taken until TlsAlloc fails, and each must
    // then be freed. A lower count later means that slots were kept in between.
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
