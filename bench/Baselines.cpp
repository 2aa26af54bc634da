/*
 * Defines what the benchmark divides export timings by: an empty call, a copy length and a bare
 * InitParCompo. Both functions are called through volatile pointers, which are read anew each
 * time, so the calls stay indirect.
 */
#include "Baselines.h"

#include "symbol/Geometry.h"
#include "symbol/HostArray.h"

#if defined(_MSC_VER)
#define BENCH_NOINLINE __declspec(noinline)
#else
#define BENCH_NOINLINE __attribute__((noinline))
#endif

namespace {
BENCH_NOINLINE void emptyCall() {}

// A critical section as the plug-in's lock is one, set up before main.
struct FloorLock {
    FloorLock() { InitializeCriticalSection(&section); }
    ~FloorLock() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
};
FloorLock floorLock;

BENCH_NOINLINE TBoolean initParCompoFloor(int64_t, uint16_t index, const uint16_t* parameterIndex,
                                          TCompo* const* components, TParCompo* const* parameters, int64_t,
                                          uint16_t* counter, int64_t, int64_t, double* values)
{
    // The header is reached from the pointer itself, so values must be a counted host array, not
    // null.
    volatile LONG& references = hostArrayHeader(values)->referenceCount;
    InterlockedIncrement(&references);
    EnterCriticalSection(&floorLock.section);

    // The plug-in's own writers of the records.
    writeSymbolGeometry((*components)[index]);
    writeComponentName((*components)[index]);

    // The sum is an int cut to 16 bits: 65535 gives 0, stored like any other value.
    const uint16_t counterValue = static_cast<uint16_t>(*counter + 1);
    *counter = counterValue;

    writeParameterRecord((*parameters)[*parameterIndex], index, counterValue);

    LeaveCriticalSection(&floorLock.section);
    InterlockedDecrement(&references);
    return 1;
}
}  // namespace

void (*volatile emptyCallPointer)() = &emptyCall;

// Code units in the benchmark's source text without its zero, which the copying code adds itself.
volatile size_t copyBaselineLength = 30;

TInitParCompoFunction* volatile initParCompoFloorPointer = &initParCompoFloor;
