// InitParCompo: a component, its parameter record and the host's counter.
#include <windows.h>

#include "Failure.h"
#include "Ferolinde.h"
#include "ModuleState.h"
#include "symbol/Geometry.h"

namespace {

constexpr uint32_t ParamHeadCode = 0x2E808424;
constexpr double InitialFirstValue = 9.0e15;  // bit pattern 0x433FF973CAFA8000
constexpr int ParameterValueCount = sizeof TParCompo::values / sizeof TParCompo::values[0];

// Holds a reference on the host's Double array for the length of the call,
// as the host's own code does while it uses one. A negative count marks a
// constant array, which is never counted.
class DoubleArrayReference {
public:
    explicit DoubleArrayReference(double* firstElement) : first_(firstElement)
    {
        if (first_ != nullptr && referenceCount() >= 0)
            InterlockedIncrement(&referenceCount());
    }
    ~DoubleArrayReference()
    {
        if (first_ != nullptr && referenceCount() > 0)
            InterlockedDecrement(&referenceCount());
    }
    DoubleArrayReference(const DoubleArrayReference&) = delete;
    DoubleArrayReference& operator=(const DoubleArrayReference&) = delete;

private:
    volatile LONG& referenceCount()
    {
        return hostArrayHeader(first_)->referenceCount;
    }
    double* first_;
};

// Parameter record `index`, checked against the array on every access.
TParCompo& parameterRecord(TParCompo* first, uint16_t index)
{
    if (first == nullptr || index >= hostArrayCount(first))
        failRangeCheck();
    return first[index];
}

}  // namespace

TBoolean InitParCompo(int64_t, uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                      TParCompo* const* parameters, int64_t, uint16_t* counter, int64_t, int64_t,
                      double* values)
{
    return runExport([&]() -> TBoolean {
        DoubleArrayReference valuesReference(values);
        ModuleLockGuard lock;

        TCompo* const firstComponent = *components;
        if (firstComponent == nullptr || index >= hostArrayCount(firstComponent))
            failRangeCheck();
        writeSymbolGeometry(firstComponent[index]);
        writeComponentName(firstComponent[index]);

        // The counter wraps in place before the overflow is reported.
        const uint16_t counterValue = static_cast<uint16_t>(*counter + 1);
        *counter = counterValue;
        if (counterValue == 0)
            failIntegerOverflow();

        // Each write is checked on its own: the host may not shrink the array
        // under us, but the record must never be written out of bounds.
        TParCompo* const firstParameter = *parameters;
        const uint16_t record = *parameterIndex;
        for (int slot = 0; slot < ParameterValueCount; ++slot)
            parameterRecord(firstParameter, record).values[slot] = 0.0;

        parameterRecord(firstParameter, record).headCode = ParamHeadCode;
        parameterRecord(firstParameter, record).word4 = 2;
        parameterRecord(firstParameter, record).componentIndex = index;
        parameterRecord(firstParameter, record).dword12 = 0;
        parameterRecord(firstParameter, record).counterValue = counterValue;
        parameterRecord(firstParameter, record).word18 = 2;
        parameterRecord(firstParameter, record).word44 = 0;
        parameterRecord(firstParameter, record).word46 = 1;
        parameterRecord(firstParameter, record).values[0] = InitialFirstValue;
        parameterRecord(firstParameter, record).values[1] = 0.0;
        return 1;
    });
}
