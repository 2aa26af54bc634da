// What the class library's runtime does with an exception object at the end
// of its handler: it destroys the object through a method slot of its class,
// and versions of the runtime differ in which. A host program calls every
// slot with (object, 1) and sees whether the object stays as it was.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "SehCatch.h"

// A method slot that misbehaved when called with (object, 1).
struct MethodSlotFault {
    int offset = 0;        // from the class pointer, as the runtime finds it: -112 ... +56
    bool notCode = false;  // it points outside the component's code, so it was not called
    bool raised = false;   // it raised `code`; else it returned `result`, which is not 0
    uint32_t code = 0;
    int64_t result = 0;
};

struct MethodSlotsCalled {
    int slotsCalled = 0;
    std::vector<MethodSlotFault> faults;
    bool objectUnchanged = false;   // its 64 bytes, against those read in the filter
    bool messageUnchanged = false;  // its header and text
};

// Calls every slot of the caught error's class that lies in `module`'s
// code. The class table must be readable (caught.errorClassReadable).
MethodSlotsCalled callMethodSlots(const CaughtException& caught, HMODULE module);
