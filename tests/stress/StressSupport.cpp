/*
 * Turns what the stress tests observe into text for a failure report: the first byte where a host
 * region departs from its expected image, and the web address from Identity, held to its shape,
 * not its wording.
 */
#include "StressSupport.h"

#include <gtest/gtest.h>

std::string regionDifference(const HostRegion& region)
{
    long offset = 0;
    if (!region.firstDifference(offset))
        return "";
    const uint8_t actual = region.object()[offset];
    const uint8_t expected = region.expected()[offset];
    return "byte " + std::to_string(offset) + " is " + hex(actual) + ", expected " + hex(expected);
}

std::string webSiteOf(const Plugin& plugin)
{
    // Each string is length-prefixed: byte 0 is the length, so 255 characters fill the 256 bytes.
    uint8_t strings[5][256] = {};
    plugin.Identity(strings[0], 255, strings[1], 255, strings[2], 255, strings[3], 255, strings[4], 255);
    const std::string webSite(reinterpret_cast<const char*>(strings[3] + 1), strings[3][0]);
    // A bare host name of 17 ASCII bytes, without a scheme.
    EXPECT_EQ(webSite.size(), 17u) << webSite;
    EXPECT_EQ(webSite.find("://"), std::string::npos) << webSite;
    EXPECT_NE(webSite.find('.'), std::string::npos) << webSite;
    for (char c : webSite)
        EXPECT_TRUE(c > 0x20 && c < 0x7F) << webSite;
    return webSite;
}
