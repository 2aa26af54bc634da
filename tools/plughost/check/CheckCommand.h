// `plughost check`: its options, the rules chosen, the run and its output.
#pragma once

#include <string>
#include <vector>

#include "Console.h"

// `words` are the arguments after "check". Returns the exit status.
int runCheckCommand(const std::vector<std::wstring>& words, const Console& console, const std::string& version);
