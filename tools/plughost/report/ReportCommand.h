// The report: plughost's default command, its options, the run of the host
// session under a watch of each call's budget, and its text or JSON output.
#pragma once

#include <string>
#include <vector>

#include "Console.h"

// `words` are all the arguments. Returns the exit status.
int runReportCommand(const std::vector<std::wstring>& words, Console& console);
