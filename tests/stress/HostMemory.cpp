/*
 * Lays out a host object between canaries at the end of a fenced stretch and compares the whole
 * window with an expected image. place must come first, since preset and firstDifference work on
 * the window it sets up, and each new place discards the previous object and image.
 */
#include "HostMemory.h"

#include <cstring>
#include <stdexcept>

HostRegion::HostRegion(size_t capacity) : memory_(capacity + FrontCanaryBytes) {}

uint8_t* HostRegion::place(size_t bytes, size_t tail, uint8_t poison)
{
    const size_t window = FrontCanaryBytes + bytes + tail;
    if (window > memory_.size())
        throw std::length_error("host object larger than its region");
    // The window is counted back from the end: in 116 bytes, an object of 20 with a tail of 4
    // needs 40 and starts at 76, its object at 92.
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

bool HostRegion::firstDifference(long& offset) const
{
    const uint8_t* start = object_ - FrontCanaryBytes;
    for (size_t i = 0; i < image_.size(); ++i) {
        if (start[i] != image_[i]) {
            // Negative for a front canary: index 15 gives -1, the byte just before the object.
            offset = static_cast<long>(i) - static_cast<long>(FrontCanaryBytes);
            return true;
        }
    }
    return false;
}
