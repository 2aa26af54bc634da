// `plughost check-child`: the hidden command that the pool starts to run
// one rule, or a batch of rules one after another, and report on its
// standard output (RuleProtocol.h). Its command line is made and read here
// alone.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "RuleRunner.h"

// The command line that starts a child running `rules` on settings.dllPath,
// its `start`th start (from 1) for them, posting its calls on `callBoard`
// (a handle it inherits).
std::wstring childCommandLine(const std::vector<const Rule*>& rules, unsigned start, const RunSettings& settings,
                              HANDLE callBoard);

// `words` are the arguments after "check-child". Returns only when the
// arguments are wrong (with their exit status): the child ends with its rules.
int runCheckChildCommand(const std::vector<std::wstring>& words);

// The child's side: runs the rules in turn, each loading the DLL afresh,
// and reports to standard output, and its calls on the board (none: by
// lines alone). A rule that leaves the process other than it found it ends
// the batch. Never returns.
struct ChildBoard {
    HANDLE handle = nullptr;
    size_t slots = 0;  // how many of its slots to take
};
[[noreturn]] void runChildRules(const std::vector<const Rule*>& rules, const RunSettings& settings,
                                const ExpectedAnswers* expected, const ChildBoard& board);
