// Calling into the plug-in with a structured-exception handler around the
// call, as a host does. Shared by the tests, plughost and the benchmark.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "PluginError.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAUGHT_MESSAGE_UNITS 256

typedef struct CaughtException {
    int raised;  // 0: the call returned normally
    uint32_t code;
    uint32_t flags;
    uint32_t parameterCount;
    uintptr_t parameters[15];
    // The plug-in's error (code FEROLINDE_ERROR_CODE with an error object),
    // read inside the filter the way the class library's runtime reads one
    // of its own exception objects: the object's bytes, its class name
    // through the class pointer, and the message through offset 8.
    // Each part is read only where its memory is readable: hasErrorObject
    // for the object's 64 bytes, then its class table, the class name and
    // the message each have their flag.
    int hasErrorObject;
    int errorClassReadable;
    int errorClassNameReadable;
    int errorMessageReadable;
    TPluginError errorObject;
    char errorClassName[256];  // zero-terminated
    uint32_t errorKind;
    int32_t errorListIndex;
    wchar_t errorMessage[CAUGHT_MESSAGE_UNITS];
} CaughtException;

typedef void (*SehGuardedCall)(void* context);

// Runs call(context); if it raises a structured exception, fills *caught and
// returns 1 (the exception is handled), else returns 0. The frames between
// this handler and the exception run no destructors, so `call` must own
// nothing that needs one.
int callCatchingSeh(SehGuardedCall call, void* context, CaughtException* caught);

// Non-zero when every byte of [address, address + bytes) is committed and
// readable, as VirtualQuery says: what the filter asks before it reads the
// plug-in's error object, and every other reader of the plug-in's memory.
int memoryIsReadable(const void* address, size_t bytes);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Runs call(), any callable, under the handler: what it raised (raised == 0
// when it returned). The same rule holds: `call` owns nothing that needs a
// destructor.
template <typename Call> CaughtException catchingSeh(const Call& call)
{
    CaughtException caught;
    callCatchingSeh([](void* context) { (*static_cast<const Call*>(context))(); }, const_cast<Call*>(&call), &caught);
    return caught;
}
#endif
