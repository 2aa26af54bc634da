// Running the rules: each in a child process of its own (plughost starting
// itself, under the same Wine), in parallel, each within its time budget; or
// all in plughost's own process (--in-process), for a debugger.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Check.h"

enum class Verdict { Passed, Failed, Warning, Skipped, Crashed, Hung };
const char* verdictName(Verdict verdict);  // "PASSED" ...

struct RuleResult {
    const Rule* rule = nullptr;
    Verdict verdict = Verdict::Skipped;
    // FAILED and WARNING: the first failure, and how many the rule saw.
    std::string called, happened, expected;
    int failureCount = 0;
    // SKIPPED: why. CRASHED and HUNG: what the child was doing and how it ended.
    std::string reason;
    std::vector<std::string> notes;
    std::string lastCall;  // the last call the child announced
    double seconds = 0;
};

struct RunSettings {
    std::wstring dllPath;       // full path
    std::wstring expectPath;    // empty: no --expect
    uint64_t seed = 0;
    unsigned timeoutSeconds = 30;  // each rule's budget
    unsigned jobs = 1;
    bool inProcess = false;
    std::vector<std::pair<std::string, std::string>> skips;  // rule ID, reason
};

// Runs `rules` against settings.dllPath; the results in the order of `rules`.
std::vector<RuleResult> runRules(const std::vector<const Rule*>& rules, const RunSettings& settings,
                                 const ExpectedAnswers* expected);

// The child's side: runs one rule and reports to its standard output.
// Never returns.
[[noreturn]] void runChildRule(const Rule& rule, const RunSettings& settings, const ExpectedAnswers* expected);

// The command line that repeats one rule, as the user types it.
std::string repeatCommand(const std::wstring& dllAsTyped, const Rule& rule, const RunSettings& settings);
