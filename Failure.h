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

#include "PluginError.h"

#if defined(_MSC_VER)
// No label addresses here: any address inside the module will do.
#define FEROLINDE_CHECK_SITE() reinterpret_cast<const void*>(&raisePluginError)
#else
// The address of the failing check itself.
#define FEROLINDE_CHECK_SITE() ({ __label__ checkSite; checkSite: static_cast<const void*>(&&checkSite); })
#endif

// The outcome of a check: no error (kind 0), or which error and where.
struct [[nodiscard]] Failure {
    uint32_t kind;        // 0 or PluginErrorRangeCheck ...
    int32_t listIndex;    // for PluginErrorListIndex
    const void* site;     // inside the plug-in, at the failing check

    explicit operator bool() const { return kind != 0; }
};

constexpr Failure NoFailure{0, 0, nullptr};

inline Failure rangeCheckError(const void* site)
{
    return Failure{PluginErrorRangeCheck, 0, site};
}
inline Failure integerOverflowError(const void* site)
{
    return Failure{PluginErrorIntegerOverflow, 0, site};
}
inline Failure listIndexError(int32_t index, const void* site)
{
    return Failure{PluginErrorListIndex, index, site};
}

// 32-bit signed arithmetic, overflow-checked: the result, or the
// integer-overflow error.
inline Failure checkedResult(int64_t wide, int32_t& result, const void* site)
{
    if (wide < INT32_MIN || wide > INT32_MAX)
        return integerOverflowError(site);
    result = static_cast<int32_t>(wide);
    return NoFailure;
}
#define FEROLINDE_CHECKED_ADD(a, b, result) checkedResult(int64_t{a} + (b), result, FEROLINDE_CHECK_SITE())
#define FEROLINDE_CHECKED_SUBTRACT(a, b, result) checkedResult(int64_t{a} - (b), result, FEROLINDE_CHECK_SITE())
#define FEROLINDE_CHECKED_MULTIPLY(a, b, result) checkedResult(int64_t{a} * (b), result, FEROLINDE_CHECK_SITE())

// Raises the structured exception for `failure`; never returns.
[[noreturn]] void raisePluginError(const Failure& failure);

// The export's edge: call once every scope of the export has closed.
inline void raiseIfFailed(const Failure& failure)
{
    if (failure)
        raisePluginError(failure);
}

// The per-thread error objects live as long as the module: set up at process
// attach, a thread's own given back at its detach, all freed at process detach.
void errorObjectsAttach();
void errorObjectsThreadDetach();
void errorObjectsDetach();
