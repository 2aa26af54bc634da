// What a test can count about its own process: memory committed to it, GDI
// objects and free thread-local-storage slots. Under Wine, GetGuiResources
// answers 0 for everything and PrivateUsage stays 0, so each count says
// whether the platform gives it.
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

// Bytes in use in every heap of the process, block by block.
size_t heapBytesInUse();

// How many TlsAlloc calls would still succeed (allocated and freed again).
int freeThreadLocalSlots();
