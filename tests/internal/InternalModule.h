// For tests linked straight to the plug-in's code: the test program stands in
// for the module, attached once per suite, and the module state that no
// export shows can be read.
#pragma once

#include <gtest/gtest.h>

#include "ModuleState.h"

class InternalModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { moduleNotify(GetModuleHandleW(nullptr), DLL_PROCESS_ATTACH); }
    static void TearDownTestSuite() { moduleNotify(GetModuleHandleW(nullptr), DLL_PROCESS_DETACH); }

    static uint16_t language()
    {
        ModuleLockGuard lock;
        return CurrentLanguage;
    }
};
