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

// Writes into one parameter record, checking the record against the host
// array before every single write. After a failed check nothing more is
// written and the failure is kept for the caller.
class CheckedParameterWriter {
public:
    CheckedParameterWriter(TParCompo* first, uint16_t index) : first_(first), index_(index) {}

    template <typename Write>
    void operator()(Write write)
    {
        if (failure_)
            return;
        if (!hostArrayHasIndex(first_, index_)) {
            failure_ = rangeCheckError(FEROLINDE_CHECK_SITE());
            return;
        }
        write(first_[index_]);
    }

    Failure failure() const { return failure_; }

private:
    TParCompo* first_;
    uint16_t index_;
    Failure failure_ = NoFailure;
};

Failure initialiseParameters(uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                             TParCompo* const* parameters, uint16_t* counter, double* values)
{
    DoubleArrayReference valuesReference(values);
    ModuleLockGuard lock;

    TCompo* const firstComponent = *components;
    if (!hostArrayHasIndex(firstComponent, index))
        return rangeCheckError(FEROLINDE_CHECK_SITE());
    writeSymbolGeometry(firstComponent[index]);
    writeComponentName(firstComponent[index]);

    // The counter wraps in place before the overflow is reported.
    const uint16_t counterValue = static_cast<uint16_t>(*counter + 1);
    *counter = counterValue;
    if (counterValue == 0)
        return integerOverflowError(FEROLINDE_CHECK_SITE());

    CheckedParameterWriter write(*parameters, *parameterIndex);
    for (int slot = 0; slot < ParameterValueCount; ++slot)
        write([slot](TParCompo& record) { record.values[slot] = 0.0; });
    write([](TParCompo& record) { record.headCode = ParamHeadCode; });
    write([](TParCompo& record) { record.word4 = 2; });
    write([index](TParCompo& record) { record.componentIndex = index; });
    write([](TParCompo& record) { record.dword12 = 0; });
    write([counterValue](TParCompo& record) { record.counterValue = counterValue; });
    write([](TParCompo& record) { record.word18 = 2; });
    write([](TParCompo& record) { record.word44 = 0; });
    write([](TParCompo& record) { record.word46 = 1; });
    write([](TParCompo& record) { record.values[0] = InitialFirstValue; });
    write([](TParCompo& record) { record.values[1] = 0.0; });
    return write.failure();
}

}  // namespace

TBoolean InitParCompo(int64_t, uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                      TParCompo* const* parameters, int64_t, uint16_t* counter, int64_t, int64_t,
                      double* values)
{
    // Every scope of the call (the lock, the reference on `values`) has
    // closed by the time a failure is raised.
    raiseIfFailed(initialiseParameters(index, parameterIndex, components, parameters, counter, values));
    return 1;
}
