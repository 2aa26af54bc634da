#include "StressSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string webSiteOf(const Plugin& plugin)
{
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

FencedBytes::FencedBytes(size_t bytes, uint8_t fill) : memory_(GuardBytes + bytes, fill), fill_(fill) {}

bool FencedBytes::guardIntact() const
{
    for (size_t i = 0; i < GuardBytes; ++i) {
        if (memory_.data()[i] != fill_)
            return false;
    }
    return true;
}

long FencedBytes::firstDifference(const uint8_t* expected) const
{
    for (size_t i = 0; i < size(); ++i) {
        if (data()[i] != expected[i])
            return static_cast<long>(i);
    }
    return -1;
}
