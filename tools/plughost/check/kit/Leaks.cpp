/*
 * Measures what calls or loads leave behind in the process and records failures on the
 * RuleContext. There are two ways to judge: judgeUsage compares two Usage snapshots taken by the
 * caller against a fixed slack, while judgeGrowth takes its own Counts around two runs, the second
 * twice as long, and compares their costs. In the second way countsNow feeds costBetween, and the
 * two Cost values decide. Handle and GDI figures are optional throughout, and one that is missing
 * on either side is left unjudged.
 */
#include "Leaks.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "GdiCounts.h"
#include "ProcessCounters.h"

namespace {

// The slack for what the platform itself allocates meanwhile over the
// threads, at the default level (it grows and shrinks with their number):
// Wine itself keeps some 32 bytes of each thread that ended, and a thread
// that leaks 512 exceeds it. (The load cycles judge by growth instead.)
constexpr size_t HeapSlackBytes = 256 * 1024 * MeasuredCycles / 300;
// Committed memory moves by whole heap segments; this catches a leak of
// pages or mappings, the heap figure a small one. It grows above the
// default level, never shrinks below it: Wine keeps a page or so of each
// thread that ended.
constexpr size_t CommittedSlackBytes = 4 * 1024 * 1024;

// Both are amounts for one repeat; judgeGrowth multiplies them by the number of repeats, so its
// threshold grows with the length of the run.
constexpr long long SmallestHeapLeak = 64;
constexpr long long SmallestCommittedLeak = 4096;

struct Counts {
    size_t heap = 0;
    size_t committed = 0;
    std::optional<DWORD> handles;
    std::optional<GdiObjectCount> gdi;
};

// The GDI count (which commits memory of its own as it counts) is taken
// outside the memory figures of a run: first before it, last after it.
Counts countsNow(RuleContext& context, bool withGdi, bool beforeRun, const std::string& when)
{
    Counts counts;
    if (withGdi && beforeRun)
        counts.gdi = countGdiObjects(context, when);
    counts.handles = handleCount();
    counts.heap = heapBytesInUse();
    counts.committed = committedBytes();
    if (withGdi && !beforeRun)
        counts.gdi = countGdiObjects(context, when);
    return counts;
}

// Differences between two Counts, negative where a figure shrank. An empty optional means that no
// cost is known, which is not the same as a cost of 0.
struct Cost {
    long long heap, committed;
    std::optional<long long> handles, gdi;
};

Cost costBetween(const Counts& before, const Counts& after)
{
    Cost cost{grown(before.heap, after.heap), grown(before.committed, after.committed), {}, {}};
    // Each side is widened before subtracting, because DWORD is unsigned and a falling handle
    // count would wrap to a huge growth.
    if (before.handles && after.handles)
        cost.handles = static_cast<long long>(*after.handles) - static_cast<long long>(*before.handles);
    if (before.gdi && after.gdi)
        cost.gdi = after.gdi->heldBeyond(*before.gdi);
    return cost;
}

}  // namespace

long long grown(size_t before, size_t after)
{
    // Subtracting the size_t values directly would wrap when the figure shrank; cast first, 500
    // then 300 gives -200.
    return static_cast<long long>(after) - static_cast<long long>(before);
}

Usage usageNow()
{
    return {heapBytesInUse(), committedBytes(), freeThreadLocalSlots()};
}

// Each figure is judged by itself, so one run can record up to three failures. The count must not
// be 0, since a growth's text divides by it.
void judgeUsage(RuleContext& context, const std::string& run, int count, const char* part, const Usage& before,
                const Usage& after, bool judgeHeap)
{
    // The multiplication comes before the division to keep precision in whole numbers.
    // HeapSlackBytes is 87381, so where scaled(100) gives 50 the heap slack is 43690 bytes, while
    // the committed slack stays at 4194304 because its factor is held at 100 or more.
    const size_t heapSlack = HeapSlackBytes * context.scaled(100) / 100;
    const size_t committedSlack = CommittedSlackBytes * std::max(100, context.scaled(100)) / 100;
    const std::string over = "over " + std::to_string(count) + " " + part + "s";
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  ": heap in use %+lld bytes, committed memory %+lld bytes, free TLS slots "
                  "%d -> %d",
                  grown(before.heap, after.heap), grown(before.committed, after.committed), before.freeSlots,
                  after.freeSlots);
    // Noted before anything is judged, so the figures are on record for a passing run too.
    context.note(over + figures);
    auto growth = [&](const char* what, size_t from, size_t to) {
        return std::string(what) + " grew by " + std::to_string(grown(from, to)) + " bytes " + over + ", " +
               std::to_string(grown(from, to) / count) + " a " + part;
    };
    if (judgeHeap && after.heap > before.heap + heapSlack)
        context.fail(run, growth("the heap in use", before.heap, after.heap),
                     "at most " + std::to_string(heapSlack) + " bytes for the platform's own");
    if (after.committed > before.committed + committedSlack)
        context.fail(run, growth("committed memory", before.committed, after.committed),
                     "at most " + std::to_string(committedSlack) + " bytes for the platform's own");
    // Slots have no slack and are compared for equality, so a rise in free slots fails as well as
    // a drop.
    if (after.freeSlots != before.freeSlots)
        context.fail(run,
                     "free thread-local-storage slots went from " + std::to_string(before.freeSlots) + " to " +
                         std::to_string(after.freeSlots) + " " + over,
                     "every slot the component takes given back, at its unload or at its thread's detach");
}

int measuredRepeats(RuleContext& context, int defaultLevelRepeats)
{
    // The floor wins at low levels: where scaling gives 20, 40 repeats are still made, and half of
    // a 64-byte leak over them is 1280 bytes.
    return std::max(FewestMeasuredRepeats, context.scaled(defaultLevelRepeats));
}

bool judgeGrowth(RuleContext& context, int repeats, const char* part, bool withGdi,
                 const std::function<std::string(int)>& what, const std::function<bool(int, int)>& run, bool& made,
                 bool noted)
{
    // Cleared before the first run, so that every early return tells the caller that false means
    // "not measured" and not "no growth".
    made = false;
    Cost costs[2];
    for (int i = 0; i < 2; ++i) {
        const int count = repeats * (i + 1);
        // The second run takes its own starting counts, so what the first run left is not charged
        // to it again.
        const Counts before = countsNow(context, withGdi, true, "before " + what(count));
        // The runs get separate ranges of repeats: with 40, the first covers 0 to 39 and the
        // second 40 to 119. A caller can therefore use the index to give each repeat something of
        // its own.
        if (!run(i * repeats, count))
            return false;
        costs[i] = costBetween(before, countsNow(context, withGdi, false, "after " + what(count)));
    }
    made = true;
    const Cost& first = costs[0];
    const Cost& second = costs[1];
    char figures[200];
    std::snprintf(figures, sizeof figures,
                  "heap in use %+lld then %+lld bytes, committed memory %+lld then %+lld bytes", first.heap,
                  second.heap, first.committed, second.committed);
    std::string figuresNote = what(repeats) + ", then " + std::to_string(2 * repeats) + ": " + figures;
    if (first.handles && second.handles)
        figuresNote += ", handles " + std::to_string(*first.handles) + " then " + std::to_string(*second.handles);
    if (first.gdi && second.gdi)
        figuresNote += ", GDI objects " + std::to_string(*first.gdi) + " then " + std::to_string(*second.gdi);
    if (noted)
        context.note(figuresNote);

    const std::string runs = what(repeats) + ", then " + std::to_string(2 * repeats);
    bool grew = false;
    // Judges one figure from its two costs, and sets `grew` besides recording the failure.
    auto judge = [&](const char* count, const char* unit, long long firstCost, long long secondCost,
                     long long smallestLeak, const char* smallest) {
        // With 40 repeats and a 64-byte leak, half is 1280. A true leak costs 2560 and then 5120,
        // so both the first cost and the difference of 2560 pass it. A single allocation of 3000
        // bytes in the first run gives 3000 and then 0, and the negative difference clears it.
        const long long half = smallestLeak * repeats / 2;
        if (firstCost < half || secondCost - firstCost < half)
            return;
        grew = true;
        // The second run has `repeats` more repeats than the first, so dividing the difference by
        // that number gives the cost of one with any fixed cost cancelled out: (5120 - 2560) / 40
        // is 64.
        context.fail(
            runs,
            std::string(count) + " grew by " + std::to_string(firstCost) + " " + unit + " over " +
                std::to_string(repeats) + " " + part + "s and by " + std::to_string(secondCost) + " over " +
                std::to_string(2 * repeats) + ", " + std::to_string((secondCost - firstCost) / repeats) + " a " + part,
            std::string(count) + " level however many " + part +
                "s: nothing kept from one to the next (the smallest leak told: " + smallest + " a " + part + ")");
    };
    judge("the heap in use", "bytes", first.heap, second.heap, SmallestHeapLeak, "a 64-byte block");
    judge("committed memory", "bytes", first.committed, second.committed, SmallestCommittedLeak, "a 4 KB page");
    // One handle a repeat is the smallest leak here, so at 40 repeats both the first cost and the
    // difference must reach 20.
    if (first.handles && second.handles)
        judge("the process's handles", "handles", *first.handles, *second.handles, 1, "one handle");
    if (first.gdi && second.gdi)
        judge("the process's GDI objects", "objects", *first.gdi, *second.gdi, 1, "one GDI object");
    return grew;
}
