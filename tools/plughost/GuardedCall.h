// Calling a plug-in export inside a structured-exception handler, as a host
// built with a Microsoft compiler does. The handler lives in GuardedCall.c,
// compiled by clang for the MSVC target, because mingw GCC has no
// __try/__except.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUARDED_MESSAGE_UNITS 256

typedef struct GuardedFault {
    uint32_t code;                 // the exception code
    uint32_t parameterCount;
    uintptr_t parameters[2];       // the first two exception arguments
    // Copied from the plug-in's error object while it is certainly alive
    // (inside the exception filter); hasErrorObject is 0 for any other code.
    int hasErrorObject;
    uint32_t errorKind;
    int32_t errorListIndex;
    wchar_t errorMessage[GUARDED_MESSAGE_UNITS];
} GuardedFault;

typedef void (*GuardedFunction)(void* context);

// Runs function(context). Returns 0 when it returned, 1 when it raised a
// structured exception, which is then handled and described in *fault.
// The frames between this handler and the exception run no destructors, so
// `function` must own nothing that needs one.
int runGuarded(GuardedFunction function, void* context, GuardedFault* fault);

#ifdef __cplusplus
}
#endif
