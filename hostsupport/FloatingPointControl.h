// The floating-point control state a host runs with, which a plug-in must
// leave as it found it: the SSE control word (MXCSR) and the x87 one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

// A host built on the class library runs with floating-point exceptions
// unmasked.
constexpr unsigned HostMxcsr = 0x1900;
constexpr uint16_t HostX87ControlWord = 0x1332;
constexpr unsigned MxcsrControlBits = 0xFFC0;  // the low six bits are status flags

struct FloatingPointControl {
    unsigned mxcsr;
    uint16_t x87;
    // Equal in what they control: the MXCSR status flags are no part of it.
    bool operator==(const FloatingPointControl& other) const
    {
        return (mxcsr & MxcsrControlBits) == (other.mxcsr & MxcsrControlBits) && x87 == other.x87;
    }
};

inline std::string floatingPointControlText(const FloatingPointControl& control)
{
    char text[48];
    std::snprintf(text, sizeof text, "MXCSR 0x%04X, x87 0x%04X", control.mxcsr, control.x87);
    return text;
}

inline std::ostream& operator<<(std::ostream& out, const FloatingPointControl& control)
{
    return out << floatingPointControlText(control);
}

// The x87 word is read and written with the GNU inline assembler, which clang
// has too; without it these two are left out and HAVE_FLOATING_POINT_CONTROL
// is not defined.
#if defined(__GNUC__) || defined(__clang__)
#define HAVE_FLOATING_POINT_CONTROL 1
#include <xmmintrin.h>

inline FloatingPointControl readFloatingPointControl()
{
    uint16_t x87;
    __asm__ __volatile__("fnstcw %0" : "=m"(x87));
    return {_mm_getcsr(), x87};
}

inline void setFloatingPointControl(const FloatingPointControl& control)
{
    _mm_setcsr(control.mxcsr);
    __asm__ __volatile__("fldcw %0" : : "m"(control.x87));
}
#endif
