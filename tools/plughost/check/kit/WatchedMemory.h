// Watched host memory: fenced buffers and records compared byte for byte across a call, and the first change named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Hex.h"
#include "HostBuffers.h"

constexpr size_t ArrayHeaderBytes = sizeof(THostArrayHeader);
// Two fills for host memory, so that a stray write of either value still shows.
constexpr uint8_t TwoFills[] = {0xAB, 0x00};

// "0xAB"
std::string byteText(uint8_t value);
// "filled with 0xAB"
std::string fillText(uint8_t fill);
// "34 12 5A 5A"
std::string bytesText(const uint8_t* bytes, size_t count);

// "" when every byte of `actual` equals `expected`, else the first that does
// not: "byte 12 holds 0x41, expected 0xCC". `origin` is the index of the
// byte the call was given, so canary bytes before it count negative.
std::string firstDifference(const uint8_t* actual, const std::vector<uint8_t>& expected, size_t origin = 0);

// Host memory a call was given, filled with one byte by the host.
struct FilledBuffer {
    const char* name;  // "destination", "first value" ...
    const FencedBuffer& memory;
    uint8_t fill;
};
// "" when every buffer still holds only its fill, else the first change:
// "the first value's byte 3 holds 0x41, expected 0xAB".
std::string firstChangedBuffer(std::initializer_list<FilledBuffer> buffers);

// The element a byte at `offset` from element 0 belongs to; the header lies
// in element -1.
long elementAt(long offset, size_t elementBytes);
// "byte 36 of element 256", "byte 3 of the array header": a place in a host
// array, by its offset from element 0.
std::string placeInArray(long offset, size_t elementBytes);

// Host memory watched across a call: what may change is accepted or set
// beforehand, and changed() names the first other byte that did.
class Watched {
public:
    virtual ~Watched() = default;
    virtual std::string changed() = 0;
};

// The first change among `watched`, in their order; "" when none changed.
std::string firstChange(std::initializer_list<Watched*> watched);

// One host object of its own: a counter, an index, a record, a handle.
class HostValue : public Watched {
public:
    HostValue(std::string name, size_t bytes, uint8_t fill);
    template <typename T> T* as() { return reinterpret_cast<T*>(region_.object()); }
    uint8_t* data() { return region_.object(); }
    void preset(const void* data, size_t bytes) { region_.preset(0, data, bytes); }
    // The call may write any of its bytes.
    void accept() { region_.accept(0, region_.bytes()); }
    // The call must leave these bytes there.
    void expect(const void* data, size_t bytes) { std::memcpy(region_.expected(), data, bytes); }
    std::string changed() override;

private:
    std::string name_;
    HostRegion region_;
};

// A host array of records as a host hands it over: the host's variable, and
// the array, with canary bytes before its header and the guard page right
// after its last element. Elements the call may write are accepted one by
// one; every other byte, header included, must stay.
class RecordArray : public Watched {
public:
    RecordArray(std::string name, size_t elementBytes, size_t count, uint8_t fill);
    template <typename Element> Element* const* variable()
    {
        return reinterpret_cast<Element* const*>(variable_.object());
    }
    std::vector<uint8_t> element(size_t i);
    void accept(size_t i) { array_.accept(ArrayHeaderBytes + i * elementBytes_, elementBytes_); }
    void expect(size_t i, const std::vector<uint8_t>& bytes);
    std::string changed() override;

private:
    std::string name_;
    size_t elementBytes_;
    HostRegion variable_;
    HostRegion array_;
};

// The Double array InitParCompo is given: a header with `references` and two
// elements, all of it to stay as it was.
class DoubleArray : public HostValue {
public:
    DoubleArray(int32_t references, uint8_t fill);
    double* variable() { return reinterpret_cast<double*>(data() + ArrayHeaderBytes); }
    long references() { return reinterpret_cast<THostArrayHeader*>(data())->referenceCount; }
};
