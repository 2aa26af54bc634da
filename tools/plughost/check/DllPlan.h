// One plan per DLL that `plughost check` is given: its path, its screening
// result, its runs (one per --repeat) and, once they ran, its results.
#pragma once

#include <string>
#include <vector>

#include "CheckOptions.h"
#include "CheckOutput.h"
#include "Console.h"
#include "RuleRunner.h"

struct DllPlan {
    DllCheck checked;            // the path, its screening, and at the end its results
    bool otherMachine = false;   // a DLL for another machine: judged by binary.pe64 alone
    std::vector<DllRules> runs;  // none when the screening refused the DLL
};

// Every DLL named, or found in a named folder, screened; each that can be
// checked with its runs of `rules`. A file in a folder that is no component
// (a dependency beside the components) is passed over with a line. With
// --shard, only the DLLs of its part; `listed` holds them all, in every part.
std::vector<DllPlan> planDlls(const CheckArguments& arguments, const std::vector<const Rule*>& rules,
                              const Console& console, std::vector<std::wstring>& listed);

// --shuffle's order of each run, printed whatever the output's form: it is
// what repeats the order.
void printShuffledOrders(const CheckArguments& arguments, const std::vector<const Rule*>& rules,
                         const Console& console);

// Runs every plan's runs in one pool (runAllRules). When --in-process
// stopped the run, the plans from the one not wholly run on are dropped.
void runPlans(std::vector<DllPlan>& plans, const ExpectedAnswers* expected, ProgressShown progress,
              const Console& console, bool& stopped, bool& interrupted);

// A plan that ran: one result per rule, in the order of `rules`, its runs merged.
std::vector<RuleResult> planResults(const DllPlan& plan, const std::vector<const Rule*>& rules);
