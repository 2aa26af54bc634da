// Known failures (--baseline FILE): one line each, "RULE-GLOB [dll=NAME] :
// REASON", # for comments. A listed failure is XFAIL and does not fail the
// run; a listed rule that passes again is XPASS, so that the line is taken
// out once its fault is fixed.
#pragma once

#include <string>
#include <vector>

#include "CheckOutput.h"

struct BaselineEntry {
    std::string rule;  // as --only takes it
    std::wstring dll;  // a file name or a pattern of one, any case; empty: every DLL
    std::string reason;
    int line = 0;
    std::string text;  // the line as written, for the message that names it
};

// What a run covers of a baseline: a line that matched nothing counts only
// where its rule and its dll= fall inside this run.
struct BaselineScope {
    std::vector<const Rule*> rules;  // the rules this run chose
    // The DLLs named that another part of a split run checks (--shard): a
    // line that may match one of them, or any DLL, is left to the merge of
    // the parts. Empty without a split.
    std::vector<std::wstring> dllsElsewhere;
};

struct Baseline {
    std::vector<BaselineEntry> entries;

    // FAILED, WARNING, CRASHED and HUNG that a line lists become XFAIL; a
    // passed rule that only lines covering no failure of this DLL list
    // becomes XPASS. SKIPPED and ERROR stay.
    std::vector<RuleResult> apply(std::vector<RuleResult> results, const std::wstring& dllPath) const;

    // Every line, judged where it falls within `scope`, and whether it
    // covers a rule of a DLL of the run.
    std::vector<BaselineLine> judge(const CheckRun& run, const BaselineScope& scope) const;
};

// false with `problem` naming the line that is refused.
bool loadBaseline(const std::wstring& path, Baseline& baseline, std::string& problem);

// The run's failures as a baseline that --baseline takes as it stands.
std::string baselineText(const CheckRun& run);
