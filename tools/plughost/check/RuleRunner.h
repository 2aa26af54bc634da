// Running the rules: in child processes (plughost starting itself, under
// the same Wine), in parallel, each call within its budget: a rule that
// needs a process of its own alone, the others in batches, each rule of a
// batch loading the DLL afresh, and every verdict but PASSED and SKIPPED
// confirmed by the rule alone;
// or all in plughost's own process (--in-process), for a debugger. The
// parent's side is in run/, the child's (`plughost check-child`) in child/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RuleContext.h"
#include "CommandLine.h"
#include "Console.h"

// ERROR: not the component's fault: this machine could not start a child,
// or give a rule what it needs. INTERRUPTED: the run was ended (Ctrl-C)
// before the rule ended. XFAIL and XPASS: what --baseline makes of a
// failure it lists, and of a listed rule that passes.
enum class Verdict { Passed, Failed, Warning, Skipped, Crashed, Hung, Error, Interrupted, Xfail, Xpass };
constexpr int VerdictCount = 10;
const char* verdictName(Verdict verdict);  // "PASSED" ...

struct RuleResult {
    const Rule* rule = nullptr;
    Verdict verdict = Verdict::Skipped;
    // FAILED and WARNING: the first failures (at most MostKeptFailures), and
    // how many the rule saw in all.
    std::vector<RuleFailure> failures;
    int failureCount = 0;
    // SKIPPED and ERROR: why. CRASHED and HUNG: what the child was doing and how it ended.
    std::string reason;
    std::vector<std::string> notes;
    std::string lastCall;  // the call running when it crashed or hung, else the last one announced
    // A fault in a call: the checked DLL's frames, innermost first, each
    // with its function, source file and line, or why its debug information
    // names none; and the child's minidump (--dump-dir).
    std::vector<std::string> backtrace;
    std::string noSource;
    std::string dumpPath;
    // CRASHED and HUNG: what ended the rule, the same for every rule that one
    // fault address or one call that never returned ended ("" for others).
    std::string cause;
    double seconds = 0;
    // The child process that gave the verdict, numbered in the order the run
    // started them (rules of one batch share it); 0: no child gave it.
    unsigned child = 0;
    // The seed the rule ran with, and whether it drew from it.
    uint64_t seed = 0;
    bool drewSeed = false;
    // XFAIL and XPASS: the rule's own verdict, and the baseline's reason.
    Verdict was = Verdict::Passed;
    std::string baselineReason;
};

struct RunSettings {
    std::wstring dllPath;        // full path
    std::wstring expectPath;     // full path; empty: no --expect
    std::wstring dumpDir;        // --dump-dir, full path; empty: no minidumps
    std::wstring expectAsTyped;  // for the repeat line
    uint64_t seed = 0;
    int level = DefaultDepthLevel;                       // --level
    unsigned timeoutSeconds = DefaultCallBudgetSeconds;  // the budget of one call
    unsigned jobs = 1;
    bool inProcess = false;
    bool shuffle = false;                                    // --shuffle: the rules start in the order given
    std::vector<std::pair<std::string, std::string>> skips;  // rule glob, reason
    // How plughost was started, for the repeat line: "plughost", or what
    // PLUGHOST_COMMAND says ("./run.sh" when run.sh started it).
    std::string command = "plughost";
};

// What a rule concluded as its result: verdict, reason, failures, seed. The
// one place a conclusion becomes a verdict, in a child and --in-process alike.
RuleResult concludedResult(const Rule& rule, const RuleContext& context);
// The parent's reading of the verdict a child concluded (its "verdict"
// line): false for a name no conclusion gives.
bool concludedVerdict(const Rule& rule, const std::string& name, Verdict& verdict);
// What a broken rule is: FAILED for a MUST rule, WARNING for a SHOULD rule.
Verdict brokenVerdict(const Rule& rule);
// A result that no run of the rule gave: skipped, not run, the machine's error.
RuleResult resultWith(const Rule& rule, Verdict verdict, const std::string& reason);

// The reason a rule is skipped by --skip, or "".
std::string skipReasonFor(const Rule& rule, const RunSettings& settings);

// One DLL's part of a run: its rules and settings; once run, the results in
// the order of `rules` and the time from its first rule's start to its last
// rule's end.
struct DllRules {
    std::vector<const Rule*> rules;
    RunSettings settings;
    std::vector<RuleResult> results;
    double seconds = 0;
};

// How far a run has got, on standard error: off (-q), a line per finished
// rule (a pipe or a file), or one line that is rewritten (a console).
enum class ProgressShown { Off, Lines, Line };

// Runs the rules of every DLL in one pool of the first DLL's settings.jobs
// children, each DLL's load failure its own. With --in-process, one rule
// after another, and a call past its budget ends the run: `stopped` is then
// set and the results hold what ran, the rule that hung and the rest skipped.
// Ctrl-C (or a signal that run.sh turns into it) ends every child: its rule
// and every rule not yet run are INTERRUPTED, and `interrupted` is set.
void runAllRules(std::vector<DllRules>& dlls, const ExpectedAnswers* expected, ProgressShown progress,
                 const Console& console, bool& stopped, bool& interrupted);

// The command line that repeats one rule, as the user types it.
std::string repeatCommand(const std::wstring& dllAsTyped, const Rule& rule, const RunSettings& settings);
