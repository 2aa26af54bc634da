// The languages that the host programs of this tree (plughost, the benchmark,
// the stress tests) ask the plug-in for: the thirteen it has titles for.
// Each program adds the ids it wants beyond them in its own list; the texts
// the tests expect for each language are kept apart, in tests/support.
#pragma once

#include <cstdint>

// The language every host program of this tree asks in when a call's
// language is not what it tests: English, the plug-in's default.
constexpr uint16_t English = 9;

constexpr uint16_t SupportedLanguageIds[13] = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57};
