// How a failed check leaves an export.
//
// A check deep inside the plug-in throws a PluginFailure, so that RAII clean-up
// (the module lock, the reference on a host Double array) runs as the C++
// exception unwinds. The export's edge, runExport, catches it and only then,
// with nothing left to clean up, raises the host-visible structured exception.
// A structured exception must not start any earlier: GCC runs no destructors
// when a foreign exception unwinds its frames, and no C++ exception may reach
// the host.
#pragma once

#include <stdint.h>

#include "PluginError.h"

#if defined(_MSC_VER)
#include <intrin.h>
#define FEROLINDE_NOINLINE __declspec(noinline)
#define FEROLINDE_CHECK_SITE() _ReturnAddress()
#else
#define FEROLINDE_NOINLINE __attribute__((noinline))
#define FEROLINDE_CHECK_SITE() __builtin_return_address(0)
#endif

struct PluginFailure {
    TPluginErrorKind kind;
    int32_t listIndex;
    const void* site;  // return address into the code that made the failing check
};

[[noreturn]] FEROLINDE_NOINLINE void failRangeCheck();
[[noreturn]] FEROLINDE_NOINLINE void failIntegerOverflow();
[[noreturn]] FEROLINDE_NOINLINE void failListIndex(int32_t index);

// 32-bit signed arithmetic that fails with the integer-overflow error. Inline,
// so that a check costs a compare, not a call: some of them run under the
// module lock on every title request.
inline int32_t checkedResult(int64_t result)
{
    if (result < INT32_MIN || result > INT32_MAX)
        failIntegerOverflow();
    return static_cast<int32_t>(result);
}
inline int32_t checkedAdd(int32_t a, int32_t b)
{
    return checkedResult(int64_t{a} + b);
}
inline int32_t checkedSubtract(int32_t a, int32_t b)
{
    return checkedResult(int64_t{a} - b);
}
inline int32_t checkedMultiply(int32_t a, int32_t b)
{
    return checkedResult(int64_t{a} * b);
}

// Raises the structured exception for `failure`; never returns.
[[noreturn]] FEROLINDE_NOINLINE void raisePluginError(const PluginFailure& failure);

// Runs an export's body; a PluginFailure thrown inside becomes the structured
// exception once the body's own clean-up has run.
template <typename Body>
inline auto runExport(Body&& body) -> decltype(body())
{
    PluginFailure failure;
    try {
        return body();
    } catch (const PluginFailure& caught) {
        failure = caught;
    }
    // Outside the catch block: the C++ exception is fully finished before the
    // structured one starts unwinding into the host.
    raisePluginError(failure);
}
