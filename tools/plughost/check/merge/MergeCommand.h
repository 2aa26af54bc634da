// `plughost merge`: the results of the parts of one run (plughost check
// --shard ... --json) joined into the run's one summary.
#pragma once

#include <string>
#include <vector>

#include "Console.h"

// `words` are the arguments after "merge". Returns the exit status: the one
// a single run over every DLL of the parts gives.
int runMergeCommand(const std::vector<std::wstring>& words, const Console& console);
