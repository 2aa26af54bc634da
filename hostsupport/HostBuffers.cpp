/*
 * Makes stray accesses show, either as a fault on an inaccessible page or as a byte that differs
 * from a kept copy. FencedBuffer right-aligns its bytes against the fence page, HostRegion places
 * object after object in one such buffer beside an image of the expected bytes, and
 * SparseArrayMemory commits pages of a wide reservation on demand. In a region, place must come
 * first, since it sets the object and image that preset, accept and firstDifference work on. In a
 * sparse array, snapshot, restore and firstDifference walk the same page list in the same order.
 */
#include "HostBuffers.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

size_t systemPageSize()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

}  // namespace

FencedBuffer::FencedBuffer(size_t bytes, uint8_t fill) : size_(bytes)
{
    const size_t page = systemPageSize();
    // Rounds up to whole pages: with 4,096-byte pages, 5,000 bytes take 2, and 0 bytes take none,
    // so that only the fence page is left.
    const size_t dataPages = (bytes + page - 1) / page;
    reserved_ = (dataPages + 1) * page;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, reserved_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr)
        throw std::bad_alloc();
    DWORD previous;
    VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &previous);
    // The slack goes in front: 5,000 bytes in 8,192 start at offset 3,192. The address is
    // therefore only as aligned as the size makes it.
    data_ = base_ + dataPages * page - bytes;
    std::memset(data_, fill, bytes);
}

FencedBuffer::~FencedBuffer()
{
    // MEM_RELEASE takes a size of 0 and the address that the reservation returned, which is why
    // base_ is kept apart from data_.
    VirtualFree(base_, 0, MEM_RELEASE);
}

HostRegion::HostRegion(size_t capacity) : memory_(capacity + FrontCanaryBytes) {}

HostRegion::HostRegion(size_t bytes, uint8_t poison) : HostRegion(bytes)
{
    place(bytes, 0, poison);
}

uint8_t* HostRegion::place(size_t bytes, size_t tail, uint8_t poison)
{
    const size_t window = FrontCanaryBytes + bytes + tail;
    if (window > memory_.size())
        throw std::length_error("host object larger than its region");
    // The window ends at the fence. With capacity 100 the memory is 116 bytes; an object of 40
    // with tail 8 needs a window of 64, which starts at 52, with the object at 68 to 107 and the
    // tail at 108 to 115.
    uint8_t* start = memory_.data() + memory_.size() - window;
    std::memset(start, poison, window);
    // A new image for each placement drops what preset and accept put into the last one.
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
            // Index 0 is the first front canary and gives -16; index 16 is the object's first byte
            // and gives 0.
            offset = static_cast<long>(i) - static_cast<long>(FrontCanaryBytes);
            return true;
        }
    }
    return false;
}

SparseArrayMemory::SparseArrayMemory(size_t elementBytes, uint8_t fill)
    : elementBytes_(elementBytes), fill_(fill), page_(systemPageSize())
{
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, static_cast<size_t>(Below + Count) * elementBytes, MEM_RESERVE, PAGE_NOACCESS));
    if (base_ == nullptr)
        throw std::bad_alloc();
    first_ = base_ + static_cast<size_t>(Below) * elementBytes;
    // The header shares its bytes with the elements just below element 0. It is written after its
    // pages are committed, because commitPages fills a new page and would overwrite it.
    uint8_t* header = first_ - sizeof(THostArrayHeader);
    commitPages(header, sizeof(THostArrayHeader));
    const THostArrayHeader value = makeHostArrayHeader(Count, 1, fill);
    std::memcpy(header, &value, sizeof value);
}

SparseArrayMemory::~SparseArrayMemory()
{
    VirtualFree(base_, 0, MEM_RELEASE);
}

uint8_t* SparseArrayMemory::commitElement(long index)
{
    if (index < -Below || index >= Count)
        throw std::out_of_range("no such element in a sparse host array");
    // Both factors are signed, so index -2 with 8-byte elements lies 16 bytes below first_.
    uint8_t* element = first_ + index * static_cast<long>(elementBytes_);
    commitPages(element, elementBytes_);
    return element;
}

void SparseArrayMemory::commitPages(const uint8_t* begin, size_t bytes)
{
    // The page of the last byte, inclusive: an element that straddles two pages commits both, and
    // one that ends at a page boundary leaves the next page alone.
    const size_t last = static_cast<size_t>(begin + bytes - 1 - base_) / page_;
    for (size_t number = static_cast<size_t>(begin - base_) / page_; number <= last; ++number) {
        // One search tells whether the page is committed and where its number belongs in the
        // ascending list. A committed page is skipped so that its contents are not filled over.
        const auto at = std::lower_bound(pages_.begin(), pages_.end(), number);
        if (at != pages_.end() && *at == number)
            continue;
        uint8_t* page = base_ + number * page_;
        if (VirtualAlloc(page, page_, MEM_COMMIT, PAGE_READWRITE) == nullptr)
            throw std::bad_alloc();
        std::memset(page, fill_, page_);
        pages_.insert(at, number);
    }
}

std::vector<uint8_t> SparseArrayMemory::snapshot() const
{
    std::vector<uint8_t> bytes;
    bytes.reserve(pages_.size() * page_);
    for (const size_t number : pages_)
        bytes.insert(bytes.end(), base_ + number * page_, base_ + (number + 1) * page_);
    return bytes;
}

void SparseArrayMemory::restore(const std::vector<uint8_t>& snapshot) const
{
    // The copy has no page numbers: its i-th page belongs to pages_[i], so it must have been taken
    // with the same pages committed.
    for (size_t i = 0; i < pages_.size(); ++i)
        std::memcpy(base_ + pages_[i] * page_, snapshot.data() + i * page_, page_);
}

bool SparseArrayMemory::firstDifference(const std::vector<uint8_t>& snapshot, Difference& difference) const
{
    for (size_t i = 0; i < pages_.size(); ++i) {
        const uint8_t* page = base_ + pages_[i] * page_;
        const uint8_t* held = snapshot.data() + i * page_;
        if (std::memcmp(page, held, page_) == 0)
            continue;
        size_t byte = 0;
        // Needs no bound, since memcmp has just found a difference within this page.
        while (page[byte] == held[byte])
            ++byte;
        difference = {static_cast<long>(page + byte - first_), page[byte], held[byte]};
        return true;
    }
    return false;
}
