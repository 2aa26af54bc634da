// The error objects that travel with the plug-in's structured exceptions.
//
// One object per thread that raised: it outlives the raise, so a host
// handler can read it, until that thread's next error. The objects live as
// long as the module: set up at process attach, a thread's own given back at
// its detach, all freed at process detach.
#pragma once

#include <stdint.h>

#include "PluginError.h"

// The outcome of a check: no error (kind 0), or which error.
struct [[nodiscard]] Failure {
    uint32_t kind;        // 0 or PluginErrorRangeCheck ...
    int32_t listIndex;    // for PluginErrorListIndex

    explicit operator bool() const { return kind != 0; }
};

// The calling thread's error object, filled in for `failure`.
TPluginError* threadErrorObject(Failure failure);

void errorObjectsAttach();
void errorObjectsThreadDetach();
void errorObjectsDetach();
