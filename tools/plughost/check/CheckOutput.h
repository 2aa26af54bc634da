// What a check run found, and its three forms: text for a person, JSON for
// a script, JUnit XML for a CI server.
#pragma once

#include <string>
#include <vector>

#include "RuleRunner.h"

struct DllCheck {
    std::wstring asTyped;   // the path as the user gave it: what every message names
    std::wstring fullPath;  // kept in the JSON
    std::string sha256;
    int status = 0;         // the exit status this DLL alone gives
    std::string problem;    // why no rule ran on it (status 2 or 3), else empty
    std::vector<RuleResult> results;
    double seconds = 0;
};

// A --baseline line that covers no rule of any DLL of the run.
struct UnmatchedBaselineLine {
    int line = 0;
    std::string text;
};

struct CheckRun {
    std::string plughostVersion;
    bool verbose = false;       // the text shows every kept failure, not the first few
    bool strict = false;        // --strict: an XPASS fails the run
    std::string outputProblem;  // an output file that could not be written, else empty
    bool interrupted = false;   // Ctrl-C ended the run before every rule ran
    std::string wineVersion;  // empty: not under Wine
    RunSettings settings;
    std::vector<DllCheck> dlls;
    // Reading a run's results and its baseline.
    bool failuresOnly = false;                          // the text shows only the rules that did not pass
    std::vector<std::wstring> named;                    // the DLLs and folders as named: an empty run names them
    std::vector<UnmatchedBaselineLine> unmatchedBaseline;  // fail the run under --strict
};

// The exit status of one DLL's results, and of the whole run (the highest).
// An XFAIL is a success; an XPASS, and a baseline line that matched
// nothing, fail only when `strict`.
int dllExitStatus(const DllCheck& dll, bool strict);
int runExitStatus(const CheckRun& run);
// "Verdict: FAILED: a MUST rule failed in X.dll (exit status 6)": what the
// run's status means, and the DLLs that gave it.
std::string verdictLine(const CheckRun& run);
// One line for each baseline line that matched nothing: "Baseline: line 4 ...".
std::string unmatchedBaselineText(const CheckRun& run);

std::string checkText(const CheckRun& run);
std::string checkJson(const CheckRun& run);
std::string checkJUnit(const CheckRun& run);
