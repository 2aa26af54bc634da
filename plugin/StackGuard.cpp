// Compiled without stack protection: it sets the canary up and handles a
// failed check.
#include "StackGuard.h"

#include <stdint.h>

extern "C" {

// Compared by every protected frame when it returns. Not zero before the
// seed, so that code run without the module's attach (a program linked to
// the module's code) is still checked.
uintptr_t __stack_chk_guard = 0x2B992DDFA23249D6u;

[[noreturn]] void __stack_chk_fail(void);

}  // extern "C"

namespace {

// The finaliser of splitmix64: every input bit reaches every output bit.
uint64_t mixBits(uint64_t value)
{
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
    return value ^ (value >> 31);
}

}  // namespace

void seedStackGuard(HINSTANCE module)
{
    // Cheap and different in every process and load: no crypto provider.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Each part is mixed in on its own: the counter and the clock may both
    // count 100 ns, and XORed together before a mix their steps cancel.
    uint64_t seed = mixBits(static_cast<uint64_t>(counter.QuadPart));
    seed = mixBits(seed ^ (uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime));
    seed = mixBits(seed ^ (uint64_t{GetCurrentProcessId()} << 32 | GetCurrentThreadId()));
    seed = mixBits(seed ^ reinterpret_cast<uintptr_t>(&counter) ^ reinterpret_cast<uintptr_t>(module));
    __stack_chk_guard = seed != 0 ? seed : __stack_chk_guard;
}

void __stack_chk_fail(void)
{
    // A smashed stack: end the process at once, never through an exception
    // that a handler of the host could catch and go on from.
#if defined(_MSC_VER) && !defined(__clang__)
    __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
#else
    // __fastfail, which mingw does not provide.
    __asm__ __volatile__("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
#endif
}
