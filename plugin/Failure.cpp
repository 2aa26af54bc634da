#include "Failure.h"

#include <windows.h>

#include "ErrorObjects.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define FEROLINDE_RETURN_ADDRESS() _ReturnAddress()
#else
#define FEROLINDE_RETURN_ADDRESS() __builtin_return_address(0)
#endif

void raisePluginError(Failure failure)
{
    // Inside the export, where its failing check was.
    const void* const site = FEROLINDE_RETURN_ADDRESS();
    const ULONG_PTR arguments[FEROLINDE_ERROR_ARGUMENTS] = {
        reinterpret_cast<ULONG_PTR>(site), reinterpret_cast<ULONG_PTR>(threadErrorObject(failure)), 0, 0, 0, 0, 0};
    RaiseException(FEROLINDE_ERROR_CODE, EXCEPTION_NONCONTINUABLE, FEROLINDE_ERROR_ARGUMENTS, arguments);

    // Non-continuable: control never comes back. A trap rather than a loop,
    // which Wine's unwinder would hang on.
#if defined(_MSC_VER) && !defined(__clang__)
    __fastfail(7 /* FAST_FAIL_FATAL_APP_EXIT */);
#else
    __builtin_trap();
#endif
}
