// The exports as a caller that fills whole 64-bit argument slots sees them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "FerolindeExports.h"

// On x64 every argument takes a whole 64-bit register or stack slot, and the
// bits above a narrow argument's width are undefined: a caller may leave
// anything there. The widened type of an export declares every 16- and
// 32-bit argument (and the Boolean argument) as uint64_t so a caller can put
// junk in those bits. Results keep their own widths: only AL, AX or EAX is
// defined on return.
template <typename Argument> struct WideSlot {
    // A narrow argument without its widening below stops the build.
    static_assert(sizeof(Argument) == sizeof(uint64_t), "every narrow argument is widened");
    using type = Argument;
};
template <> struct WideSlot<uint8_t> {
    using type = uint64_t;
};
template <> struct WideSlot<uint16_t> {
    using type = uint64_t;
};
template <> struct WideSlot<int32_t> {
    using type = uint64_t;
};

template <typename Function> struct Widened;
template <typename Result, typename... Arguments> struct Widened<Result(Arguments...)> {
    using type = Result (*)(typename WideSlot<Arguments>::type...);
};

// Every export of FEROLINDE_EXPORT_TABLE, widened.
struct WideExports {
    explicit WideExports(const TFerolindeExports& exports);

#define FEROLINDE_WIDE_POINTER(name, ordinal) Widened<T##name##Function>::type name;
    FEROLINDE_EXPORT_TABLE(FEROLINDE_WIDE_POINTER)
#undef FEROLINDE_WIDE_POINTER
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
