// What a check run found, and its three forms: text for a person, JSON for
// a script, JUnit XML for a CI server.
#pragma once

#include <string>
#include <vector>

#include "RuleRunner.h"
#include "Shards.h"

struct DllCheck {
    std::wstring asTyped;   // the path as the user gave it: what every message names
    std::wstring fullPath;  // kept in the JSON
    std::string sha256;
    int status = 0;       // the exit status this DLL alone gives
    std::string problem;  // why no rule ran on it (status 2 or 3), else empty
    std::vector<RuleResult> results;
    double seconds = 0;
    // Where a sharded or merged run puts it: its place among every DLL named
    // (from 0), and what --output-dir names its files after.
    size_t order = 0;
    std::wstring outputName;
    std::string timestamp;  // when its run began, ISO 8601 in UTC
    std::string hostName;   // the machine that checked it
};

// A --baseline line that covers no rule of any DLL of the run.
struct UnmatchedBaselineLine {
    int line = 0;
    std::string text;
};

// Each --baseline line and what the run made of it, that plughost merge
// can judge the lines that no part of a split run can judge alone.
struct BaselineLine {
    int line = 0;
    std::string text;
    bool ruleChosen = false;  // its rule is among the run's rules (--only)
    bool judged = false;      // ruleChosen, and its dll= can match no DLL of another part (--shard)
    bool matched = false;     // it covers a rule of a DLL of this run
};

struct CheckRun {
    std::string plughostVersion;
    bool verbose = false;       // the text shows every kept failure, not the first few
    bool strict = false;        // --strict: an XPASS fails the run
    std::string outputProblem;  // an output file that could not be written, else empty
    bool interrupted = false;   // Ctrl-C ended the run before every rule ran
    std::string wineVersion;    // empty: not under Wine
    RunSettings settings;
    std::vector<std::string> ruleIds;  // the rules --only chose, in the table's order
    ShardPart shard;                   // --shard: this run is one part; an empty part passes
    std::vector<DllCheck> dlls;
    // Reading a run's results and its baseline.
    bool failuresOnly = false;                             // the text shows only the rules that did not pass
    std::vector<std::wstring> named;                       // the DLLs and folders as named: an empty run names them
    std::vector<UnmatchedBaselineLine> unmatchedBaseline;  // fail the run under --strict
    std::vector<BaselineLine> baselineLines;               // every line of --baseline, for merge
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
// The lines that this run judged and that matched nothing.
std::vector<UnmatchedBaselineLine> unmatchedOf(const std::vector<BaselineLine>& lines);

std::string checkText(const CheckRun& run);
std::string checkJson(const CheckRun& run);
std::string checkJUnit(const CheckRun& run);

// --output-dir: a DLL's files are named after its file name, and after its
// path as well when another DLL of `named` has the same file name.
std::wstring outputFileName(const std::wstring& dll, const std::vector<std::wstring>& named);
// Writes `text` to the file at `path`; false with `problem` ("cannot write
// WHAT PATH: why") when it cannot be written whole.
bool writeOutputFile(const std::wstring& path, const std::string& text, const std::string& what, std::string& problem);
// Writes NAME.txt, NAME.json and NAME.junit.xml for each DLL of `run` into
// `folder`; a file that cannot be written is the run's outputProblem.
void writeOutputFolder(const std::wstring& folder, CheckRun& run);
