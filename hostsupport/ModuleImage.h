// What a host can ask of a loaded module's image and of memory the plug-in
// hands it, without faulting on a bad address.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// True when `address` lies in a section of the loaded `module` that holds
// code, as its section headers say.
bool insideModuleCode(HMODULE module, uintptr_t address);

// True when every byte of [address, address + bytes) is committed and
// readable, as VirtualQuery says. Checked before any read of memory the
// plug-in points to.
bool readableMemory(const void* address, size_t bytes);

// True when [address, address + bytes) is committed read-only memory
// (PAGE_READONLY) inside the image of `module`.
bool readOnlyInModule(HMODULE module, const void* address, size_t bytes);

// The loaded module whose image holds `address`, or null; and its file name.
HMODULE moduleHolding(uintptr_t address);
std::wstring moduleFileName(HMODULE module);
