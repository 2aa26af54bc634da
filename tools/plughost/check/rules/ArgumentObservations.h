// What the arguments family's probes see of a call: its outcome, and the host memory it was given.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RuleContext.h"

// What one call left: its outcome and the host memory it was given, part by
// part; and, for 16-bit values passed by address, whether the bytes beside
// them stayed as the host put them.
struct Observed {
    CallOutcome outcome;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> parts;
    std::string besideChanged;
};

// The outcome as a key: two calls that raised differ by their error and
// its list index.
inline std::string outcomeKey(const CallOutcome& outcome)
{
    return outcome.describe() + (outcome.isPluginError() ? " " + std::to_string(outcome.caught.errorListIndex) : "");
}
