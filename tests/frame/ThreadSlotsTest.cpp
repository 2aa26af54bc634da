// A host with many plug-ins may have used up every thread-local-storage slot
// before it loads this one. The plug-in then has no slot for its per-thread
// error objects, and its errors must still reach the host whole, with their
// messages, on any thread.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Expected.h"
#include "PluginTestSupport.h"

namespace {

// Every slot the process has left, taken until given back.
class EveryThreadSlot {
public:
    EveryThreadSlot()
    {
        for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
            slots_.push_back(slot);
    }
    ~EveryThreadSlot() { giveBack(); }
    EveryThreadSlot(const EveryThreadSlot&) = delete;
    EveryThreadSlot& operator=(const EveryThreadSlot&) = delete;

    void giveBack()
    {
        for (DWORD slot : slots_)
            TlsFree(slot);
        slots_.clear();
    }
    size_t count() const { return slots_.size(); }

private:
    std::vector<DWORD> slots_;
};

// One error of each kind, the list index told apart by `listIndex`; the
// mismatches, one line each, empty when every error arrived whole.
std::string raiseEachKind(const Plugin& plugin, int32_t listIndex)
{
    wchar_t text[8];
    int64_t first;
    double second;
    TBoolean end;
    std::string mismatches;
    auto note = [&](const char* call, const std::string& mismatch) {
        if (!mismatch.empty())
            mismatches += std::string(call) + ": " + mismatch + "\n";
    };
    note("GetCompo size 0", outcomeMismatch(catchingSeh([&] { plugin.GetCompo(text, 0, 9, 0); }), ErrorKind::RangeCheck,
                                            0, plugin.module));
    note("GetCompo smallest size", outcomeMismatch(catchingSeh([&] { plugin.GetCompo(text, INT32_MIN, 9, 0); }),
                                                   ErrorKind::IntegerOverflow, 0, plugin.module));
    note("PrintCompo negative line",
         outcomeMismatch(catchingSeh([&] { plugin.PrintCompo(0, text, 8, listIndex, 9, 0, &first, &second, &end); }),
                         ErrorKind::ListIndex, listIndex, plugin.module));
    return mismatches;
}

TEST(ThreadSlots, LoadedWithNoSlotLeftEveryErrorStillArrivesWholeOnEveryThread)
{
    ASSERT_EQ(GetModuleHandleW(L"Ferolinde.dll"), nullptr) << "the plug-in must be loaded afresh";
    Plugin plugin;
    {
        EveryThreadSlot taken;
        ASSERT_GT(taken.count(), 0u);
        ASSERT_TRUE(plugin.load());
        const DWORD spare = TlsAlloc();
        EXPECT_EQ(spare, TLS_OUT_OF_INDEXES) << "a slot was free while the plug-in loaded";
        if (spare != TLS_OUT_OF_INDEXES)
            TlsFree(spare);
    }  // given back: the plug-in asks only at its load

    EXPECT_EQ(raiseEachKind(plugin, -3), "") << "on the loading thread";
    for (int32_t listIndex : {-5, -7}) {
        std::string mismatches = "did not run";
        HostThread thread([&] { mismatches = raiseEachKind(plugin, listIndex); });
        ASSERT_TRUE(thread.returnedWithin(5000));
        EXPECT_EQ(mismatches, "") << "on a thread of its own, list index " << listIndex;
    }
    EXPECT_EQ(raiseEachKind(plugin, INT32_MIN), "") << "on the loading thread again";
    EXPECT_TRUE(pluginLockIsFree(plugin));
    plugin.unload();
}

}  // namespace
