// Host-owned memory as a host lays it out, for the programs that play the
// host: the tests, plughost and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "symbol/HostRecords.h"

// Memory whose last byte is followed by a PAGE_NOACCESS page, so a write one
// byte too far faults instead of passing unseen.
class FencedBuffer {
public:
    explicit FencedBuffer(size_t bytes, uint8_t fill = 0xCC);
    ~FencedBuffer();
    FencedBuffer(const FencedBuffer&) = delete;
    FencedBuffer& operator=(const FencedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    template <typename T> T* as() const { return reinterpret_cast<T*>(data_); }

private:
    uint8_t* base_ = nullptr;
    size_t reserved_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The bytes of `count` values, or all that a fenced buffer holds: answers
// compared byte for byte.
template <typename T> std::vector<uint8_t> bytesOf(const T* data, size_t count = 1)
{
    const auto* first = reinterpret_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(first, first + count * sizeof(T));
}
inline std::vector<uint8_t> bytesOf(const FencedBuffer& memory)
{
    return bytesOf(memory.data(), memory.size());
}

// A host array's header: `count` elements, `referenceCount`, and `fill` in
// its unused bytes.
inline THostArrayHeader makeHostArrayHeader(int64_t count, int32_t referenceCount, uint8_t fill)
{
    THostArrayHeader header;
    std::memset(&header, fill, sizeof header);
    header.referenceCount = referenceCount;
    header.count = count;
    return header;
}

// A host dynamic array: 4 unused bytes, a 32-bit reference count, the 64-bit
// element count, then the elements; its end fenced by a PAGE_NOACCESS page.
// `variable` is the host's array variable, what the host passes: null for
// an empty array, else element 0.
template <typename Element> class HostArray {
public:
    explicit HostArray(size_t count, uint8_t fill = 0xAB, int32_t referenceCount = 1)
        : memory_(sizeof(THostArrayHeader) + count * sizeof(Element), fill), count_(count)
    {
        const THostArrayHeader header = makeHostArrayHeader(static_cast<int64_t>(count), referenceCount, fill);
        std::memcpy(memory_.data(), &header, sizeof header);
        variable = count == 0 ? nullptr : elements();
    }
    Element* variable;
    Element& operator[](size_t i) const { return elements()[i]; }
    Element* elements() const { return reinterpret_cast<Element*>(memory_.data() + sizeof(THostArrayHeader)); }
    THostArrayHeader& header() const { return *reinterpret_cast<THostArrayHeader*>(memory_.data()); }
    size_t count() const { return count_; }
    uint8_t* bytes() const { return memory_.data(); }
    size_t byteCount() const { return memory_.size(); }
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(bytes(), bytes() + byteCount()); }

private:
    FencedBuffer memory_;
    size_t count_;
};

// A host array with an element for every 16-bit index (its count 65,536)
// that only reserves its address range, 32,768 elements below element 0
// too: all that an index taken as signed can reach. Only the header and the
// elements asked for are committed, each page filled with `fill` when it is
// first committed; any other touch faults.
class SparseArrayMemory {
public:
    static constexpr long Count = 65536;
    static constexpr long Below = 32768;

    SparseArrayMemory(size_t elementBytes, uint8_t fill);
    ~SparseArrayMemory();
    SparseArrayMemory(const SparseArrayMemory&) = delete;
    SparseArrayMemory& operator=(const SparseArrayMemory&) = delete;

    uint8_t* first() const { return first_; }  // element 0
    size_t elementBytes() const { return elementBytes_; }
    uint8_t fill() const { return fill_; }

    // Every committed byte, in address order: valid while no page is
    // committed after it was taken.
    std::vector<uint8_t> snapshot() const;
    void restore(const std::vector<uint8_t>& snapshot) const;
    struct Difference {
        long offset;  // from element 0: the header and the elements below it are negative
        uint8_t now, held;
    };
    // The first committed byte that differs from `snapshot`; false when all match.
    bool firstDifference(const std::vector<uint8_t>& snapshot, Difference& difference) const;

protected:
    // Commits element `index`, -Below to Count - 1.
    uint8_t* commitElement(long index);

private:
    void commitPages(const uint8_t* begin, size_t bytes);

    size_t elementBytes_;
    uint8_t fill_;
    size_t page_;
    uint8_t* base_;
    uint8_t* first_;
    std::vector<size_t> pages_;  // committed, by number from base_, ascending
};

template <typename Element> class SparseHostArray : public SparseArrayMemory {
public:
    explicit SparseHostArray(uint8_t fill = 0xAB)
        : SparseArrayMemory(sizeof(Element), fill), variable(reinterpret_cast<Element*>(first()))
    {
    }
    Element* variable;
    Element* commit(long index) { return reinterpret_cast<Element*>(commitElement(index)); }
};

// Host memory for many calls in a row: one stretch reserved once, ending at a
// PAGE_NOACCESS page. Before each call a host object is placed at its end
// between runs of canary bytes, and an image of what the whole window must
// hold afterwards is kept beside it, for the caller to edit.
class HostRegion {
public:
    static constexpr size_t FrontCanaryBytes = 16;

    explicit HostRegion(size_t capacity);
    // A region for one object of `bytes` bytes, placed at once against the
    // fence.
    HostRegion(size_t bytes, uint8_t poison);

    // Places an object of `bytes` bytes with `tail` canary bytes between it
    // and the fence (tail 0: its last byte touches the fence); the object and
    // the canaries hold `poison`. Returns the object.
    uint8_t* place(size_t bytes, size_t tail, uint8_t poison);
    // Sets bytes of the object both in memory and in the expected image.
    void preset(size_t offset, const void* data, size_t count);
    // Takes whatever the object holds now in these bytes into the expected
    // image: bytes a call may write, without saying what it writes there.
    void accept(size_t offset, size_t count);

    uint8_t* object() const { return object_; }
    template <typename T> T* as() const { return reinterpret_cast<T*>(object_); }
    uint8_t* expected() { return image_.data() + FrontCanaryBytes; }  // the object's expected bytes
    const uint8_t* expected() const { return image_.data() + FrontCanaryBytes; }
    size_t bytes() const { return bytes_; }

    // Offset from the object's first byte of the first byte, canaries
    // included, that differs from the image; false when all match.
    bool firstDifference(long& offset) const;

private:
    FencedBuffer memory_;
    uint8_t* object_ = nullptr;
    size_t bytes_ = 0;
    std::vector<uint8_t> image_;  // front canaries, object, tail canaries
};
