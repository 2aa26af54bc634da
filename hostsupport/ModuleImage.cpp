#include "ModuleImage.h"

#include "SehCatch.h"

bool insideModuleCode(HMODULE module, uintptr_t address)
{
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    if (base == nullptr)
        return false;
    // A module handle is the address of its mapped image, which begins with the DOS header;
    // e_lfanew is the offset from there to the NT headers.
    const auto* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(base) + section->VirtualAddress;
        const bool holdsCode = (section->Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE)) != 0;
        // The end is exclusive: a section at offset 0x1000 with size 0x200 holds 0x11FF but not
        // 0x1200.
        if (holdsCode && address >= start && address < start + section->Misc.VirtualSize)
            return true;
    }
    return false;
}

namespace {

// Walks the regions that cover the range; `accept` judges each.
template <typename Accept> bool everyRegion(const void* address, size_t bytes, Accept accept)
{
    if (address == nullptr)
        return false;
    auto at = reinterpret_cast<uintptr_t>(address);
    if (bytes == 0)
        bytes = 1;
    if (at + bytes < at)
        return false;
    const uintptr_t end = at + bytes;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) != sizeof region)
            return false;
        if (region.State != MEM_COMMIT || !accept(region))
            return false;
        at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

}  // namespace

bool readableMemory(const void* address, size_t bytes)
{
    return memoryIsReadable(address, bytes) != 0;
}

bool readOnlyInModule(HMODULE module, const void* address, size_t bytes)
{
    return everyRegion(address, bytes, [module](const MEMORY_BASIC_INFORMATION& region) {
        // The protection must match exactly, so executable or writable pages of the image are
        // refused too.
        return region.AllocationBase == module && region.Protect == PAGE_READONLY;
    });
}

HMODULE moduleHolding(uintptr_t address)
{
    HMODULE module = nullptr;
    // The reference count is left alone: the caller has nothing to free, and the handle does not
    // keep the module loaded.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const wchar_t*>(address), &module))
        return nullptr;
    return module;
}

std::wstring moduleFileName(HMODULE module)
{
    if (module == nullptr)
        return L"";
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 4);
    const std::wstring full(path, length);
    // With no separator, find_last_of gives npos, and npos + 1 is 0, so the whole text is kept.
    return full.substr(full.find_last_of(L"\\/") + 1);
}
