// Hundreds of load-call-unload cycles and thousands of bitmaps in one
// process: every load works, every error is caught, every bitmap goes back,
// and the process keeps neither memory nor slots from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "ProcessCounters.h"
#include "StressSupport.h"

namespace {

constexpr int WarmUpCycles = 20;
constexpr int MeasuredCycles = 300;
// Fixed slack for what the platform itself may allocate meanwhile; a load
// that leaks even 1 KB exceeds it over the measured cycles.
constexpr size_t MemorySlackBytes = 256 * 1024;
// Committed memory moves by whole heap segments (1 MB seen under Wine on a
// busy machine); the heap figure above catches a small leak, this one a
// leak of whole pages or mappings.
constexpr size_t CommittedSlackBytes = 4 * 1024 * 1024;

struct Usage {
    size_t committed;
    size_t heap;
    int freeSlots;
};

Usage usageNow()
{
    return Usage{committedBytes(), heapBytesInUse(), freeThreadLocalSlots()};
}

std::string growth(const Usage& before, const Usage& after, int cycles)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "over %d cycles: committed memory %+lld bytes, heap in use %+lld bytes (%lld per cycle), "
                  "free TLS slots %d -> %d",
                  cycles, static_cast<long long>(after.committed) - static_cast<long long>(before.committed),
                  static_cast<long long>(after.heap) - static_cast<long long>(before.heap),
                  (static_cast<long long>(after.heap) - static_cast<long long>(before.heap)) / cycles, before.freeSlots,
                  after.freeSlots);
    return text;
}

DWORD WINAPI raiseOnce(void* parameter)
{
    const Plugin& plugin = *static_cast<const Plugin*>(parameter);
    wchar_t title[4];
    const CaughtException caught = catchingSeh([&] { plugin.GetCompo(title, 0, 9, 0); });
    return outcomeMismatch(caught, ErrorKind::RangeCheck, 0, plugin.module).empty() ? 0 : 1;
}

// Threads that have each raised one error and wait, alive, until released:
// host threads that outlive a load.
class ParkedThreads {
public:
    ParkedThreads(const Plugin& plugin, int count) : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        for (int i = 0; i < count; ++i) {
            auto parked =
                std::make_unique<Parked>(Parked{&plugin, release_, CreateEventW(nullptr, TRUE, FALSE, nullptr)});
            parked->thread = CreateThread(nullptr, 0, raiseThenPark, parked.get(), 0, nullptr);
            threads_.push_back(std::move(parked));
        }
        for (const auto& parked : threads_)
            WaitForSingleObject(parked->raised, 10000);
    }
    ~ParkedThreads()
    {
        release();
        for (const auto& parked : threads_) {
            CloseHandle(parked->thread);
            CloseHandle(parked->raised);
        }
        CloseHandle(release_);
    }
    ParkedThreads(const ParkedThreads&) = delete;
    ParkedThreads& operator=(const ParkedThreads&) = delete;

    // Each raised the plug-in's error as a host is promised.
    bool allRaised() const
    {
        for (const auto& parked : threads_) {
            if (parked->thread == nullptr || parked->result != 0)
                return false;
        }
        return true;
    }
    // Lets them end; true when all have ended within 10 s.
    bool release()
    {
        SetEvent(release_);
        bool ended = true;
        for (const auto& parked : threads_)
            ended = WaitForSingleObject(parked->thread, 10000) == WAIT_OBJECT_0 && ended;
        return ended;
    }

private:
    struct Parked {
        const Plugin* plugin;
        HANDLE release;
        HANDLE raised;
        HANDLE thread = nullptr;
        volatile DWORD result = 2;
    };

    static DWORD WINAPI raiseThenPark(void* parameter)
    {
        Parked& parked = *static_cast<Parked*>(parameter);
        parked.result = raiseOnce(const_cast<Plugin*>(parked.plugin));
        SetEvent(parked.raised);
        WaitForSingleObject(parked.release, 60000);
        return 0;
    }

    HANDLE release_;
    std::vector<std::unique_ptr<Parked>> threads_;
};

// One load: the title, a caught error, optionally errors on other threads
// (one ending before the unload, one after it), the lock, the unload.
void oneCycle(int cycle, bool raiseErrors)
{
    Plugin plugin;
    ASSERT_TRUE(plugin.load()) << "cycle " << cycle;
    const uint16_t language = Titles[cycle % 13].language;
    wchar_t title[64];
    plugin.GetCompo(title, 64, language, 0);
    ASSERT_EQ(std::wstring(title), expectedTitle(language)) << "cycle " << cycle;

    std::optional<ParkedThreads> parked;
    if (raiseErrors) {
        const CaughtException caught = catchingSeh([&] { plugin.GetCompo(title, INT32_MIN, language, 0); });
        ASSERT_EQ(outcomeMismatch(caught, ErrorKind::IntegerOverflow, 0, plugin.module), "") << "cycle " << cycle;

        HANDLE ended = CreateThread(nullptr, 0, raiseOnce, &plugin, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(ended, 10000), WAIT_OBJECT_0) << "cycle " << cycle;
        DWORD result = 2;
        GetExitCodeThread(ended, &result);
        CloseHandle(ended);
        EXPECT_EQ(result, 0u) << "cycle " << cycle << ": error on another thread";

        if (cycle % 10 == 0) {
            parked.emplace(plugin, 1);
            EXPECT_TRUE(parked->allRaised()) << "cycle " << cycle << ": error on a thread that outlives the load";
        }
        EXPECT_TRUE(pluginLockIsFree(plugin)) << "cycle " << cycle;
    }
    plugin.unload();
    EXPECT_EQ(GetModuleHandleW(L"Ferolinde.dll"), nullptr) << "cycle " << cycle << ": still loaded";

    if (parked) {
        EXPECT_TRUE(parked->release()) << "cycle " << cycle;  // the thread ends with the plug-in gone
    }
}

void runCycles(bool raiseErrors, Usage& afterWarmUp, Usage& atEnd)
{
    for (int cycle = 0; cycle < WarmUpCycles; ++cycle)
        ASSERT_NO_FATAL_FAILURE(oneCycle(cycle, raiseErrors));
    afterWarmUp = usageNow();
    for (int cycle = WarmUpCycles; cycle < WarmUpCycles + MeasuredCycles; ++cycle)
        ASSERT_NO_FATAL_FAILURE(oneCycle(cycle, raiseErrors));
    atEnd = usageNow();
}

TEST(Lifecycle, UnloadGivesBackWhatALoadTook)
{
    Usage before{}, after{};
    ASSERT_NO_FATAL_FAILURE(runCycles(false, before, after));
    const std::string measured = growth(before, after, MeasuredCycles);
    std::printf("load-call-unload %s\n", measured.c_str());
    SCOPED_TRACE(measured);
    EXPECT_LE(after.committed, before.committed + CommittedSlackBytes);
    EXPECT_LE(after.heap, before.heap + MemorySlackBytes);
    EXPECT_EQ(after.freeSlots, before.freeSlots);
}

TEST(Lifecycle, ErrorsRaisedOnAnyThreadLeaveNothingBehindAfterUnload)
{
    // The error object is per thread; whatever holds it must go with the
    // module, for the threads that ended and for those still running.
    Usage before{}, after{};
    ASSERT_NO_FATAL_FAILURE(runCycles(true, before, after));
    const std::string measured = growth(before, after, MeasuredCycles);
    std::printf("load-raise-unload %s\n", measured.c_str());
    SCOPED_TRACE(measured);
    EXPECT_EQ(after.freeSlots, before.freeSlots)
        << "each load that raised an error kept a thread-local-storage slot; once the process has none left, "
           "the next raise aborts it";
    EXPECT_LE(after.committed, before.committed + CommittedSlackBytes);
    EXPECT_LE(after.heap, before.heap + MemorySlackBytes);
}

TEST(Lifecycle, ThreadsThatRaiseOnceAndEndLeaveTheHeapAsItWas)
{
    // Each thread's error object goes back when the thread ends, for the next
    // thread to take: the heap neither grows with the threads nor loses a byte.
    Plugin plugin;
    ASSERT_TRUE(plugin.load());
    constexpr int ThreadsAtOnce = 8;
    constexpr int Rounds = 375;  // 3,000 threads
    auto runRound = [&](int round) {
        HANDLE threads[ThreadsAtOnce];
        for (HANDLE& thread : threads) {
            thread = CreateThread(nullptr, 0, raiseOnce, &plugin, 0, nullptr);
            ASSERT_NE(thread, nullptr);
        }
        ASSERT_EQ(WaitForMultipleObjects(ThreadsAtOnce, threads, TRUE, 10000), WAIT_OBJECT_0) << "round " << round;
        for (HANDLE thread : threads) {
            DWORD result = 2;
            GetExitCodeThread(thread, &result);
            CloseHandle(thread);
            EXPECT_EQ(result, 0u) << "round " << round;
        }
    };
    {
        // As many error objects as threads that ever raise at once: all of
        // them raised and alive together.
        ParkedThreads parked(plugin, ThreadsAtOnce);
        ASSERT_TRUE(parked.allRaised());
    }
    ASSERT_NO_FATAL_FAILURE(runRound(0));  // and the platform's own first use
    const size_t before = heapBytesInUse();
    for (int round = 1; round <= Rounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(runRound(round));
    }
    const size_t after = heapBytesInUse();
    EXPECT_EQ(static_cast<long long>(after) - static_cast<long long>(before), 0)
        << "heap bytes in use after " << Rounds * ThreadsAtOnce << " threads that each raised once";
    plugin.unload();
}

TEST(Lifecycle, EachUnloadGivesTheHeapBackToTheByteWhileThreadsThatRaisedLiveOn)
{
    // The error objects of threads still running at the unload go with the
    // module: about 150 bytes each that no page-granular count would show.
    constexpr int WarmUp = 5;
    constexpr int Measured = 100;
    constexpr int ThreadsAlive = 3;
    size_t atWarmUp = 0;
    for (int cycle = 0; cycle < WarmUp + Measured; ++cycle) {
        {
            Plugin plugin;
            ASSERT_TRUE(plugin.load());
            ParkedThreads parked(plugin, ThreadsAlive);
            ASSERT_TRUE(parked.allRaised()) << "cycle " << cycle;
            plugin.unload();
            ASSERT_TRUE(parked.release()) << "cycle " << cycle;  // they end with the plug-in gone
        }
        const size_t heap = heapBytesInUse();
        if (cycle == WarmUp - 1) {
            atWarmUp = heap;
        } else if (cycle >= WarmUp) {
            ASSERT_EQ(static_cast<long long>(heap) - static_cast<long long>(atWarmUp), 0)
                << "heap bytes in use after cycle " << cycle << ", against the end of the warm-up";
        }
    }
}

TEST(Lifecycle, ThousandsOfBitmapsAreCreatedAndEveryOneIsDeleted)
{
    Plugin plugin;
    ASSERT_TRUE(plugin.load());
    constexpr int Batches = 30;
    constexpr int PerBatch = 100;  // held at once, then returned
    auto runBatch = [&](int batch) {
        std::vector<HBITMAP> held(PerBatch);
        TCompo component;
        for (int i = 0; i < PerBatch; ++i) {
            if (i % 2 == 0)
                plugin.ImagCompo(i, &held[i], static_cast<uint16_t>(i));
            else
                plugin.DonneCompo(&held[i], &component, static_cast<TBoolean>(i & 1));
            BITMAP info{};
            ASSERT_EQ(GetObjectW(held[i], sizeof info, &info), static_cast<int>(sizeof info))
                << "batch " << batch << " bitmap " << i;
            ASSERT_EQ(info.bmWidth, 16);
            ASSERT_EQ(info.bmHeight, 16);
        }
        for (int i = 0; i < PerBatch; ++i) {
            const HBITMAP bitmap = held[i];
            plugin.SupImage(&held[i]);
            ASSERT_EQ(held[i], nullptr);
            // Checked before anything else is created, so the handle value
            // cannot have been given to a new object yet.
            ASSERT_EQ(GetObjectType(bitmap), 0u) << "batch " << batch << " bitmap " << i << " was not deleted";
        }
    };

    ASSERT_NO_FATAL_FAILURE(runBatch(0));
    const std::optional<GdiObjectCount> gdiBefore = gdiObjectCount();
    const size_t committedBefore = committedBytes();
    const size_t heapBefore = heapBytesInUse();
    for (int batch = 1; batch < Batches; ++batch)
        ASSERT_NO_FATAL_FAILURE(runBatch(batch));
    const std::optional<GdiObjectCount> gdiAfter = gdiObjectCount();
    const size_t committedAfter = committedBytes();
    const size_t heapAfter = heapBytesInUse();

    const std::string gdi = gdiBefore && gdiAfter ? "counted by " + gdiAfter->since(*gdiBefore) : "not countable here";
    std::printf(
        "bitmaps: %d created and deleted; GDI objects %s; committed memory %+lld bytes, heap in use "
        "%+lld bytes\n",
        Batches * PerBatch, gdi.c_str(),
        static_cast<long long>(committedAfter) - static_cast<long long>(committedBefore),
        static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore));
    if (gdiBefore && gdiAfter) {
        EXPECT_EQ(gdiAfter->heldBeyond(*gdiBefore), 0) << gdi;
    }
    EXPECT_LE(committedAfter, committedBefore + CommittedSlackBytes);
    EXPECT_LE(heapAfter, heapBefore + MemorySlackBytes);
    EXPECT_TRUE(pluginLockIsFree(plugin));
    plugin.unload();
}

}  // namespace
