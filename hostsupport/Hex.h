// Numbers as the messages of the programs that play the host show them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// "0x" and the value in upper-case hex, at least `digits` digits.
inline std::string hex(uint64_t value, int digits = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}
