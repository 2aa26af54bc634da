// The parent's side: the rules of every DLL in the pool of children
// (ChildPool), or one after another in plughost's own process
// (InProcessRunner). The child's side is in child/.
#include "RuleRunner.h"

#include "ChildPool.h"
#include "InProcessRunner.h"
#include "Interrupt.h"
#include "Progress.h"

std::string skipReasonFor(const Rule& rule, const RunSettings& settings)
{
    for (const auto& skip : settings.skips)
        if (ruleMatches(skip.first, rule))
            return skip.second;
    return "";
}

void runAllRules(std::vector<DllRules>& dlls, const ExpectedAnswers* expected, ProgressShown shown,
                 const Console& console, bool& stopped, bool& interrupted)
{
    stopped = false;
    catchInterrupt();
    Progress progress(shown, console, dlls);
    if (dlls.empty() || !dlls.front().settings.inProcess) {
        ChildPool(dlls, progress).run();
        interrupted = interruptRequested;
        return;
    }
    for (size_t d = 0; d < dlls.size(); ++d) {
        runInProcess(dlls[d], d, expected, progress, stopped);
        interrupted = interruptRequested;
        if (stopped && !interrupted) {
            // The DLLs after it are not run: a call is still inside a component.
            dlls.resize(d + 1);
            return;
        }
        // Interrupted: the DLLs after it are still listed, their rules not run.
    }
}
