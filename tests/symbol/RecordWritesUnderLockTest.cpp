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

#include "Expected.h"
#include "PluginTest.h"

namespace {

constexpr DWORD StillWaitingMilliseconds = 200;
constexpr DWORD ReturnMilliseconds = 5000;

size_t pageSize()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

// Committed pages of their own, so that they can be protected alone.
class Pages {
public:
    Pages(size_t bytes, uint8_t fill)
        : size_((bytes + pageSize() - 1) / pageSize() * pageSize()),
          base_(static_cast<uint8_t*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)))
    {
        if (base_ == nullptr)
            throw std::bad_alloc();
        std::memset(base_, fill, size_);
    }
    ~Pages() { VirtualFree(base_, 0, MEM_RELEASE); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    uint8_t* data() const { return base_; }

private:
    size_t size_;
    uint8_t* base_;
};

// A host array whose element 0 starts a page: its elements can be protected
// while its header, on the page before, stays readable.
template <typename Element>
class PageAlignedHostArray {
public:
    PageAlignedHostArray(size_t count, uint8_t fill)
        : count_(count), pages_(pageSize() + count * sizeof(Element), fill)
    {
        auto* header = reinterpret_cast<THostArrayHeader*>(pages_.data() + pageSize() - HostArrayHeaderSize);
        header->referenceCount = 1;
        header->count = static_cast<int64_t>(count);
        variable = reinterpret_cast<Element*>(pages_.data() + pageSize());
    }
    Element* variable;
    Bytes elementBytes() const { return bytesOf(variable, count_ * sizeof(Element)); }

private:
    size_t count_;
    Pages pages_;
};

// Stops a thread at its first touch of each of a few host ranges: their pages
// are made PAGE_NOACCESS, and a vectored handler holds the faulting thread
// until the test lets it go on; then the pages are opened and the access is
// made again. One set of traps at a time.
class AccessTraps {
public:
    AccessTraps()
        : stopped_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          resume_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        active_ = this;
        handler_ = AddVectoredExceptionHandler(1, onFault);
    }
    ~AccessTraps()
    {
        releaseAll();
        RemoveVectoredExceptionHandler(handler_);
        active_ = nullptr;
        for (Trap& trap : traps_)
            open(trap);
        CloseHandle(resume_);
        CloseHandle(stopped_);
    }
    AccessTraps(const AccessTraps&) = delete;
    AccessTraps& operator=(const AccessTraps&) = delete;

    // Call before the thread runs; each range must own its pages.
    void add(const char* name, const void* begin, size_t bytes)
    {
        const auto first = reinterpret_cast<uintptr_t>(begin) / pageSize() * pageSize();
        const auto end = (reinterpret_cast<uintptr_t>(begin) + bytes + pageSize() - 1) / pageSize() * pageSize();
        traps_.push_back(Trap{name, reinterpret_cast<uint8_t*>(first), end - first, 0});
        DWORD previous;
        EXPECT_TRUE(VirtualProtect(traps_.back().begin, traps_.back().bytes, PAGE_NOACCESS, &previous));
    }

    // The name of the trap the thread stands at, or null once `thread` has
    // ended or nothing happened within the timeout.
    const char* waitForStop(HANDLE thread, DWORD timeoutMilliseconds) const
    {
        const HANDLE either[] = {stopped_, thread};
        if (WaitForMultipleObjects(2, either, FALSE, timeoutMilliseconds) != WAIT_OBJECT_0)
            return nullptr;
        return stoppedAt_;
    }
    void resume() const { SetEvent(resume_); }
    // Every later touch goes straight on.
    void releaseAll()
    {
        InterlockedExchange(&releasing_, 1);
        SetEvent(resume_);
    }

private:
    struct Trap {
        const char* name;
        uint8_t* begin;
        size_t bytes;
        volatile LONG hit;
    };

    static void open(Trap& trap)
    {
        DWORD previous;
        VirtualProtect(trap.begin, trap.bytes, PAGE_READWRITE, &previous);
    }

    static LONG CALLBACK onFault(EXCEPTION_POINTERS* pointers)
    {
        const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
        AccessTraps* self = active_;
        if (self == nullptr || record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        const auto* address = reinterpret_cast<const uint8_t*>(record.ExceptionInformation[1]);
        for (Trap& trap : self->traps_) {
            if (address < trap.begin || address >= trap.begin + trap.bytes ||
                InterlockedExchange(&trap.hit, 1) != 0)
                continue;
            if (InterlockedCompareExchange(&self->releasing_, 0, 0) == 0) {
                self->stoppedAt_ = trap.name;
                SetEvent(self->stopped_);
                WaitForSingleObject(self->resume_, 10000);  // bounded: a failed test must not hang
            }
            open(trap);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static inline AccessTraps* volatile active_ = nullptr;
    std::vector<Trap> traps_;
    HANDLE stopped_;
    HANDLE resume_;
    const char* volatile stoppedAt_ = nullptr;
    volatile LONG releasing_ = 0;
    PVOID handler_ = nullptr;
};

struct Stop {
    std::string trap;
    bool lockHeld;         // every thread taking the lock still waited, the last one for 200 ms
    long referenceCount;   // the Double array's, read while the writer stood there
};

struct StoppedCall {
    std::vector<Stop> stops;
    CaughtException caught{};
    bool returned = false;        // the call came back after its last stop
    bool lockTakersReturned = false;
};

// Runs `call` on a thread of its own. At each stop a new thread starts taking
// the lock; none may get it before the call is back, and all must after.
StoppedCall runWithTraps(const Plugin& plugin, AccessTraps& traps, const std::function<void()>& call,
                         const volatile long* referenceCount)
{
    StoppedCall result;
    std::vector<std::unique_ptr<TestThread>> lockTakers;
    {
        TestThread writer([&] { result.caught = catchingSeh(call); });
        while (const char* trap = traps.waitForStop(writer.handle(), ReturnMilliseconds)) {
            // One short locked call, so that a taker is back as soon as it
            // has had the lock once.
            lockTakers.push_back(std::make_unique<TestThread>([&plugin] {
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
    traps.add("component record", components.variable, CompoSize);

    const StoppedCall call =
        runWithTraps(plugin, traps, [&] { plugin.MakeCompo(0, 0, &components.variable, 0, 0, 0, 12); }, nullptr);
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
        trapSet.add(traps[0], components.variable, CompoSize);
        trapSet.add(traps[1], counter, sizeof *counter);
        trapSet.add(traps[2], parameters.variable, ParCompoSize);
        const StoppedCall call = runWithTraps(
            plugin, trapSet,
            [&] {
                plugin.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, counter,
                                    0, 0, values.variable);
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
