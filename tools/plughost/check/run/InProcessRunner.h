// --in-process: one DLL's rules one after another in plughost's own
// process, for a debugger.
#pragma once

#include "Progress.h"
#include "RuleRunner.h"

// Each call within its budget. A call past it ends the run: `stopped` is
// then set, the worker left where it stands, as nothing can take it out of
// the component. Ctrl-C ends it too.
void runInProcess(DllRules& dll, size_t dllIndex, const ExpectedAnswers* expected, Progress& progress, bool& stopped);
