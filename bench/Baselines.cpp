#include "Baselines.h"

#if defined(_MSC_VER)
#define BENCH_NOINLINE __declspec(noinline)
#else
#define BENCH_NOINLINE __attribute__((noinline))
#endif

namespace {
BENCH_NOINLINE void emptyCall() {}
}  // namespace

void (*volatile emptyCallPointer)() = &emptyCall;

volatile size_t copyBaselineLength = 30;
