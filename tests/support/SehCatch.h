// Calling into the plug-in with a structured-exception handler around the
// call, as a host written with a Microsoft compiler would.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CaughtException {
    int raised;                  // 0: the call returned normally
    uint32_t code;
    uint32_t flags;
    uint32_t parameterCount;
    uintptr_t parameters[15];
    // Copied while the error object is certainly alive (inside the filter).
    uint32_t errorKind;
    int32_t errorListIndex;
    wchar_t errorMessage[128];
} CaughtException;

typedef void (*SehGuardedCall)(void* context);

// Runs call(context); if it raises a structured exception, fills *caught and
// returns 1 (the exception is handled), else returns 0.
int callCatchingSeh(SehGuardedCall call, void* context, CaughtException* caught);

#ifdef __cplusplus
}
#endif
