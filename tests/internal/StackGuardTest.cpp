// The module's own stack protector: a canary of the process, and a failed
// check that ends the process past every handler a host may have.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "StackGuard.h"

extern "C" uintptr_t __stack_chk_guard;
extern "C" [[noreturn]] void __stack_chk_fail(void);

namespace {

TEST(StackGuard, SeedGivesEachAttachACanaryOfItsOwn)
{
    const uintptr_t before = __stack_chk_guard;
    seedStackGuard(GetModuleHandleW(nullptr));
    const uintptr_t first = __stack_chk_guard;
    // Attaches are never within one tick of the performance counter.
    Sleep(2);
    seedStackGuard(GetModuleHandleW(nullptr));
    const uintptr_t second = __stack_chk_guard;
    EXPECT_NE(first, before);
    EXPECT_NE(second, first);
    EXPECT_NE(first, 0u);
}

// A host's handler that sees anything ends the process with its own code.
LONG CALLBACK exitOnAnyException(EXCEPTION_POINTERS*)
{
    ExitProcess(1);
}

TEST(StackGuardDeathTest, FailedCheckEndsTheProcessPastEveryHandler)
{
    EXPECT_EXIT(
        {
            AddVectoredExceptionHandler(1, exitOnAnyException);
            __stack_chk_fail();
        },
        ::testing::ExitedWithCode(static_cast<int>(STATUS_STACK_BUFFER_OVERRUN)), "");
}

}  // namespace
