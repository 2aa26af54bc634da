/*
 * Compares host memory with what it should hold after a call and words the first byte that
 * differs. Plain buffers go through firstDifference, which takes an expected copy, while the
 * Watched classes keep their expectation in a HostRegion. Their contents and permitted changes are
 * set before the call, and changed() is asked after it. An empty string means no change
 * throughout, which lets firstChange and firstChangedBuffer stop at the first text they get.
 */
#include "WatchedMemory.h"

#include <algorithm>
#include <cstdio>
#include <utility>

std::string byteText(uint8_t value)
{
    return hex(value, 2);
}

std::string fillText(uint8_t fill)
{
    return "filled with " + byteText(fill);
}

std::string bytesText(const uint8_t* bytes, size_t count)
{
    std::string text;
    // hex puts "0x" before the digits, and substr(2) drops it, so that only the pairs remain,
    // parted by spaces.
    for (size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : " ") + hex(bytes[i], 2).substr(2);
    return text;
}

// The size of `expected` sets how far the comparison reads, so `actual` must have at least that
// many bytes.
std::string firstDifference(const uint8_t* actual, const std::vector<uint8_t>& expected, size_t origin)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] == expected[i])
            continue;
        // Both values are made signed first, so index 2 with origin 4 gives -2, a byte before the
        // buffer.
        const long offset = static_cast<long>(i) - static_cast<long>(origin);
        char text[96];
        std::snprintf(text, sizeof text, "byte %ld%s holds 0x%02X, expected 0x%02X", offset,
                      offset < 0 ? " (before the buffer)" : "", actual[i], expected[i]);
        return text;
    }
    return "";
}

std::string firstChangedBuffer(std::initializer_list<FilledBuffer> buffers)
{
    for (const FilledBuffer& buffer : buffers) {
        const std::string difference =
            firstDifference(buffer.memory.data(), std::vector<uint8_t>(buffer.memory.size(), buffer.fill));
        if (!difference.empty())
            return std::string("the ") + buffer.name + "'s " + difference;
    }
    return "";
}

long elementAt(long offset, size_t elementBytes)
{
    const long size = static_cast<long>(elementBytes);
    // Rounds down for negative offsets, where plain division would round towards zero and put byte
    // -1 in element 0. With 8-byte elements, -1 and -8 both give -1, and -9 gives -2.
    return offset >= 0 ? offset / size : -((-offset + size - 1) / size);
}

std::string placeInArray(long offset, size_t elementBytes)
{
    // The header ends where element 0 begins, so offset -1 is its last byte. Offsets further back
    // fall through and are named by a negative element.
    if (offset < 0 && offset >= -static_cast<long>(ArrayHeaderBytes))
        return "byte " + std::to_string(offset + static_cast<long>(ArrayHeaderBytes)) + " of the array header";
    const long element = elementAt(offset, elementBytes);
    // Offset 20 with 8-byte elements lies in element 2, and 20 - 16 makes it byte 4.
    return "byte " + std::to_string(offset - element * static_cast<long>(elementBytes)) + " of element " +
           std::to_string(element);
}

std::string firstChange(std::initializer_list<Watched*> watched)
{
    for (Watched* each : watched) {
        const std::string change = each->changed();
        if (!change.empty())
            return change;
    }
    return "";
}

namespace {

// "byte 12 holds 0x41, expected 0xCC", for a region's first difference.
std::string differenceText(HostRegion& region, long offset, const std::string& where)
{
    return where + " holds " + byteText(region.object()[offset]) + ", expected " + byteText(region.expected()[offset]);
}

}  // namespace

HostValue::HostValue(std::string name, size_t bytes, uint8_t fill) : name_(std::move(name)), region_(bytes)
{
    region_.place(bytes, 0, fill);
}

std::string HostValue::changed()
{
    long offset = 0;
    if (!region_.firstDifference(offset))
        return "";
    const std::string where =
        offset < 0 ? "byte " + std::to_string(-offset) + " before it" : "byte " + std::to_string(offset);
    return name_ + " (" + std::to_string(region_.bytes()) + " bytes): " + differenceText(region_, offset, where);
}

RecordArray::RecordArray(std::string name, size_t elementBytes, size_t count, uint8_t fill)
    : name_(std::move(name)),
      elementBytes_(elementBytes),
      variable_(sizeof(void*)),
      array_(ArrayHeaderBytes + std::max<size_t>(count, 1) * elementBytes)
{
    array_.place(ArrayHeaderBytes + count * elementBytes, 0, fill);
    const THostArrayHeader header = makeHostArrayHeader(static_cast<int64_t>(count), 1, fill);
    // Laid over the fill, so the placing has to come first.
    array_.preset(0, &header, sizeof header);
    variable_.place(sizeof(void*), 0, 0xEE);
    // The variable points at element 0, past the header, and an empty array is a null pointer
    // although its header is still placed and watched.
    const uint8_t* first = count == 0 ? nullptr : array_.object() + ArrayHeaderBytes;
    variable_.preset(0, &first, sizeof first);
}

std::vector<uint8_t> RecordArray::element(size_t i)
{
    const uint8_t* first = array_.object() + ArrayHeaderBytes + i * elementBytes_;
    return std::vector<uint8_t>(first, first + elementBytes_);
}

// Changes the expectation only, not the memory the call sees. `bytes` must hold a whole element,
// as elementBytes_ bytes are copied whatever its size.
void RecordArray::expect(size_t i, const std::vector<uint8_t>& bytes)
{
    std::memcpy(array_.expected() + ArrayHeaderBytes + i * elementBytes_, bytes.data(), elementBytes_);
}

std::string RecordArray::changed()
{
    long offset = 0;
    // The variable is checked before the array, so a replaced pointer is reported ahead of any
    // changed element.
    if (variable_.firstDifference(offset))
        return name_ + ": the host's array variable changed (" +
               differenceText(variable_, offset, "byte " + std::to_string(offset)) + ")";
    if (!array_.firstDifference(offset))
        return "";
    // Region offsets count from the header, while placeInArray counts from element 0, hence the
    // subtraction.
    const std::string where = offset < 0 ? "byte " + std::to_string(-offset) + " before the array header"
                                         : placeInArray(offset - static_cast<long>(ArrayHeaderBytes), elementBytes_);
    return name_ + ": " + differenceText(array_, offset, where);
}

// The base class fills the whole block first; the header then covers its start, and the two
// doubles keep the fill as their value.
DoubleArray::DoubleArray(int32_t references, uint8_t fill)
    : HostValue("the Double array", ArrayHeaderBytes + 2 * sizeof(double), fill)
{
    const THostArrayHeader header = makeHostArrayHeader(2, references, fill);
    preset(&header, sizeof header);
}
