// InitParCompo: a component, its parameter record and the host's counter.
#include <windows.h>

#include "Failure.h"
#include "Ferolinde.h"
#include "ModuleState.h"
#include "symbol/Geometry.h"
#include "symbol/HostArray.h"

namespace {

// Holds a reference on the host's Double array for the length of the call,
// as the host's own code does while it uses one. A negative count marks a
// constant array, which is never counted. The release follows the raise,
// not the count: raised from INT32_MAX the count reads INT32_MIN during the
// call, and must still go back to INT32_MAX.
class DoubleArrayReference {
public:
    explicit DoubleArrayReference(double* firstElement)
        : first_(firstElement), raised_(first_ != nullptr && referenceCount() >= 0)
    {
        if (raised_)
            InterlockedIncrement(&referenceCount());
    }
    ~DoubleArrayReference()
    {
        if (raised_)
            InterlockedDecrement(&referenceCount());
    }
    DoubleArrayReference(const DoubleArrayReference&) = delete;
    DoubleArrayReference& operator=(const DoubleArrayReference&) = delete;

private:
    volatile LONG& referenceCount() { return hostArrayHeader(first_)->referenceCount; }
    double* first_;
    bool raised_;
};

Failure initialiseParameters(uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                             TParCompo* const* parameters, uint16_t* counter, double* values)
{
    DoubleArrayReference valuesReference(values);
    ModuleLockGuard lock;

    TCompo* const firstComponent = *components;
    if (!hostArrayHasIndex(firstComponent, index))
        return RangeCheckError;
    writeSymbolGeometry(firstComponent[index]);
    writeComponentName(firstComponent[index]);

    // The counter wraps in place before the overflow is reported.
    const uint16_t counterValue = static_cast<uint16_t>(*counter + 1);
    *counter = counterValue;
    if (counterValue == 0)
        return IntegerOverflowError;

    // The host changes neither the array nor the index during the call: one
    // check before the first write stands for one before every write.
    TParCompo* const firstParameter = *parameters;
    const uint16_t parameterSlot = *parameterIndex;
    if (!hostArrayHasIndex(firstParameter, parameterSlot))
        return RangeCheckError;
    writeParameterRecord(firstParameter[parameterSlot], index, counterValue);
    return NoFailure;
}

}  // namespace

TBoolean InitParCompo(int64_t, uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                      TParCompo* const* parameters, int64_t, uint16_t* counter, int64_t, int64_t, double* values)
{
    // Every scope of the call (the lock, the reference on `values`) has
    // closed by the time a failure is raised.
    raiseIfFailed(initialiseParameters(index, parameterIndex, components, parameters, counter, values));
    return 1;
}
