#include "HostBuffers.h"

#include <windows.h>

#include <new>
#include <stdexcept>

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

HostRegion::HostRegion(size_t capacity) : memory_(capacity + FrontCanaryBytes) {}

uint8_t* HostRegion::place(size_t bytes, size_t tail, uint8_t poison)
{
    const size_t window = FrontCanaryBytes + bytes + tail;
    if (window > memory_.size())
        throw std::length_error("host object larger than its region");
    uint8_t* start = memory_.data() + memory_.size() - window;
    std::memset(start, poison, window);
    image_.assign(window, poison);
    object_ = start + FrontCanaryBytes;
    bytes_ = bytes;
    return object_;
}

void HostRegion::preset(size_t offset, const void* data, size_t count)
{
    std::memcpy(object_ + offset, data, count);
    std::memcpy(expected() + offset, data, count);
}

void HostRegion::accept(size_t offset, size_t count)
{
    std::memcpy(expected() + offset, object_ + offset, count);
}

bool HostRegion::firstDifference(long& offset) const
{
    const uint8_t* start = object_ - FrontCanaryBytes;
    for (size_t i = 0; i < image_.size(); ++i) {
        if (start[i] != image_[i]) {
            offset = static_cast<long>(i) - static_cast<long>(FrontCanaryBytes);
            return true;
        }
    }
    return false;
}
