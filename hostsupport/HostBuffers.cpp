#include "HostBuffers.h"

#include <windows.h>

#include <new>

FencedBuffer::FencedBuffer(size_t bytes, uint8_t fill) : size_(bytes)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    const size_t dataPages = (bytes + page - 1) / page;
    reserved_ = (dataPages + 1) * page;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, reserved_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr)
        throw std::bad_alloc();
    DWORD previous;
    VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &previous);
    data_ = base_ + dataPages * page - bytes;
    std::memset(data_, fill, bytes);
}

FencedBuffer::~FencedBuffer()
{
    VirtualFree(base_, 0, MEM_RELEASE);
}
