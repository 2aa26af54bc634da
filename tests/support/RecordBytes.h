// Expected byte images of the host's records, built from raw byte offsets
// rather than from the structs in HostRecords.h, so that a test of the values
// also checks the layout the plug-in writes through.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PluginError.h"
#include "SehCatch.h"

using Bytes = std::vector<uint8_t>;

constexpr size_t CompoSize = 6680;
constexpr size_t ParCompoSize = 152;
constexpr size_t HostArrayHeaderSize = 16;
constexpr uint64_t NineE15Bits = 0x433FF973CAFA8000;

inline Bytes bytesOf(const void* data, size_t size)
{
    const auto* first = static_cast<const uint8_t*>(data);
    return Bytes(first, first + size);
}

inline void putLittleEndian(Bytes& image, size_t offset, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        image.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}
inline void put8(Bytes& image, size_t offset, uint8_t value) { putLittleEndian(image, offset, value, 1); }
inline void put16(Bytes& image, size_t offset, uint16_t value) { putLittleEndian(image, offset, value, 2); }
inline void put32(Bytes& image, size_t offset, uint32_t value) { putLittleEndian(image, offset, value, 4); }
inline void put64(Bytes& image, size_t offset, uint64_t value) { putLittleEndian(image, offset, value, 8); }

// The symbol geometry of the component record starting at `base`: size
// 16 x 16, two points (8, 0) and (8, 15), each point's byte 11 cleared. The
// bytes 56-62 and 68-74 inside the point entries stay the host's.
inline void putGeometry(Bytes& image, size_t base)
{
    put16(image, base + 36, 16);
    put16(image, base + 38, 16);
    put16(image, base + 50, 2);
    put16(image, base + 52, 8);
    put16(image, base + 54, 0);
    put8(image, base + 63, 0);
    put16(image, base + 64, 8);
    put16(image, base + 66, 15);
    put8(image, base + 75, 0);
}

// Geometry plus the name field: "Ins" and seven zero code units at offset 6.
inline void putInitialisedComponent(Bytes& image, size_t base)
{
    putGeometry(image, base);
    const uint16_t name[10] = {'I', 'n', 's'};
    for (size_t unit = 0; unit < 10; ++unit)
        put16(image, base + 6 + 2 * unit, name[unit]);
}

// The parameter record starting at `base` as the plug-in initialises it.
inline void putInitialisedParameter(Bytes& image, size_t base, uint32_t componentIndex, uint16_t counter)
{
    put32(image, base + 0, 0x2E808424);
    put16(image, base + 4, 2);
    put32(image, base + 8, componentIndex);
    put32(image, base + 12, 0);
    put16(image, base + 16, counter);
    put16(image, base + 18, 2);
    put16(image, base + 44, 0);
    put16(image, base + 46, 1);
    put64(image, base + 72, NineE15Bits);
    for (size_t slot = 1; slot < 10; ++slot)
        put64(image, base + 72 + 8 * slot, 0);
}

// Offset of element `index` in the bytes of a host array (header included).
inline size_t elementOffset(size_t index, size_t elementSize)
{
    return HostArrayHeaderSize + index * elementSize;
}

// Empty when the images match; otherwise the first differing offsets.
inline std::string byteDifferences(const Bytes& actual, const Bytes& expected)
{
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + ", expected " + std::to_string(expected.size());
    std::string report;
    size_t differing = 0;
    for (size_t offset = 0; offset < actual.size(); ++offset) {
        if (actual[offset] == expected[offset])
            continue;
        if (++differing <= 8) {
            char line[64];
            std::snprintf(line, sizeof line, "byte %zu is 0x%02X, expected 0x%02X; ", offset, actual[offset],
                          expected[offset]);
            report += line;
        }
    }
    if (differing > 8)
        report += std::to_string(differing) + " bytes differ";
    return report;
}

struct ExpectedError {
    uint32_t kind;
    const wchar_t* message;
};
const ExpectedError RangeCheckError = {PluginErrorRangeCheck, L"Erreur de v\u00e9rification d'\u00e9tendue"};
const ExpectedError IntegerOverflowError = {PluginErrorIntegerOverflow, L"D\u00e9bordement d'entier"};

// Empty when `caught` is the plug-in's error of the expected kind.
inline std::string errorMismatch(const CaughtException& caught, const ExpectedError& expected)
{
    if (!caught.raised)
        return "returned instead of raising";
    std::string report;
    if (caught.code != FEROLINDE_ERROR_CODE) {
        char line[48];
        std::snprintf(line, sizeof line, "exception code 0x%08X; ", caught.code);
        report += line;
    }
    if ((caught.flags & EXCEPTION_NONCONTINUABLE) == 0)
        report += "continuable; ";
    if (caught.errorKind != expected.kind)
        report += "error kind " + std::to_string(caught.errorKind) + "; ";
    if (std::wstring(caught.errorMessage) != expected.message)
        report += "another message; ";
    return report;
}
