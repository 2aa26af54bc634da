// The host's records as the plug-in sees them.
//
// The host owns these records and lays them out; the plug-in writes only the
// named fields below and never touches the bytes marked host*. Every offset the
// host relies on is pinned by a static_assert, so a layout slip fails to build.
// All values are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

// One connection point of a component symbol, 12 bytes.
struct TCompoPoint {
    int16_t x;
    int16_t y;
    uint8_t hostBytes[7];   // 4..10: the host's
    uint8_t pointByte;      // 11: written 0
};

// The host's component record, 6680 bytes, an element of a host array.
struct TCompo {
    uint8_t host0[6];
    wchar_t name[10];        // 6: UTF-16, zero-padded to all 10 code units
    uint8_t host26[10];
    uint16_t symbolWidth;    // 36
    uint16_t symbolHeight;   // 38
    uint8_t host40[8];
    uint16_t flagWord;       // 48: set to 1 by InitFlag
    uint16_t pointCount;     // 50
    TCompoPoint points[2];   // 52 and 64
    uint8_t host76[6680 - 76];
};

// The host's parameter record for a component, 152 bytes.
struct TParCompo {
    uint32_t headCode;       // 0: ParamHeadCode
    uint16_t word4;          // 4
    uint8_t host6[2];
    uint32_t componentIndex; // 8: the component's index, zero-extended
    uint32_t dword12;        // 12
    uint16_t counterValue;   // 16: the host counter after the increment
    uint16_t word18;         // 18
    uint8_t host20[24];
    uint16_t word44;         // 44
    uint16_t word46;         // 46
    uint8_t host48[24];
    double values[10];       // 72..151
};

// The 16 bytes in front of element 0 of a host dynamic array.
struct THostArrayHeader {
    uint32_t unused;
    long referenceCount;     // 32-bit (a Windows LONG); negative: a constant array, never counted
    int64_t count;           // number of elements
};

#pragma pack(pop)

static_assert(sizeof(TCompoPoint) == 12, "TCompoPoint size");
static_assert(offsetof(TCompoPoint, x) == 0, "TCompoPoint.x");
static_assert(offsetof(TCompoPoint, y) == 2, "TCompoPoint.y");
static_assert(offsetof(TCompoPoint, pointByte) == 11, "TCompoPoint.pointByte");

static_assert(sizeof(TCompo) == 6680, "TCompo size");
static_assert(offsetof(TCompo, name) == 6 && sizeof(TCompo::name) == 20, "TCompo.name");
static_assert(offsetof(TCompo, symbolWidth) == 36, "TCompo.symbolWidth");
static_assert(offsetof(TCompo, symbolHeight) == 38, "TCompo.symbolHeight");
static_assert(offsetof(TCompo, flagWord) == 48, "TCompo.flagWord");
static_assert(offsetof(TCompo, pointCount) == 50, "TCompo.pointCount");
static_assert(offsetof(TCompo, points) == 52, "TCompo.points[0]");
static_assert(offsetof(TCompo, points) + sizeof(TCompoPoint) == 64, "TCompo.points[1]");

static_assert(sizeof(TParCompo) == 152, "TParCompo size");
static_assert(offsetof(TParCompo, headCode) == 0, "TParCompo.headCode");
static_assert(offsetof(TParCompo, word4) == 4, "TParCompo.word4");
static_assert(offsetof(TParCompo, componentIndex) == 8, "TParCompo.componentIndex");
static_assert(offsetof(TParCompo, dword12) == 12, "TParCompo.dword12");
static_assert(offsetof(TParCompo, counterValue) == 16, "TParCompo.counterValue");
static_assert(offsetof(TParCompo, word18) == 18, "TParCompo.word18");
static_assert(offsetof(TParCompo, word44) == 44, "TParCompo.word44");
static_assert(offsetof(TParCompo, word46) == 46, "TParCompo.word46");
static_assert(offsetof(TParCompo, values) == 72, "TParCompo.values");

static_assert(sizeof(long) == 4, "LLP64: long is the 32-bit Windows LONG");
static_assert(sizeof(THostArrayHeader) == 16, "host array header size");
static_assert(offsetof(THostArrayHeader, referenceCount) == 4, "host array reference count");
static_assert(offsetof(THostArrayHeader, count) == 8, "host array element count");

// The header in front of a host array's element 0 (which must not be null).
inline THostArrayHeader* hostArrayHeader(const void* firstElement)
{
    return reinterpret_cast<THostArrayHeader*>(
        const_cast<char*>(static_cast<const char*>(firstElement)) - sizeof(THostArrayHeader));
}

// Element count of a host array given as the host's array variable: null is empty.
template <typename Element>
int64_t hostArrayCount(Element* firstElement)
{
    return firstElement == nullptr ? 0 : hostArrayHeader(firstElement)->count;
}

// The range check of every host array access: false for an empty array or an
// index at or beyond its element count.
template <typename Element>
bool hostArrayHasIndex(Element* firstElement, uint16_t index)
{
    return index < hostArrayCount(firstElement);
}
