// MakeCompo and InitParCompo write the host's records while holding the
// plug-in's lock, and InitParCompo holds a reference on the host's Double
// array all the while. The writing thread is stopped at its first touch of
// each record, and the lock and the reference count are looked at from
// other threads while it stands there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AccessTraps.h"
#include "Expected.h"
#include "PluginTest.h"

namespace {

constexpr DWORD StillWaitingMilliseconds = 200;
constexpr DWORD ReturnMilliseconds = 5000;

struct Stop {
    std::string trap;
    bool lockHeld;        // every thread taking the lock still waited, the last one for 200 ms
    long referenceCount;  // the Double array's, read while the writer stood there
};

struct StoppedCall {
    std::vector<Stop> stops;
    CaughtException caught{};
    bool returned = false;  // the call came back after its last stop
    bool lockTakersReturned = false;
};

// Runs `call` on a thread of its own. At each stop a new thread starts taking
// the lock; none may get it before the call is back, and all must after.
StoppedCall runWithTraps(const Plugin& plugin, AccessTraps& traps, const std::function<void()>& call,
                         const volatile long* referenceCount)
{
    StoppedCall result;
    std::vector<std::unique_ptr<HostThread>> lockTakers;
    {
        HostThread writer([&] { result.caught = catchingSeh(call); });
        while (const char* trap = traps.waitForStop(writer.handle(), ReturnMilliseconds)) {
            // One short locked call, so that a taker is back as soon as it
            // has had the lock once.
            lockTakers.push_back(std::make_unique<HostThread>([&plugin] {
                HBITMAP none = nullptr;
                plugin.SupImage(&none);
            }));
            // Held since the first stop: the takers of earlier stops wait too.
            bool held = !lockTakers.back()->returnedWithin(StillWaitingMilliseconds);
            for (const auto& taker : lockTakers)
                held = held && !taker->returnedWithin(0);
            result.stops.push_back(Stop{trap, held, referenceCount != nullptr ? *referenceCount : 0});
            traps.resume();
        }
        traps.releaseAll();
        result.returned = writer.returnedWithin(ReturnMilliseconds);
    }
    result.lockTakersReturned = true;
    for (const auto& taker : lockTakers)
        result.lockTakersReturned = taker->returnedWithin(ReturnMilliseconds) && result.lockTakersReturned;
    return result;
}

std::string stopsText(const StoppedCall& call)
{
    std::string text;
    for (const Stop& stop : call.stops)
        text += stop.trap + (stop.lockHeld ? " (lock held); " : " (lock free); ");
    return text.empty() ? "no stop" : text;
}

using RecordWritesUnderLock = PluginTest;

TEST_F(RecordWritesUnderLock, MakeCompoWritesTheComponentWhileHoldingTheLock)
{
    PageAlignedHostArray<TCompo> components(1, 0xAB);
    Bytes expected = components.elementBytes();
    putInitialisedComponent(expected.data());
    AccessTraps traps;
    ASSERT_TRUE(traps.add("component record", components.variable, CompoSize));

    const StoppedCall call = runWithTraps(
        plugin, traps, [&] { plugin.MakeCompo(0, 0, &components.variable, 0, 0, 0, 12); }, nullptr);
    ASSERT_EQ(call.stops.size(), 1u) << stopsText(call);
    EXPECT_TRUE(call.stops[0].lockHeld) << stopsText(call);
    EXPECT_TRUE(call.returned);
    EXPECT_FALSE(call.caught.raised);
    EXPECT_TRUE(call.lockTakersReturned);
    EXPECT_EQ(byteDifferences(components.elementBytes(), expected), "");
}

TEST_F(RecordWritesUnderLock, InitParCompoWritesEveryRecordWhileHoldingTheLockAndTheArrayReference)
{
    struct Row {
        const char* name;
        size_t valueCount;  // 0: the host passes null
        int32_t references;
        long referencesDuringTheCall;
    };
    const Row rows[] = {
        {"null Double array", 0, 0, 0},
        {"reference count 0", 2, 0, 1},
        {"reference count 1", 2, 1, 2},
        {"largest reference count: raised, it wraps", 2, INT32_MAX, INT32_MIN},
        {"constant array (reference count -1)", 2, -1, -1},
    };
    const char* const traps[] = {"component record", "counter", "parameter record"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageAlignedHostArray<TCompo> components(1, 0xAB);
        PageAlignedHostArray<TParCompo> parameters(1, 0xCD);
        Pages counterPage(sizeof(uint16_t), 0);
        auto* counter = reinterpret_cast<uint16_t*>(counterPage.data());
        const uint16_t parameterIndex = 0;
        HostArray<double> values(row.valueCount, 0x5A, row.references);
        Bytes expectedComponents = components.elementBytes();
        Bytes expectedParameters = parameters.elementBytes();
        putInitialisedComponent(expectedComponents.data());
        putInitialisedParameter(expectedParameters.data(), 0, 1);

        AccessTraps trapSet;
        ASSERT_TRUE(trapSet.add(traps[0], components.variable, CompoSize));
        ASSERT_TRUE(trapSet.add(traps[1], counter, sizeof *counter));
        ASSERT_TRUE(trapSet.add(traps[2], parameters.variable, ParCompoSize));
        const StoppedCall call = runWithTraps(
            plugin, trapSet,
            [&] {
                plugin.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, counter, 0, 0,
                                    values.variable);
            },
            row.valueCount != 0 ? &values.header().referenceCount : nullptr);

        ASSERT_EQ(call.stops.size(), 3u) << stopsText(call);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(call.stops[i].trap, traps[i]);
            EXPECT_TRUE(call.stops[i].lockHeld) << call.stops[i].trap << ": " << stopsText(call);
            if (row.valueCount != 0) {
                EXPECT_EQ(call.stops[i].referenceCount, row.referencesDuringTheCall) << call.stops[i].trap;
            }
        }
        EXPECT_TRUE(call.returned);
        EXPECT_FALSE(call.caught.raised);
        EXPECT_TRUE(call.lockTakersReturned);
        EXPECT_EQ(values.header().referenceCount, row.references) << "given back after the call";
        EXPECT_EQ(byteDifferences(components.elementBytes(), expectedComponents), "") << "components";
        EXPECT_EQ(byteDifferences(parameters.elementBytes(), expectedParameters), "") << "parameters";
        EXPECT_EQ(*counter, 1);
    }
}

}  // namespace
