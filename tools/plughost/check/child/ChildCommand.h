// `plughost check-child`: the hidden command that the pool starts, one a
// rule, to run that rule alone and report on its standard output
// (RuleProtocol.h). Its command line is made and read here alone.
#pragma once

#include <string>
#include <vector>

#include "RuleRunner.h"

// The command line that starts a child running `rule` on settings.dllPath,
// its `start`th start (from 1) for that rule.
std::wstring childCommandLine(const Rule& rule, unsigned start, const RunSettings& settings);

// `words` are the arguments after "check-child". Returns only when the
// arguments are wrong (with their exit status): the child ends with its rule.
int runCheckChildCommand(const std::vector<std::wstring>& words);

// The child's side of the rule: runs it and reports to standard output.
// Never returns.
[[noreturn]] void runChildRule(const Rule& rule, const RunSettings& settings, const ExpectedAnswers* expected);
