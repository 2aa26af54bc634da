// The fixture of the tests that use the plug-in as a host does: loaded
// before each test and unloaded after it, even when the test stopped early.
#pragma once

#include <gtest/gtest.h>

#include "PluginTestSupport.h"

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.load()); }
    void TearDown() override { plugin.unload(); }

    Plugin plugin;
};
