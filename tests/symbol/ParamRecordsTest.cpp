// InitParCompo as a host calls it: the component record, the host's counter
// and the parameter record written in one step, the writes that stay when a
// check fails, and the reference held on the host's Double array.
#include <gtest/gtest.h>

#include <climits>

#include "Expected.h"
#include "PluginTest.h"
#include "WideExports.h"

namespace {

// Everything a host hands InitParCompo, poisoned. The counter sits right
// before a PAGE_NOACCESS page, after two guard bytes, so a write wider than
// 16 bits shows on either side.
struct HostCall {
    // The defaults give a Double array of two values that the host holds once, which suits tests
    // that look at the records; tests about the reference count pass their own valueCount and
    // valueReferences.
    HostCall(size_t componentCount, size_t parameterCount, uint8_t poison = 0xAB, size_t valueCount = 2,
             int32_t valueReferences = 1)
        : components(componentCount, poison),
          parameters(parameterCount, poison),
          values(valueCount, poison, valueReferences),
          counterMemory(4, 0xCC),
          parameterIndexMemory(2)
    {
    }

    // Bytes 0 and 1 of the four are the guard, bytes 2 and 3 the counter, so the counter ends
    // exactly where the buffer does.
    uint16_t& counter() const { return *reinterpret_cast<uint16_t*>(counterMemory.data() + 2); }
    uint16_t& parameterIndex() const { return *parameterIndexMemory.as<uint16_t>(); }
    // Covers only the side below the counter; a write past its upper end hits the inaccessible
    // page and faults instead.
    bool counterGuardIntact() const { return counterMemory.data()[0] == 0xCC && counterMemory.data()[1] == 0xCC; }

    Bytes componentBytes() const { return bytesOf(components.bytes(), components.byteCount()); }
    Bytes parameterBytes() const { return bytesOf(parameters.bytes(), parameters.byteCount()); }
    Bytes valueBytes() const { return bytesOf(values.bytes(), values.byteCount()); }

    // The counter, the parameter index and both record arrays go in by address, the Double array
    // as the pointer itself. The zeros stand in the arguments the call does not read;
    // ReadsOnlyTheLow16BitsOfTheComponentIndex puts junk in the same places.
    uint8_t call(const Plugin& plugin, uint16_t index) const
    {
        return plugin.InitParCompo(0, index, &parameterIndex(), &components.variable, &parameters.variable, 0,
                                   &counter(), 0, 0, values.variable);
    }

    HostArray<TCompo> components;
    HostArray<TParCompo> parameters;
    HostArray<double> values;  // the PTPa: null when valueCount is 0
    FencedBuffer counterMemory;
    FencedBuffer parameterIndexMemory;
};

using ParamRecordsTest = PluginTest;

TEST_F(ParamRecordsTest, InitialisesTheComponentTheCounterAndTheParameterRecord)
{
    struct Case {
        const char* name;
        uint8_t poison;
        uint16_t componentIndex;
        uint16_t parameterIndex;
        uint16_t counter;
    };
    // Four components, three parameter records: mixing up the two arrays or
    // the two indexes shows.
    const Case cases[] = {
        {"first elements, counter 0", 0xAB, 0, 0, 0},
        {"last elements, counter one below its end", 0xFF, 3, 2, 65534},
        {"component 3 into parameter record 1", 0xAB, 3, 1, 41},
        {"component 1 into parameter record 2", 0xFF, 1, 2, 0x7FFF},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        HostCall host(4, 3, row.poison);
        host.parameterIndex() = row.parameterIndex;
        host.counter() = row.counter;
        Bytes components = host.componentBytes();
        Bytes parameters = host.parameterBytes();
        const Bytes values = host.valueBytes();
        // The sum is an int, hence the cast back to 16 bits. The highest start here is 65534,
        // which gives 65535, the last value the counter can reach without overflowing.
        const uint16_t newCounter = static_cast<uint16_t>(row.counter + 1);
        putInitialisedComponent(components.data() + elementOffset(row.componentIndex, CompoSize));
        // The parameter record takes the component's index and the counter as it stands after the
        // increment: component 3 with counter 41 leaves 3 and 42 in parameter record 1.
        putInitialisedParameter(parameters.data() + elementOffset(row.parameterIndex, ParCompoSize), row.componentIndex,
                                newCounter);

        EXPECT_EQ(host.call(plugin, row.componentIndex), 1);
        EXPECT_EQ(byteDifferences(host.componentBytes(), components), "") << "components";
        EXPECT_EQ(byteDifferences(host.parameterBytes(), parameters), "") << "parameters";
        EXPECT_EQ(host.counter(), newCounter);
        EXPECT_TRUE(host.counterGuardIntact());
        // The index is passed by address but is input only, so it must come back unchanged.
        EXPECT_EQ(host.parameterIndex(), row.parameterIndex);
        // The call raises the reference count and lowers it again, so a missing or doubled release
        // would show as a difference in the header.
        EXPECT_EQ(byteDifferences(host.valueBytes(), values), "") << "the Double array, reference count included";
        EXPECT_TRUE(pluginLockIsFree(plugin));
    }
}

TEST_F(ParamRecordsTest, AFailedCheckKeepsTheEarlierWritesAndNothingAfter)
{
    struct Case {
        const char* name;
        size_t componentCount;
        uint16_t componentIndex;
        size_t parameterCount;
        uint16_t parameterIndex;
        uint16_t counterBefore;
        ErrorKind error;
        // True once the component check has passed, because the component is written before the
        // counter is raised and that write is not undone.
        bool componentWritten;
        // On overflow the wrapped value is already stored when the error is raised, so 65535 ends
        // as 0. When only the parameter check fails, the raised counter stays: 7 ends as 8.
        uint16_t counterAfter;
    };
    // The steps run in the order component check, component write, counter, parameter check,
    // parameter write. Rows in which two checks would fail pin that order through the error they
    // expect: with component index 4 of 4 and the counter at 65535, RangeCheck must win and the
    // counter must stay at 65535.
    const Case cases[] = {
        {"component index at the count", 4, 4, 3, 0, 7, ErrorKind::RangeCheck, false, 7},
        {"largest component index", 4, 0xFFFF, 3, 0, 7, ErrorKind::RangeCheck, false, 7},
        {"component array empty", 0, 0, 3, 0, 7, ErrorKind::RangeCheck, false, 7},
        {"component check comes before the counter", 4, 4, 3, 0, 65535, ErrorKind::RangeCheck, false, 65535},
        {"counter at 65535", 4, 1, 3, 0, 65535, ErrorKind::IntegerOverflow, true, 0},
        {"counter check comes before the parameter check", 4, 1, 0, 0, 65535, ErrorKind::IntegerOverflow, true, 0},
        {"parameter index at the count", 4, 1, 3, 3, 7, ErrorKind::RangeCheck, true, 8},
        {"largest parameter index", 4, 1, 3, 0xFFFF, 7, ErrorKind::RangeCheck, true, 8},
        {"parameter array empty", 4, 1, 0, 0, 7, ErrorKind::RangeCheck, true, 8},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        HostCall host(row.componentCount, row.parameterCount);
        host.parameterIndex() = row.parameterIndex;
        host.counter() = row.counterBefore;
        Bytes components = host.componentBytes();
        // Const because in each row the call fails before it reaches the parameter write.
        const Bytes parameters = host.parameterBytes();
        const Bytes values = host.valueBytes();
        // The condition also protects the expectation itself: in the rows where it is false the
        // index lies outside the array, so its offset would point past the end of the copied
        // bytes.
        if (row.componentWritten)
            putInitialisedComponent(components.data() + elementOffset(row.componentIndex, CompoSize));

        const CaughtException caught = catchingSeh([&] { host.call(plugin, row.componentIndex); });
        EXPECT_EQ(outcomeMismatch(caught, row.error, 0, plugin.module), "");
        EXPECT_EQ(byteDifferences(host.componentBytes(), components), "") << "components";
        EXPECT_EQ(host.counter(), row.counterAfter);
        EXPECT_TRUE(host.counterGuardIntact());
        EXPECT_EQ(byteDifferences(host.parameterBytes(), parameters), "") << "parameters untouched";
        EXPECT_EQ(byteDifferences(host.valueBytes(), values), "") << "the Double array, reference count included";
        EXPECT_TRUE(pluginLockIsFree(plugin));
    }
}

TEST_F(ParamRecordsTest, TheDoubleArrayEndsAsItWasOnEveryPath)
{
    struct Array {
        const char* name;
        size_t count;  // 0: the host passes null
        int32_t references;
    };
    // Each array is run through each outcome below, 32 calls in all, so the release is checked on
    // the error paths as well as on success.
    const Array arrays[] = {
        {"null", 0, 0},
        {"reference count 0", 3, 0},
        {"reference count 1", 3, 1},
        {"shared by many", 1, 1000},
        {"one below the largest reference count", 1, INT32_MAX - 1},
        // Raised, the count wraps to INT32_MIN for the call; it must still
        // come back to INT32_MAX.
        {"largest reference count", 3, INT32_MAX},
        {"constant array (reference count -1)", 3, -1},
        {"most negative reference count", 1, INT32_MIN},
    };
    struct Outcome {
        const char* name;
        uint16_t componentIndex;
        uint16_t counter;
        uint16_t parameterIndex;
        ErrorKind error;
    };
    // The indexes fit the HostCall built in the loop, which has two components and one parameter
    // record: component index 2 and parameter index 1 are each the first one out of range.
    const Outcome outcomes[] = {
        {"success", 0, 0, 0, ErrorKind::None},
        {"component check fails", 2, 0, 0, ErrorKind::RangeCheck},
        {"counter overflows", 0, 65535, 0, ErrorKind::IntegerOverflow},
        {"parameter check fails", 0, 0, 1, ErrorKind::RangeCheck},
    };
    for (const Array& array : arrays) {
        for (const Outcome& outcome : outcomes) {
            SCOPED_TRACE(testing::Message() << array.name << ", " << outcome.name);
            HostCall host(2, 1, 0xAB, array.count, array.references);
            host.counter() = outcome.counter;
            host.parameterIndex() = outcome.parameterIndex;
            // The copy includes the header, so equal bytes afterwards mean that the count is back
            // at its starting value and that the values themselves were not touched.
            const Bytes values = host.valueBytes();

            const CaughtException caught = catchingSeh([&] { host.call(plugin, outcome.componentIndex); });
            EXPECT_EQ(outcomeMismatch(caught, outcome.error, 0, plugin.module), "");
            EXPECT_EQ(byteDifferences(host.valueBytes(), values), "");
            EXPECT_TRUE(pluginLockIsFree(plugin));
        }
    }
}

TEST_F(ParamRecordsTest, ComponentIndexesFrom0x8000UpReachTheirElementAndOffset8ZeroExtended)
{
    SparseHostArray<TCompo> components(0xAB);
    // Both indexes have the top bit set. Sign-extended, 0x8000 would become -32768 and 0xFFFF
    // would become -1, and the element address would fall before the array.
    for (uint16_t index : {0x8000, 0xFFFF}) {
        SCOPED_TRACE(testing::Message() << "component index 0x" << std::hex << index);
        // Only the element under test is committed and compared, so the array need not be filled
        // up to index 0xFFFF.
        uint8_t* element = reinterpret_cast<uint8_t*>(components.commit(index));
        Bytes expectedElement(CompoSize, 0xAB);
        putInitialisedComponent(expectedElement.data());
        HostArray<TParCompo> parameters(1, 0xCD);
        Bytes expectedParameters = bytesOf(parameters.bytes(), parameters.byteCount());
        // The index is stored wider than 16 bits, in offsets 8 to 11, and has to be zero-extended
        // there: 0x8000 must be kept as 0x00008000, not 0xFFFF8000. The 42 is the counter of 41
        // after its increment.
        putInitialisedParameter(expectedParameters.data() + elementOffset(0, ParCompoSize), index, 42);
        uint16_t counter = 41;
        const uint16_t parameterIndex = 0;

        // A wrongly computed address would most likely fault, and catching that turns it into a
        // reported mismatch for this index instead of the end of the test.
        const CaughtException made =
            catchingSeh([&] { EXPECT_EQ(plugin.MakeCompo(0, index, &components.variable, 0, 0, 0, 9), 1); });
        EXPECT_EQ(outcomeMismatch(made, ErrorKind::None, 0, plugin.module), "") << "MakeCompo";
        EXPECT_EQ(byteDifferences(bytesOf(element, CompoSize), expectedElement), "") << "MakeCompo";

        // Poisoned again, or the next comparison would pass on what MakeCompo left behind even if
        // InitParCompo wrote nothing.
        std::memset(element, 0xAB, CompoSize);
        const CaughtException initialised = catchingSeh([&] {
            EXPECT_EQ(plugin.InitParCompo(0, index, &parameterIndex, &components.variable, &parameters.variable, 0,
                                          &counter, 0, 0, nullptr),
                      1);
        });
        EXPECT_EQ(outcomeMismatch(initialised, ErrorKind::None, 0, plugin.module), "") << "InitParCompo";
        EXPECT_EQ(byteDifferences(bytesOf(element, CompoSize), expectedElement), "") << "InitParCompo";
        EXPECT_EQ(byteDifferences(bytesOf(parameters.bytes(), parameters.byteCount()), expectedParameters), "")
            << "the parameter record, offsets 8-11 included";
        EXPECT_EQ(counter, 42);
    }
}

// Makes the page holding a host array's header read-only for the scope.
class ReadOnlyHeader {
public:
    // VirtualProtect works on whole pages, so whatever shares a page with the header is read-only
    // too while this object lives. The const_cast is needed only because the function takes a
    // non-const pointer; nothing is written through it.
    explicit ReadOnlyHeader(const void* header) : header_(const_cast<void*>(header))
    {
        EXPECT_TRUE(VirtualProtect(header_, HostArrayHeaderSize, PAGE_READONLY, &previous_));
    }
    // VirtualProtect fails without a place to store the old protection, so previous_ is passed
    // again for that; its value has already been read as the protection to restore.
    ~ReadOnlyHeader() { VirtualProtect(header_, HostArrayHeaderSize, previous_, &previous_); }
    // A copy would restore the protection a second time, possibly while the other object still
    // counts on it.
    ReadOnlyHeader(const ReadOnlyHeader&) = delete;
    ReadOnlyHeader& operator=(const ReadOnlyHeader&) = delete;

private:
    void* header_;
    DWORD previous_ = 0;
};

TEST_F(ParamRecordsTest, AConstantDoubleArrayIsNeverWritten)
{
    // A constant array may live in read-only memory: its count is read, never
    // written, on success and on failure.
    for (uint16_t parameterIndex : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "parameter index " << parameterIndex);
        HostCall host(1, 1, 0xAB, 2, -1);
        host.parameterIndex() = parameterIndex;
        const Bytes values = host.valueBytes();

        CaughtException caught;
        {
            ReadOnlyHeader readOnly(host.values.bytes());
            caught = catchingSeh([&] { host.call(plugin, 0); });
        }
        EXPECT_EQ(
            outcomeMismatch(caught, parameterIndex == 0 ? ErrorKind::None : ErrorKind::RangeCheck, 0, plugin.module),
            "");
        EXPECT_EQ(byteDifferences(host.valueBytes(), values), "");
        EXPECT_TRUE(pluginLockIsFree(plugin));
    }
}

TEST_F(ParamRecordsTest, TheReferenceIsTakenFirstBeforeTheLockAndAnyWrite)
{
    // Probe: with the header read-only, taking the reference faults. The
    // fault must come before the lock is taken (no clean-up would release it)
    // and before any host record or the counter is written.
    HostCall host(1, 1, 0xAB, 2, 1);
    const Bytes components = host.componentBytes();
    const Bytes parameters = host.parameterBytes();
    const Bytes values = host.valueBytes();
    host.counter() = 5;

    CaughtException caught;
    {
        ReadOnlyHeader readOnly(host.values.bytes());
        // Index 0 is valid in both arrays and the counter is far from its limit, so the read-only
        // header is the only thing that can stop this call.
        caught = catchingSeh([&] { host.call(plugin, 0); });
    }
    EXPECT_TRUE(caught.raised);
    EXPECT_EQ(caught.code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(byteDifferences(host.componentBytes(), components), "");
    EXPECT_EQ(host.counter(), 5);
    EXPECT_EQ(byteDifferences(host.parameterBytes(), parameters), "");
    EXPECT_EQ(byteDifferences(host.valueBytes(), values), "");
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

TEST_F(ParamRecordsTest, ReadsOnlyTheLow16BitsOfTheComponentIndex)
{
    // Every argument a full 64-bit value, so junk can sit above the 16-bit index.
    const auto initParCompo = WideExports(plugin).InitParCompo;
    const uint64_t junk = 0xDEADBEEFDEADBEEF;  // in every argument it must not read
    struct Case {
        uint64_t index;
        uint16_t component;
    };
    // The low 16 bits give elements 1, 3 and 0. A read of 32 bits would go wrong on the first two
    // rows, a read of 64 bits on all three.
    const Case cases[] = {{0xABCD0001, 1}, {0xFFFFFFFFFFFF0003, 3}, {0x0000000100000000, 0}};
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "index 0x" << std::hex << row.index);
        HostCall host(4, 2);
        host.parameterIndex() = 1;
        host.counter() = 9;
        Bytes components = host.componentBytes();
        Bytes parameters = host.parameterBytes();
        putInitialisedComponent(components.data() + elementOffset(row.component, CompoSize));
        // The record must hold the index cut to 16 bits as well: for 0xABCD0001 it is 1, and junk
        // carried along from the wide argument would show in the upper half of offsets 8 to 11.
        // The 10 is the counter of 9 after its increment.
        putInitialisedParameter(parameters.data() + elementOffset(1, ParCompoSize), row.component, 10);

        EXPECT_EQ(initParCompo(junk, row.index, &host.parameterIndex(), &host.components.variable,
                               &host.parameters.variable, junk, &host.counter(), junk, junk, host.values.variable),
                  1);
        EXPECT_EQ(byteDifferences(host.componentBytes(), components), "") << "components";
        EXPECT_EQ(byteDifferences(host.parameterBytes(), parameters), "") << "parameters, offsets 8-11 included";
        EXPECT_EQ(host.counter(), 10);
    }
}

}  // namespace
