// One child process running one rule, or a batch of rules one after
// another: started (plughost check-child), its lines read as they come, and
// closed once it ended or was ended.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CallTracker.h"
#include "RuleRunner.h"

extern const char MachineError[];  // "this machine could not start a child process"

// A rule of a child: the rule, and its place in its DLL's rules.
struct ChildRule {
    const Rule* rule = nullptr;
    size_t index = 0;
};

struct Child {
    Child() { InitializeCriticalSection(&finishedLock); }
    ~Child() { DeleteCriticalSection(&finishedLock); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The rules in the order they run: one, or a batch. `at` counts the
    // verdicts a batch has given: the rule running, or about to.
    std::vector<ChildRule> rules;
    std::atomic<size_t> at{0};
    const ChildRule& current() const { return rules[std::min<size_t>(at, rules.size() - 1)]; }
    const Rule* rule() const { return current().rule; }
    size_t index() const { return current().index; }
    bool batch() const { return rules.size() > 1; }
    size_t dll = 0;  // in the run's DLLs
    int starts = 0;
    unsigned number = 0;  // in the order the run started its children
    PROCESS_INFORMATION process{};
    HANDLE readEnd = nullptr;
    HANDLE reader = nullptr;
    ULONGLONG launched = 0;
    ULONGLONG budget = 0;
    std::atomic<bool> started{false};
    std::atomic<ULONGLONG> startedAt{0};
    CallBoard board;
    CallTracker calls;  // reads `board`
    // Filled by the reader thread; read once the child has ended.
    std::string pending;  // a line not yet whole
    RuleResult report;
    RuleFailure failure;
    std::string verdict, crash, fence;
    std::vector<uint64_t> frames;  // the checked DLL's, at a fault
    // When its crash or fence line came: its report of the fault goes on
    // (the frames, the minidump it waits for), under no budget of a call.
    std::atomic<ULONGLONG> faultedAt{0};
    std::wstring dumpPath;    // --dump-dir: where its minidump goes
    std::string dumpWritten;  // the minidump's path, once written whole
    // A batch: the results of the rules that gave their verdicts, not yet
    // taken; when the current rule began; what the last rule left, if the
    // child ended the batch for it.
    std::vector<std::pair<size_t, RuleResult>> finished;  // the rule's index, its result
    CRITICAL_SECTION finishedLock;
    std::atomic<ULONGLONG> ruleBegan{0};
    std::string left;
};

// A batch's results since the last take, in the order of its rules.
std::vector<std::pair<size_t, RuleResult>> takeFinished(Child& child);

// Starts `command`, a command line of plughost's own, with standard output
// on `output` (an inheritable handle) and standard input and error on NUL,
// with no console, in the job of childJob(): suspended until it is in the job, so that no
// moment of plughost's end leaves it behind. `process` keeps its process
// handle only. False when it could not start.
bool startInJob(std::wstring command, HANDLE output, PROCESS_INFORMATION& process);

// Starts the child, in the job of childJob(), and a thread that reads its
// lines. A batch runs without --dump-dir: a rule that faults in it runs
// again alone, which writes the minidump.
bool startChild(Child& child, const RunSettings& settings);

// Ends a child (when `end`), waits for its last lines and lets its handles
// go. Returns its exit status.
DWORD closeChild(Child& child, bool end);

// The lines of a child of one rule, and how it ended, as its rule's result. `hung` holds
// why it was ended, or is empty when it ended by itself; a fault it
// reported before is its verdict (its minidump may have outlasted the
// budget). A fault's frames are named from `dllPath`'s debug information.
RuleResult resultOf(Child& child, const std::string& hung, DWORD exitStatus, const std::wstring& dllPath);

// One argument as CommandLineToArgvW reads it back.
std::wstring quotedArgument(const std::wstring& argument);
