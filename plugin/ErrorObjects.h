// The error objects that travel with the plug-in's structured exceptions.
//
// One object per thread that raised: it outlives the raise, so a host
// handler can read it, until that thread's next error. The objects live as
// long as the module: set up at process attach, a thread's own given back at
// its detach, all freed at process detach.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "PluginError.h"

// "Index de liste hors limites (-2147483648)" and its zero fit easily.
constexpr size_t ErrorTextCapacity = 64;

// One thread's error object. Objects are kept in a list owned by the module
// and reused once their thread has ended.
struct ErrorObject {
    TPluginError error;
    TPluginErrorStringHeader textHeader;  // the list-index message, formatted per error
    wchar_t text[ErrorTextCapacity];
    ErrorObject* next;
    volatile LONG inUse;
};
static_assert(offsetof(ErrorObject, text) == offsetof(ErrorObject, textHeader) + sizeof(TPluginErrorStringHeader),
              "the header sits right before the text");

// The outcome of a check: no error (kind 0), or which error.
struct [[nodiscard]] Failure {
    uint32_t kind;      // 0 or PluginErrorRangeCheck ...
    int32_t listIndex;  // for PluginErrorListIndex

    explicit operator bool() const { return kind != 0; }
};

// The calling thread's error object, filled in for `failure`.
TPluginError* threadErrorObject(Failure failure);

void errorObjectsAttach();
void errorObjectsThreadDetach();
void errorObjectsDetach();
