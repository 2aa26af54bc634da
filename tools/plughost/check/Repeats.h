// --repeat N and --shuffle, for races that show once in many runs: each
// rule run N times, each run with its own seed drawn from --seed, and the
// rules started in an order drawn from it. The same --seed repeats both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "RuleRunner.h"

// The seed of run `run` (from 0) of a repeated rule: run 0 keeps --seed.
uint64_t runSeed(uint64_t seed, unsigned run);

// The order in which --shuffle starts `count` rules.
std::vector<size_t> shuffledOrder(size_t count, uint64_t seed);

// One rule's runs, with the seed of each, as its one result: the first
// failing run's, with "failed K of N" and the seeds of the runs that failed
// where the rule draws from its seed; else the first run's.
RuleResult mergedRuns(const std::vector<RuleResult>& runs, const std::vector<uint64_t>& seeds);
