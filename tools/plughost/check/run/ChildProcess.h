// One child process running one rule: started (plughost check-child),
// its lines read as they come, and closed once it ended or was ended.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CallTracker.h"
#include "RuleRunner.h"

extern const char MachineError[];  // "this machine could not start a child process"

struct Child {
    const Rule* rule = nullptr;
    size_t dll = 0;  // in the run's DLLs
    size_t index = 0;
    int starts = 0;
    PROCESS_INFORMATION process{};
    HANDLE readEnd = nullptr;
    HANDLE reader = nullptr;
    ULONGLONG launched = 0;
    ULONGLONG budget = 0;
    std::atomic<bool> started{false};
    std::atomic<ULONGLONG> startedAt{0};
    CallTracker calls;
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
};

// Starts the child, in the job of childJob(), and a thread that reads its lines.
bool startChild(Child& child, const RunSettings& settings);

// Ends a child (when `end`), waits for its last lines and lets its handles
// go. Returns its exit status.
DWORD closeChild(Child& child, bool end);

// The child's lines, and how it ended, as its rule's result. `hung` holds
// why it was ended, or is empty when it ended by itself; a fault it
// reported before is its verdict (its minidump may have outlasted the
// budget). A fault's frames are named from `dllPath`'s debug information.
RuleResult resultOf(Child& child, const std::string& hung, DWORD exitStatus, const std::wstring& dllPath);

// One argument as CommandLineToArgvW reads it back.
std::wstring quotedArgument(const std::wstring& argument);
