// What a host program can count about its own process: memory committed to
// it, heap in use, GDI objects, handles and free thread-local-storage slots.
// Under Wine, GetGuiResources answers 0 for everything and PrivateUsage and
// the handle count stay 0, so each count says whether the platform gives it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>

// Bytes committed privately to the process: PrivateUsage where the platform
// fills it, else PagefileUsage (the same figure on Windows).
size_t committedBytes();

// The GDI objects of the process, or nothing when GetGuiResources is not
// really implemented (it answers 0 while this process holds a bitmap).
std::optional<DWORD> gdiObjectCount();

// The handles the process holds, or nothing when GetProcessHandleCount does
// not really count them (it answers 0, or does not move for a new handle).
std::optional<DWORD> handleCount();

// Bytes in use in every heap of the process, block by block.
size_t heapBytesInUse();

// How many TlsAlloc calls would still succeed (allocated and freed again).
int freeThreadLocalSlots();
