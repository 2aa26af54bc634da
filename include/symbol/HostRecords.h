/* The host's records as the plug-in sees them.
 *
 * The host owns these records and lays them out; the plug-in writes only the
 * named fields below and never touches the bytes marked host*. Every offset
 * the host relies on is pinned by an assertion, so a layout slip fails to
 * build. All values are little-endian.
 *
 * Valid C11 and C++11. */
#ifndef FEROLINDE_HOST_RECORDS_H
#define FEROLINDE_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "PluginError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TParCompo.headCode as InitParCompo writes it. */
#define ParamHeadCode 0x2E808424u

#pragma pack(push, 1)

/* One connection point of a component symbol, 12 bytes. */
typedef struct TCompoPoint {
    int16_t x;
    int16_t y;
    uint8_t hostBytes[7]; /* 4..10: the host's */
    uint8_t pointByte;    /* 11: written 0 */
} TCompoPoint;

/* The host's component record, 6680 bytes, an element of a host array. */
typedef struct TCompo {
    uint8_t host0[6];
    wchar_t name[10]; /* 6: UTF-16, zero-padded to all 10 code units */
    uint8_t host26[10];
    uint16_t symbolWidth;  /* 36 */
    uint16_t symbolHeight; /* 38 */
    uint8_t host40[8];
    uint16_t flagWord;     /* 48: set to 1 by InitFlag */
    uint16_t pointCount;   /* 50 */
    TCompoPoint points[2]; /* 52 and 64 */
    uint8_t host76[6680 - 76];
} TCompo;

/* The host's parameter record for a component, 152 bytes. */
typedef struct TParCompo {
    uint32_t headCode; /* 0: ParamHeadCode */
    uint16_t word4;    /* 4 */
    uint8_t host6[2];
    uint32_t componentIndex; /* 8: the component's index, zero-extended */
    uint32_t dword12;        /* 12 */
    uint16_t counterValue;   /* 16: the host counter after the increment */
    uint16_t word18;         /* 18 */
    uint8_t host20[24];
    uint16_t word44; /* 44 */
    uint16_t word46; /* 46 */
    uint8_t host48[24];
    double values[10]; /* 72..151 */
} TParCompo;

/* The 16 bytes in front of element 0 of a host dynamic array. */
typedef struct THostArrayHeader {
    uint32_t unused;
    long referenceCount; /* 32-bit (a Windows LONG); negative: a constant array, never counted */
    int64_t count;       /* number of elements */
} THostArrayHeader;

#pragma pack(pop)

FEROLINDE_STATIC_ASSERT(sizeof(TCompoPoint) == 12, "TCompoPoint size");
FEROLINDE_STATIC_ASSERT(offsetof(TCompoPoint, x) == 0, "TCompoPoint.x");
FEROLINDE_STATIC_ASSERT(offsetof(TCompoPoint, y) == 2, "TCompoPoint.y");
FEROLINDE_STATIC_ASSERT(offsetof(TCompoPoint, pointByte) == 11, "TCompoPoint.pointByte");

FEROLINDE_STATIC_ASSERT(sizeof(TCompo) == 6680, "TCompo size");
FEROLINDE_STATIC_ASSERT(offsetof(TCompo, name) == 6 && sizeof(((TCompo*)0)->name) == 20, "TCompo.name");
FEROLINDE_STATIC_ASSERT(offsetof(TCompo, symbolWidth) == 36, "TCompo.symbolWidth");
FEROLINDE_STATIC_ASSERT(offsetof(TCompo, symbolHeight) == 38, "TCompo.symbolHeight");
FEROLINDE_STATIC_ASSERT(offsetof(TCompo, flagWord) == 48, "TCompo.flagWord");
FEROLINDE_STATIC_ASSERT(offsetof(TCompo, pointCount) == 50, "TCompo.pointCount");
FEROLINDE_STATIC_ASSERT(offsetof(TCompo, points) == 52, "TCompo.points[0]");
FEROLINDE_STATIC_ASSERT(offsetof(TCompo, points) + sizeof(TCompoPoint) == 64, "TCompo.points[1]");

FEROLINDE_STATIC_ASSERT(sizeof(TParCompo) == 152, "TParCompo size");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, headCode) == 0, "TParCompo.headCode");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, word4) == 4, "TParCompo.word4");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, componentIndex) == 8, "TParCompo.componentIndex");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, dword12) == 12, "TParCompo.dword12");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, counterValue) == 16, "TParCompo.counterValue");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, word18) == 18, "TParCompo.word18");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, word44) == 44, "TParCompo.word44");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, word46) == 46, "TParCompo.word46");
FEROLINDE_STATIC_ASSERT(offsetof(TParCompo, values) == 72, "TParCompo.values");

FEROLINDE_STATIC_ASSERT(sizeof(long) == 4, "LLP64: long is the 32-bit Windows LONG");
FEROLINDE_STATIC_ASSERT(sizeof(THostArrayHeader) == 16, "host array header size");
FEROLINDE_STATIC_ASSERT(offsetof(THostArrayHeader, referenceCount) == 4, "host array reference count");
FEROLINDE_STATIC_ASSERT(offsetof(THostArrayHeader, count) == 8, "host array element count");

#ifdef __cplusplus
}
#endif

#endif
