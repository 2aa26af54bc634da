// Module state that no export shows: CurrentLanguage and the notification
// handler. The plug-in's code is linked straight into this program, with the
// program standing in for the module.
#include <gtest/gtest.h>

#include "Ferolinde.h"
#include "ModuleState.h"
#include "InternalModule.h"
#include "PluginTestSupport.h"

namespace {

using ModuleStateTest = InternalModuleTest;

TEST_F(ModuleStateTest, LanguageIsZeroUntilACallCarriesOne)
{
    // Runs first in this program: nothing has stored a language yet.
    EXPECT_EQ(language(), 0);
    EXPECT_EQ(ModuleInstance, GetModuleHandleW(nullptr));
}

TEST_F(ModuleStateTest, EachLanguageCarryingCallStoresItsLanguageUnchanged)
{
    wchar_t text[64];
    int64_t first;
    double second;
    TBoolean end;

    ChangeCompo(0, 0, 0, 0, 0, 0, 1036);
    EXPECT_EQ(language(), 1036) << "ChangeCompo stores even an unsupported language";
    CtlValCompo(0, 0, 0, 65535);
    EXPECT_EQ(language(), 65535);
    PElectro(reinterpret_cast<HWND>(0x1234), 0, 12, 0);
    EXPECT_EQ(language(), 12);
    EXPECT_EQ(HostWindow, reinterpret_cast<HWND>(0x1234));
    GetCompo(text, 64, 7, 0);
    EXPECT_EQ(language(), 7);
    PrintCompo(0, text, 64, 0, 16, 0, &first, &second, &end);
    EXPECT_EQ(language(), 16);
    // MakeCompo's store, failing calls too: RecordsLanguageTest.
}

TEST_F(ModuleStateTest, TitleLookupReplacesAnUnsupportedLanguageByEnglish)
{
    wchar_t text[64];
    for (uint16_t unsupported : {0, 2, 58, 1036}) {
        GetCompo(text, 64, unsupported, 0);
        EXPECT_EQ(language(), 9) << unsupported;
    }
    // Also when the copy then fails on the size.
    catchingSeh([&] { GetCompo(text, 0, 1036, 0); });
    EXPECT_EQ(language(), 9);
    catchingSeh([&] { GetCompo(text, 0, 33, 0); });
    EXPECT_EQ(language(), 33);
}

TEST_F(ModuleStateTest, CallsWithoutALanguageLeaveItAlone)
{
    ChangeCompo(0, 0, 0, 0, 0, 0, 4);
    EXPECT_EQ(CalCompo(0, 0, 0, 12), 1);
    GetTypOp();
    RInCompo(0, 0, 0, 0);
    MemDonDll();
    uint8_t strings[5][256];
    Identity(strings[0], 255, strings[1], 255, strings[2], 255, strings[3], 255, strings[4], 255);
    HBITMAP bitmap = nullptr;
    SupImage(&bitmap);
    EXPECT_EQ(language(), 4);
}

TEST_F(ModuleStateTest, ThreadNotificationsLeaveLockAndLanguageUntouched)
{
    ChangeCompo(0, 0, 0, 0, 0, 0, 25);
    HANDLE paused = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE resume = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
        // The loader sends a thread its notifications on that thread itself.
        HostThread notified([&] {
            const auto pause = [&] {
                SetEvent(paused);
                WaitForSingleObject(resume, 5000);
            };
            moduleNotify(GetModuleHandleW(nullptr), DLL_THREAD_ATTACH);
            pause();
            // An error first, so that the detach has an error object to give
            // back; InitParCompo leaves the language alone.
            TCompo* noComponents = nullptr;
            TParCompo* noParameters = nullptr;
            uint16_t parameterIndex = 0, counter = 0;
            catchingSeh(
                [&] { InitParCompo(0, 0, &parameterIndex, &noComponents, &noParameters, 0, &counter, 0, 0, nullptr); });
            moduleNotify(GetModuleHandleW(nullptr), DLL_THREAD_DETACH);
            pause();
        });
        for (const char* notification : {"thread attach", "thread detach"}) {
            SCOPED_TRACE(notification);
            if (WaitForSingleObject(paused, 5000) != WAIT_OBJECT_0) {
                ADD_FAILURE() << "the notified thread did not come back";
                break;
            }
            // This thread never takes the lock here, so only the notified
            // thread could be holding it.
            const bool lockFree = TryEnterCriticalSection(&ModuleLock) != 0;
            if (lockFree) {
                LeaveCriticalSection(&ModuleLock);
                EXPECT_EQ(language(), 25);
            } else {
                ADD_FAILURE() << "the notified thread holds the lock";
            }
            SetEvent(resume);
        }
        EXPECT_TRUE(notified.returnedWithin(5000));
    }
    CloseHandle(resume);
    CloseHandle(paused);
}

}  // namespace
