// What a host program can count about its own process: memory committed to
// it, heap in use, GDI objects, handles and free thread-local-storage slots.
// Under Wine, GetGuiResources answers 0 for everything and PrivateUsage and
// the handle count stay 0, so each count says whether the platform gives it
// or how else it was taken.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

// Bytes committed privately to the process: PrivateUsage where the platform
// fills it, else PagefileUsage (the same figure on Windows; under Wine 8 it
// counts only the pages written to).
size_t committedBytes();

// A count of the process's GDI objects, by the means the platform allows:
// GetGuiResources where it counts them; where it answers 0 (Wine), the
// objects the process can still create, 1 x 1 bitmaps made until creation
// fails and deleted again. Under Wine 8 that is exact and the same on every
// count, about 65,000 in some 20 ms, and each object held is one fewer.
struct GdiObjectCount {
    enum class Means { GuiResources, Creatable } means;
    DWORD value;  // objects held (GuiResources) or objects still creatable (Creatable)

    // How many more objects the process holds now than at `before`, a count
    // by the same means.
    long long heldBeyond(const GdiObjectCount& before) const;
    // How it was counted: "GetGuiResources(GR_GDIOBJECTS)", or "1 x 1 bitmaps
    // still creatable (GetGuiResources answers 0)".
    const char* meansName() const;
    // "<means>: 65466 -> 65402", for a verdict.
    std::string since(const GdiObjectCount& before) const;
};

// Nothing when neither means counts: GetGuiResources answers 0 and creation
// does not fail within a bound.
std::optional<GdiObjectCount> gdiObjectCount();

// The handles the process holds, or nothing when GetProcessHandleCount does
// not really count them (it answers 0, or does not move for a new handle).
std::optional<DWORD> handleCount();

// Bytes in use in every heap of the process, block by block.
size_t heapBytesInUse();

// How many TlsAlloc calls would still succeed (allocated and freed again).
int freeThreadLocalSlots();
