// How a failed check leaves an export.
//
// A check returns a Failure; the code above it hands the Failure back up
// unchanged, so every scope on the way (the module lock, the reference on a
// host Double array) closes normally. Only at the export's edge, with nothing
// left to clean up, does raiseIfFailed turn it into the host's structured
// exception. The plug-in uses no C++ exceptions: their runtime keeps memory
// and a thread-local slot per load that it never gives back when a host
// unloads the module, and GCC runs no destructors while a structured
// exception unwinds its frames anyway.
#pragma once

#include <stdint.h>

#include "ErrorObjects.h"
#include "PluginError.h"

#if defined(_MSC_VER) && !defined(__clang__)
#define FEROLINDE_NOINLINE __declspec(noinline)
#define FEROLINDE_ALWAYS_INLINE __forceinline
#else
#define FEROLINDE_NOINLINE __attribute__((noinline))
#define FEROLINDE_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

// What a check returns: a Failure, declared with the error objects that
// describe one.
constexpr Failure NoFailure{0, 0};
constexpr Failure RangeCheckError{PluginErrorRangeCheck, 0};
constexpr Failure IntegerOverflowError{PluginErrorIntegerOverflow, 0};
inline Failure listIndexError(int32_t index)
{
    return Failure{PluginErrorListIndex, index};
}

// Raises the structured exception for `failure`; never returns. Its first
// argument is the address this call returns to, so never inlined: always
// called straight from an export, through raiseIfFailed.
[[noreturn]] FEROLINDE_NOINLINE void raisePluginError(Failure failure);

// The export's edge: call once every scope of the export has closed. Always
// inlined, so the raise is called from inside the export itself.
FEROLINDE_ALWAYS_INLINE void raiseIfFailed(Failure failure)
{
    if (failure)
        raisePluginError(failure);
}
