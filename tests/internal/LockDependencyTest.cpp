// Which exports wait for ModuleLock and which answer while another thread
// holds it. The plug-in's code is linked straight into this program, so the
// test can hold the lock itself.
#include <gtest/gtest.h>

#include "Ferolinde.h"
#include "InternalModule.h"
#include "ModuleState.h"
#include "PluginTestSupport.h"

namespace {

constexpr DWORD StillWaitingMilliseconds = 200;
constexpr DWORD ReturnMilliseconds = 5000;

// A thread of its own that holds ModuleLock until released.
class LockHolder {
public:
    LockHolder()
        : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          thread_([this] {
              EnterCriticalSection(&ModuleLock);
              SetEvent(held_);
              WaitForSingleObject(release_, 60000);
              LeaveCriticalSection(&ModuleLock);
          })
    {
    }
    ~LockHolder()
    {
        release();
        thread_.returnedWithin(ReturnMilliseconds);
        CloseHandle(release_);
        CloseHandle(held_);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool isHolding() const { return WaitForSingleObject(held_, ReturnMilliseconds) == WAIT_OBJECT_0; }
    void release() { SetEvent(release_); }

private:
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

struct ExportRow {
    const char* name;
    bool takesLock;
    void (*call)(HostArguments&);
};

// The lock serialises the language stores, the title lookup (PrintCompo's
// included), the record writes and the bitmap deletion; nothing else takes it.
const ExportRow Exports[] = {
    {"PElectro", true, [](HostArguments&) { PElectro(nullptr, 0, 9, 0); }},
    {"GetCompo", true, [](HostArguments& a) { GetCompo(a.text, 64, 12, 0); }},
    {"PrintCompo", true,
     [](HostArguments& a) { PrintCompo(0, a.text, 64, 0, 12, 0, &a.first, &a.second, &a.end); }},
    {"MakeCompo", true, [](HostArguments& a) { MakeCompo(0, 1, &a.components.variable, 0, 0, 0, 12); }},
    {"ChangeCompo", true, [](HostArguments&) { ChangeCompo(0, 0, 0, 0, 0, 0, 12); }},
    {"CtlValCompo", true, [](HostArguments&) { CtlValCompo(0, 0, 0, 12); }},
    {"InitParCompo", true,
     [](HostArguments& a) {
         InitParCompo(0, 1, &a.parameterIndex, &a.components.variable, &a.parameters.variable, 0, &a.counter, 0, 0,
                      nullptr);
     }},
    {"SupImage", true, [](HostArguments& a) { SupImage(&a.bitmap); }},
    {"GetTypOp", false, [](HostArguments&) { GetTypOp(); }},
    {"RInCompo", false, [](HostArguments&) { RInCompo(0, 0, 0, 0); }},
    {"MemDonDll", false, [](HostArguments&) { MemDonDll(); }},
    {"CalCompo", false, [](HostArguments&) { CalCompo(12, 0, 0, 12); }},
    {"Identity", false,
     [](HostArguments& a) {
         uint8_t(&s)[5][256] = a.strings;
         Identity(s[0], 255, s[1], 255, s[2], 255, s[3], 255, s[4], 255);
     }},
    {"PointCompo", false, [](HostArguments& a) { PointCompo(&a.record); }},
    {"InitFlag", false, [](HostArguments& a) { InitFlag(&a.record); }},
    {"ImagCompo", false, [](HostArguments& a) { ImagCompo(0, &a.bitmap, 12); }},
    {"DonneCompo", false, [](HostArguments& a) { DonneCompo(&a.bitmap, &a.record, 1); }},
};

using LockDependencyTest = InternalModuleTest;

TEST_F(LockDependencyTest, LockedExportsWaitForTheLockAndTheOthersAnswerWhileItIsHeld)
{
    static_assert(sizeof Exports / sizeof Exports[0] == FerolindeExportCount, "one row per export");
    for (const ExportRow& row : Exports) {
        SCOPED_TRACE(row.name);
        HostArguments arguments;
        LockHolder holder;
        ASSERT_TRUE(holder.isHolding());
        CaughtException caught{};
        HostThread call([&] { caught = catchingSeh([&] { row.call(arguments); }); });
        if (row.takesLock) {
            EXPECT_FALSE(call.returnedWithin(StillWaitingMilliseconds)) << "returned while the lock was held";
            holder.release();
            EXPECT_TRUE(call.returnedWithin(ReturnMilliseconds)) << "still waiting after the lock was released";
        } else {
            EXPECT_TRUE(call.returnedWithin(ReturnMilliseconds)) << "waited for the lock";
            holder.release();
            ASSERT_TRUE(call.returnedWithin(ReturnMilliseconds));
        }
        EXPECT_FALSE(caught.raised) << "raised 0x" << std::hex << caught.code;
    }
}

}  // namespace
