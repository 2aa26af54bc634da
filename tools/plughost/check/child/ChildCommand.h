// `plughost check-child`: the hidden command that the pool starts to run
// one rule, or a batch of rules one after another, and report on its
// standard output (RuleProtocol.h). Its command line is made and read here
// alone.
#pragma once

#include <string>
#include <vector>

#include "RuleRunner.h"

// The command line that starts a child running `rules` on settings.dllPath,
// its `start`th start (from 1) for them.
std::wstring childCommandLine(const std::vector<const Rule*>& rules, unsigned start, const RunSettings& settings);

// `words` are the arguments after "check-child". Returns only when the
// arguments are wrong (with their exit status): the child ends with its rules.
int runCheckChildCommand(const std::vector<std::wstring>& words);

// The child's side: runs the rules in turn, each loading the DLL afresh,
// and reports to standard output. A rule that leaves the process other
// than it found it ends the batch. Never returns.
[[noreturn]] void runChildRules(const std::vector<const Rule*>& rules, const RunSettings& settings,
                                const ExpectedAnswers* expected);
