// What the three forms of a check run's output (text, JSON, JUnit) share:
// the counts of verdicts and how a result is shown.
#pragma once

#include <string>
#include <vector>

#include "CheckOutput.h"

struct VerdictCounts {
    int byVerdict[VerdictCount] = {};
    int total = 0;
    void add(Verdict verdict)
    {
        ++byVerdict[static_cast<int>(verdict)];
        ++total;
    }
    int of(Verdict verdict) const { return byVerdict[static_cast<int>(verdict)]; }
};

VerdictCounts countsOf(const std::vector<RuleResult>& results);
VerdictCounts countsOf(const CheckRun& run);
// "3 passed, 1 failed, ... (5 rules)".
std::string summaryLine(const VerdictCounts& counts);

// A DLL's verdict in the table of DLLs: "PASSED, 2 XFAIL", "NOT LOADED" ...
std::string dllVerdict(const DllCheck& dll, bool strict);

// The settings of the run a result came from: with --repeat, its own seed.
RunSettings settingsOfRun(const RunSettings& settings, const RuleResult& result);
// The verdict the rule itself gave, before a --baseline.
Verdict ownVerdict(const RuleResult& result);
bool hasFailures(const RuleResult& result);
// "XFAIL (FAILED)": a known failure keeps its own verdict in sight.
std::string shownVerdict(const RuleResult& result);
// What --failures-only, the table and --html show: a rule that neither passed nor was skipped.
bool notPassed(const RuleResult& result);
// Whether the repeat line helps: the rule did not pass, and not by a skip or an interruption.
bool showsRepeat(const RuleResult& result);

// `text` in XML and HTML alike: & < > " ' as references, and the control
// characters XML 1.0 does not allow (all but tab and the line ends) as '?'.
std::string markupEscaped(const std::string& text);
std::string seconds(double value);       // "1.25"
const char* levelName(RuleLevel level);  // "MUST", "SHOULD"
