/*
 * Calls the method slots of a caught error's class one by one and notes which of them misbehave.
 * The text is copied before the first call and the object is compared with the copy held in
 * `caught`, so a change made by any slot shows at the end.
 */
#include "ErrorSlots.h"

#include <cstring>

#include "ModuleImage.h"

namespace {

// The message's header and text up to its terminating zero, as bytes; only
// what is readable.
std::vector<uint8_t> messageBytes(const TPluginError& error)
{
    // The header lies apart from the object, so it needs its own check before it is read.
    if (error.message == nullptr || !readableMemory(pluginErrorMessageHeader(&error), sizeof(TPluginErrorStringHeader)))
        return {};
    const auto* first = reinterpret_cast<const uint8_t*>(pluginErrorMessageHeader(&error));
    size_t units = 0;
    // Each unit is checked before it is read; 4096 units is the limit when no zero turns up.
    while (units < 4096 && readableMemory(error.message + units, sizeof(wchar_t)) && error.message[units] != 0)
        ++units;
    return std::vector<uint8_t>(first, first + sizeof(TPluginErrorStringHeader) + units * sizeof(wchar_t));
}

}  // namespace

MethodSlotsCalled callMethodSlots(const CaughtException& caught, HMODULE module)
{
    MethodSlotsCalled called;
    auto* object = reinterpret_cast<TPluginError*>(caught.parameters[1]);
    const std::vector<uint8_t> messageBefore = messageBytes(caught.errorObject);
    // Offsets count from the class pointer, so the first is negative: -112 to +56 in steps of 8
    // makes 22 slots.
    const int firstSlot = static_cast<int>(offsetof(TPluginErrorClass, objectMethods)) - FEROLINDE_CLASS_POINTER_OFFSET;
    const int endOfSlots = static_cast<int>(sizeof(TPluginErrorClass)) - FEROLINDE_CLASS_POINTER_OFFSET;
    for (int offset = firstSlot; offset < endOfSlots; offset += static_cast<int>(sizeof(TPluginErrorMethod))) {
        TPluginErrorMethod method;
        // The pointer comes from the copy, so a slot that alters the object cannot move the table.
        std::memcpy(&method, static_cast<const char*>(caught.errorObject.classPointer) + offset, sizeof method);
        if (!insideModuleCode(module, reinterpret_cast<uintptr_t>(method))) {
            // A slot skipped here is not counted in slotsCalled.
            called.faults.push_back({offset, true, false, 0, 0});
            continue;
        }
        intptr_t result = 0;
        auto call = [&] { result = method(object, 1); };
        const CaughtException slotCaught = catchingSeh(call);
        ++called.slotsCalled;
        if (slotCaught.raised)
            called.faults.push_back({offset, false, true, slotCaught.code, 0});
        else if (result != 0)
            called.faults.push_back({offset, false, false, 0, result});
    }
    // A slot may have released the object, so it must be readable before the comparison.
    called.objectUnchanged =
        readableMemory(object, sizeof *object) && std::memcmp(object, &caught.errorObject, sizeof *object) == 0;
    called.messageUnchanged = messageBytes(*object) == messageBefore;
    return called;
}
