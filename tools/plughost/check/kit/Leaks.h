// Leaks: what a run of calls or loads cost in heap, committed memory, handles
// and GDI objects, judged by a slack or by growth.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "RuleContext.h"

// The load cycles before the measured ones, and the measured ones at the
// default level.
constexpr int WarmUpCycles = 5;
constexpr int MeasuredCycles = 100;

// How much a figure grew from `before` to `after`, negative when it shrank.
long long grown(size_t before, size_t after);

struct Usage {
    size_t heap;
    size_t committed;
    int freeSlots;
};

// The process's heap in use, committed memory and free TLS slots now.
Usage usageNow();

// What `run` left behind, against the slack: heap in use, committed memory,
// thread-local-storage slots; each growth also per one of its `count`
// parts ("cycle", "thread"), as a leak in each would show.
void judgeUsage(RuleContext& context, const std::string& run, int count, const char* part, const Usage& before,
                const Usage& after, bool judgeHeap = true);

// A leak is told by growth, not by a slack: the cost of a run of 2N repeats
// (load cycles, calls) exceeds the cost of N by N leaks, where what the
// platform allocates once for itself shows in one run only or in both alike.
// A leak shows when both runs cost at least half the smallest leak a repeat
// and the second costs that much more than the first: the smallest leaks
// seen are one 64-byte heap block, one committed page, one handle or one GDI
// object a repeat. Each run makes at least FewestMeasuredRepeats.
constexpr int FewestMeasuredRepeats = 40;

// The repeats of one measured run: at least FewestMeasuredRepeats, so that
// half the smallest leak over them stands above the platform's own noise.
int measuredRepeats(RuleContext& context, int defaultLevelRepeats);

// Runs `run(first, count)` for `repeats` and then for 2 x `repeats` repeats,
// counting before and after each; `what(count)` names such a run. Records a
// failure for each count that grew with the repeats and returns whether any
// did; false too (with a failure or skip recorded) when a run could not be
// made, which `made` then tells. The figures go to a note where `noted`.
bool judgeGrowth(RuleContext& context, int repeats, const char* part, bool withGdi,
                 const std::function<std::string(int)>& what, const std::function<bool(int, int)>& run, bool& made,
                 bool noted = true);
