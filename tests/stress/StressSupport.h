// What the stress tests share beside tests/support: what host memory holds
// against its expected image, and the web address as the plug-in gives it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Expected.h"
#include "Hex.h"
#include "PluginTestSupport.h"
#include "WideExports.h"

// "" when the region holds its expected image, canaries included; else the
// first byte that differs: "byte -3 is 0x1, expected 0xCC".
std::string regionDifference(const HostRegion& region);

// The web address the plug-in hands out, checked for its shape (see
// ChosenWebSite).
std::string webSiteOf(const Plugin& plugin);
