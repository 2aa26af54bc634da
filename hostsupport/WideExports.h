// The exports as a caller that fills whole 64-bit argument slots sees them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "FerolindeExports.h"

// On x64 every argument takes a whole 64-bit register or stack slot, and the
// bits above a narrow argument's width are undefined: a caller may leave
// anything there. These types declare every 16- and 32-bit argument (and the
// one Boolean argument) as uint64_t so a caller can put junk in those bits.
// Results keep their own widths: only AL, AX or EAX is defined on return.
struct WideExports {
    explicit WideExports(const TFerolindeExports& exports);

    void (*PElectro)(HWND hostWindow, int64_t unused2, uint64_t language, int64_t unused4);
    uint16_t (*GetTypOp)();
    int32_t (*RInCompo)(int64_t, int64_t, int64_t, int64_t);
    int32_t (*MemDonDll)();
    uint8_t (*CalCompo)(uint64_t, int64_t, int64_t, uint64_t);
    uint8_t (*ChangeCompo)(int64_t, uint64_t, uint64_t, int64_t, int64_t, int64_t, uint64_t language);
    void (*CtlValCompo)(int64_t, uint64_t, uint64_t, uint64_t language);
    void (*GetCompo)(wchar_t* destination, uint64_t size, uint64_t language, uint64_t unused4);
    void (*Identity)(uint8_t* description, uint64_t descriptionMax, uint8_t* author, uint64_t authorMax,
                     uint8_t* version, uint64_t versionMax, uint8_t* webSite, uint64_t webSiteMax,
                     uint8_t* fileName, uint64_t fileNameMax);
    uint8_t (*PrintCompo)(int64_t unused1, wchar_t* destination, uint64_t size, uint64_t lineIndex,
                          uint64_t language, int64_t unused6, int64_t* firstValue, double* secondValue,
                          uint8_t* endOfLines);
    void (*PointCompo)(TCompo* component);
    void (*InitFlag)(TCompo* record);
    uint8_t (*MakeCompo)(int64_t unused1, uint64_t index, TCompo* const* components, int64_t unused4,
                         int64_t unused5, int64_t unused6, uint64_t language);
    uint8_t (*InitParCompo)(int64_t unused1, uint64_t index, const uint16_t* parameterIndex,
                            TCompo* const* components, TParCompo* const* parameters, int64_t unused6,
                            uint16_t* counter, int64_t unused8, int64_t unused9, double* values);
    void (*ImagCompo)(uint64_t unused1, HBITMAP* bitmap, uint64_t unused3);
    void (*DonneCompo)(HBITMAP* bitmap, TCompo* component, uint64_t writeGeometry);
    void (*SupImage)(HBITMAP* bitmap);
};

// `value` in the low `bits` bits, the junk above them.
inline uint64_t withJunkAbove(uint64_t junk, unsigned bits, uint64_t value)
{
    const uint64_t low = (uint64_t{1} << bits) - 1;
    return (junk & ~low) | (value & low);
}

// A 16-bit and a 32-bit argument in a whole slot, the junk above them.
inline uint64_t junk16(uint64_t junk, uint64_t value)
{
    return withJunkAbove(junk, 16, value);
}

inline uint64_t junk32(uint64_t junk, int64_t value)
{
    return withJunkAbove(junk, 32, static_cast<uint64_t>(value));
}

// What a caller may leave above a narrow argument. Each pattern changes the
// meaning of the argument if the callee read more than its width.
constexpr uint64_t UpperBitJunk[] = {
    0xDEADBEEFCAFEBABEull,  // negative as 64 bits
    0x0000000100010000ull,  // one bit just above 16 and just above 32 bits
    0xFFFFFFFFFFFFFFFFull,
    0x7FFFFFFF80000000ull,
};
