/*
 * Turns one seed into a repeatable series of runs and folds their results back into one. The run
 * seeds and the shuffled order are computed from the given seed through SeededRandom, so the same
 * input gives the same series.
 */
#include "Repeats.h"

#include <numeric>

#include "SeededRandom.h"

uint64_t runSeed(uint64_t seed, unsigned run)
{
    if (run == 0)
        return seed;
    // The product wraps modulo 2^64; as the factor is odd, different runs still seed the generator
    // differently.
    SeededRandom random(seed ^ (0xA5A5A5A5A5A5A5A5ull * run));
    return random.next();
}

std::vector<size_t> shuffledOrder(size_t count, uint64_t seed)
{
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    SeededRandom random(seed);
    // Walks down from the end, swapping each place with one at or below it. Counts 0 and 1 skip
    // the loop.
    for (size_t i = count; i > 1; --i)
        std::swap(order[i - 1], order[random.below(i)]);
    return order;
}

namespace {

// A Warning counts as a failure here; Skipped does not.
bool failedRun(const RuleResult& run)
{
    switch (run.verdict) {
    case Verdict::Failed:
    case Verdict::Warning:
    case Verdict::Crashed:
    case Verdict::Hung:
    case Verdict::Error:
        return true;
    default:
        return false;
    }
}

}  // namespace

RuleResult mergedRuns(const std::vector<RuleResult>& runs, const std::vector<uint64_t>& seeds)
{
    if (runs.size() <= 1)
        return runs.empty() ? RuleResult{} : runs.front();
    const RuleResult* first = nullptr;
    std::string failedSeeds;
    size_t failed = 0;
    bool drewSeed = false;
    double seconds = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        seconds += runs[i].seconds;
        drewSeed = drewSeed || runs[i].drewSeed;
        if (!failedRun(runs[i]))
            continue;
        if (first == nullptr)
            first = &runs[i];
        ++failed;
        // Needs seeds to be at least as long as runs, index for index.
        failedSeeds += (failedSeeds.empty() ? "" : ", ") + std::to_string(seeds[i]);
    }
    RuleResult merged = first != nullptr ? *first : runs.front();
    merged.seconds = seconds;
    std::string note = (failed > 0 ? "failed " + std::to_string(failed) : "passed " + std::to_string(runs.size())) +
                       " of " + std::to_string(runs.size()) + " runs";
    if (failed > 0 && drewSeed)
        note += ", with seeds " + failedSeeds;
    merged.notes.insert(merged.notes.begin(), note);
    return merged;
}
