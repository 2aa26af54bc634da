// Which exports wait for ModuleLock and which answer while another thread
// holds it. The plug-in's code is linked straight into this program, so the
// test can hold the lock itself.
#include <gtest/gtest.h>

#include <cstring>

#include "FerolindeExports.h"
#include "InternalModule.h"
#include "LockProbe.h"
#include "ModuleState.h"
#include "PluginTestSupport.h"

namespace {

// Calls each export on a thread of its own while a second thread holds ModuleLock, and judges by
// time whether it waited. The export table supplies the name, callOf finds the matching call,
// HostArguments supplies its arguments, and takesPluginLock says which outcome is expected. The
// lock must be confirmed as held before the call starts, or an export could slip through before
// the holder has it.
constexpr DWORD StillWaitingMilliseconds = 200;
// An upper bound that is spent in full only on failure, whereas the 200 milliseconds above are
// spent on each locked export that behaves.
constexpr DWORD ReturnMilliseconds = 5000;

// A thread of its own that holds ModuleLock until released.
class LockHolder {
public:
    LockHolder()
        : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          thread_([this] {
              // A critical section belongs to the thread that entered it, so the same thread has
              // to leave it; release only signals.
              EnterCriticalSection(&ModuleLock);
              SetEvent(held_);
              // Bounded at 60 seconds, so a release that never comes cannot hold the lock for
              // good.
              WaitForSingleObject(release_, 60000);
              LeaveCriticalSection(&ModuleLock);
          })
    {
    }
    ~LockHolder()
    {
        // The thread waits on release_, so it is signalled and given time to finish before the
        // handles are closed.
        release();
        thread_.returnedWithin(ReturnMilliseconds);
        CloseHandle(release_);
        CloseHandle(held_);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // The event is manual-reset and stays set, so this may be asked again, but after release it
    // still answers true.
    bool isHolding() const { return WaitForSingleObject(held_, ReturnMilliseconds) == WAIT_OBJECT_0; }
    // Setting a set event changes nothing, so the test may release early and the destructor again.
    void release() { SetEvent(release_); }

private:
    // Both events are declared before thread_ because members are initialised in this order and
    // the thread uses them as soon as it runs.
    HANDLE held_;
    HANDLE release_;
    HostThread thread_;
};

// Valid arguments for every export, owned by the test.
struct HostArguments {
    ~HostArguments()
    {
        if (bitmap != nullptr)
            DeleteObject(bitmap);
    }
    HostArray<TCompo> components{2};
    HostArray<TParCompo> parameters{1};
    uint16_t parameterIndex = 0;
    uint16_t counter = 0;
    wchar_t text[64];
    int64_t first;
    double second;
    TBoolean end;
    uint8_t strings[5][256];
    TCompo record;
    HBITMAP bitmap = nullptr;
};

struct ExportCall {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; what they need comes
    // in through HostArguments.
    void (*call)(HostArguments&);
};

const ExportCall Calls[] = {
    {"PElectro", [](HostArguments&) { PElectro(nullptr, 0, 9, 0); }},
    {"GetCompo", [](HostArguments& a) { GetCompo(a.text, 64, 12, 0); }},
    {"PrintCompo", [](HostArguments& a) { PrintCompo(0, a.text, 64, 0, 12, 0, &a.first, &a.second, &a.end); }},
    {"MakeCompo", [](HostArguments& a) { MakeCompo(0, 1, &a.components.variable, 0, 0, 0, 12); }},
    {"ChangeCompo", [](HostArguments&) { ChangeCompo(0, 0, 0, 0, 0, 0, 12); }},
    {"CtlValCompo", [](HostArguments&) { CtlValCompo(0, 0, 0, 12); }},
    {"InitParCompo",
     [](HostArguments& a) {
         InitParCompo(0, 1, &a.parameterIndex, &a.components.variable, &a.parameters.variable, 0, &a.counter, 0, 0,
                      nullptr);
     }},
    {"SupImage", [](HostArguments& a) { SupImage(&a.bitmap); }},
    {"GetTypOp", [](HostArguments&) { GetTypOp(); }},
    {"RInCompo", [](HostArguments&) { RInCompo(0, 0, 0, 0); }},
    {"MemDonDll", [](HostArguments&) { MemDonDll(); }},
    {"CalCompo", [](HostArguments&) { CalCompo(12, 0, 0, 12); }},
    {"Identity",
     [](HostArguments& a) {
         uint8_t(&s)[5][256] = a.strings;
         Identity(s[0], 255, s[1], 255, s[2], 255, s[3], 255, s[4], 255);
     }},
    {"PointCompo", [](HostArguments& a) { PointCompo(&a.record); }},
    {"InitFlag", [](HostArguments& a) { InitFlag(&a.record); }},
    {"ImagCompo", [](HostArguments& a) { ImagCompo(0, &a.bitmap, 12); }},
    {"DonneCompo", [](HostArguments& a) { DonneCompo(&a.bitmap, &a.record, 1); }},
};

const ExportCall* callOf(const char* exportName)
{
    for (const ExportCall& each : Calls)
        if (std::strcmp(each.name, exportName) == 0)
            return &each;
    return nullptr;
}

using LockDependencyTest = InternalModuleTest;

// Every export of the table, judged by whether FEROLINDE_LOCKED_EXPORTS names it.
TEST_F(LockDependencyTest, LockedExportsWaitForTheLockAndTheOthersAnswerWhileItIsHeld)
{
    // Catches an export added without a call at compile time; the lookup in the loop catches a
    // name that does not match.
    static_assert(sizeof Calls / sizeof Calls[0] == FerolindeExportCount, "one call per export");
    for (const TFerolindeExportEntry& entry : FerolindeExportTable) {
        SCOPED_TRACE(entry.name);
        const ExportCall* row = callOf(entry.name);
        ASSERT_NE(row, nullptr) << "no call of the export";
        // Made afresh for each export, and declared before the threads so that it is destroyed
        // after them.
        HostArguments arguments;
        LockHolder holder;
        ASSERT_TRUE(holder.isHolding());
        CaughtException caught{};
        // It cannot run on the holder's thread: a critical section lets its owner enter again, so
        // no export would ever wait.
        HostThread call([&] { caught = catchingSeh([&] { row->call(arguments); }); });
        if (takesPluginLock(entry.name)) {
            EXPECT_FALSE(call.returnedWithin(StillWaitingMilliseconds)) << "returned while the lock was held";
            holder.release();
            EXPECT_TRUE(call.returnedWithin(ReturnMilliseconds)) << "still waiting after the lock was released";
        } else {
            EXPECT_TRUE(call.returnedWithin(ReturnMilliseconds)) << "waited for the lock";
            holder.release();
            // An export that wrongly waited can finish now. If it still has not, the test ends
            // here, before reading a result that its thread may yet write.
            ASSERT_TRUE(call.returnedWithin(ReturnMilliseconds));
        }
        EXPECT_FALSE(caught.raised) << "raised 0x" << std::hex << caught.code;
    }
}

}  // namespace
