/*
 * Turns the files and folders of the command line into plans, runs them and merges their results.
 * The calls belong in the order `planDlls`, `runPlans`, `planResults`: the first screens each DLL
 * and lays out its runs with their seeds, the second moves all runs into one pool and back, and
 * the third makes one result per rule. Results are matched to rules by the address of the `Rule`,
 * so `planResults` needs the same `Rule` objects that `planDlls` was given.
 */
#include "DllPlan.h"

#include "CommandLine.h"
#include "DllScreening.h"
#include "ExitStatus.h"
#include "PeImage.h"
#include "Repeats.h"

namespace {

// `rules` in the order that `order` gives, and their IDs in one line.
std::vector<const Rule*> inOrder(const std::vector<const Rule*>& rules, const std::vector<size_t>& order)
{
    // Each entry of `order` is an index into `rules`: the order 2, 0, 1 makes A, B, C into C, A,
    // B.
    std::vector<const Rule*> ordered;
    for (size_t at : order)
        ordered.push_back(rules[at]);
    return ordered;
}

std::string ruleNames(const std::vector<const Rule*>& rules)
{
    std::string names;
    for (const Rule* rule : rules)
        names += (names.empty() ? "" : " ") + std::string(rule->id);
    return names;
}

std::string ruleCount(size_t count)
{
    return std::to_string(count) + (count == 1 ? " rule" : " rules");
}

// The rules for a DLL that no 64-bit host can load: binary.pe64 alone runs,
// and says why; every other rule is skipped with that reason.
std::vector<const Rule*> otherMachineRules(const std::vector<const Rule*>& rules)
{
    // Empty when binary.pe64 is not among the rules chosen; the DLL then still has its one run,
    // with nothing in it.
    std::vector<const Rule*> pe64;
    for (const Rule* rule : rules)
        if (std::string(rule->id) == "binary.pe64")
            pe64.push_back(rule);
    return pe64;
}

std::vector<RuleResult> otherMachineResults(const std::vector<const Rule*>& rules,
                                            const std::vector<RuleResult>& judged, const std::string& problem)
{
    // Only the first result is looked at, because the run held binary.pe64 alone. If that rule was
    // not chosen, `judged` is empty and every rule comes out as skipped.
    std::vector<RuleResult> results;
    for (const Rule* rule : rules) {
        if (!judged.empty() && judged.front().rule == rule)
            results.push_back(judged.front());
        else
            results.push_back(resultWith(*rule, Verdict::Skipped, "not run: " + problem + " (binary.pe64)"));
    }
    return results;
}

// Each rule's runs (each in its own order) as one result per rule in the order of `rules`.
std::vector<RuleResult> mergedRepeats(const std::vector<const Rule*>& rules, const std::vector<DllRules>& runs)
{
    // Shuffled runs have their rules at different places, so a rule is searched for in each run
    // instead of being taken by position. Within a run, `results[at]` belongs to `rules[at]`.
    std::vector<RuleResult> merged;
    for (const Rule* rule : rules) {
        std::vector<RuleResult> ofRule;
        std::vector<uint64_t> seeds;
        for (const DllRules& run : runs)
            for (size_t at = 0; at < run.rules.size(); ++at)
                if (run.rules[at] == rule) {
                    // Both lists grow together, so `seeds[i]` is the seed that gave `ofRule[i]`.
                    ofRule.push_back(run.results[at]);
                    seeds.push_back(run.settings.seed);
                }
        merged.push_back(mergedRuns(ofRule, seeds));
    }
    return merged;
}

// A DLL's runs of `rules`: one per --repeat, each with its seed (and
// --shuffle's order); one of binary.pe64 alone for another machine.
std::vector<DllRules> runsOf(const DllPlan& plan, const CheckArguments& arguments,
                             const std::vector<const Rule*>& rules)
{
    std::vector<DllRules> runs;
    // A DLL for another machine gets exactly one run whatever --repeat says; `planResults` relies
    // on it when it takes `runs.front()`.
    const unsigned count = plan.otherMachine ? 1 : arguments.repeat;
    for (unsigned run = 0; run < count; ++run) {
        DllRules part;
        part.rules = plan.otherMachine ? otherMachineRules(rules) : rules;
        part.settings = arguments.settings;
        part.settings.dllPath = plan.checked.fullPath;
        // `printShuffledOrders` derives its seeds by the same call, so the orders it prints are
        // the ones run here. The seed has to be set before the shuffle below, which reads it.
        part.settings.seed = runSeed(arguments.settings.seed, run);
        if (arguments.shuffle && !plan.otherMachine)
            part.rules = inOrder(part.rules, shuffledOrder(part.rules.size(), part.settings.seed));
        runs.push_back(std::move(part));
    }
    return runs;
}

// Without -r, a folder whose subfolders hold DLLs says so.
void hintSubfolders(const std::wstring& folder, size_t found, const Console& console)
{
    // The recursive list includes the folder's own DLLs, so the difference is what the subfolders
    // hold: 5 in all with 3 found leaves 2 more.
    std::vector<std::wstring> all;
    addFolderDlls(folder, true, all);
    if (all.size() > found)
        console.error("plughost check: " + utf8(folder) + ": its subfolders hold " +
                      std::to_string(all.size() - found) + (all.size() - found == 1 ? " more DLL" : " more DLLs") +
                      ", not checked without -r (--recursive)\n");
}

// A DLL named twice (by the same path, or in a folder named too) is checked once.
bool namedBefore(const std::vector<DllPlan>& plans, const std::wstring& path, const std::wstring& asTyped,
                 const Console& console)
{
    // The full paths are compared without regard to case. Only DLLs that already have a plan are
    // seen, so a file that was passed over does not count as named before.
    for (const DllPlan& plan : plans)
        if (CompareStringOrdinal(plan.checked.fullPath.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL) {
            console.error("plughost check: " + utf8(asTyped) + ": named twice, checked once" +
                          (asTyped == plan.checked.asTyped ? "" : " (as " + utf8(plan.checked.asTyped) + ")") + "\n");
            return true;
        }
    return false;
}

}  // namespace

std::vector<DllPlan> planDlls(const CheckArguments& arguments, const std::vector<const Rule*>& rules,
                              const Console& console, std::vector<std::wstring>& listed)
{
    std::vector<DllPlan> plans;
    listed.clear();
    for (const std::wstring& named : arguments.dlls) {
        const bool folder = isFolder(named);
        std::vector<std::wstring> found;
        if (folder)
            addFolderDlls(named, arguments.recursive, found);
        else
            found.push_back(named);
        if (folder && !arguments.recursive)
            hintSubfolders(named, found.size(), console);
        for (const std::wstring& dll : found) {
            // Every DLL is listed before the shard, the duplicates and the screening are looked
            // at, so `order` and the output names come from the same list in every part of a
            // sharded check.
            listed.push_back(dll);
            // The shard is asked first, so a DLL of another part brings no line about being named
            // twice.
            if (!arguments.shard.holds(dll) || namedBefore(plans, fullPath(dll), dll, console))
                continue;
            DllPlan plan;
            DllCheck& checked = plan.checked;
            checked.asTyped = dll;
            checked.order = listed.size() - 1;
            checked.fullPath = fullPath(dll);
            checked.status = screenFile(checked.fullPath, checked.problem, plan.otherMachine);
            // Only a file found in a folder is dropped here. One that was named itself keeps its
            // plan, with its status and problem but without runs.
            if (folder && checked.status == ExitNotAComponent) {
                // A dependency lying beside the components.
                console.error("plughost check: " + utf8(dll) + ": passed over: " + checked.problem + "\n");
                continue;
            }
            checked.sha256 = fileSha256(checked.fullPath);
            // A DLL for another machine has a status other than 0 and still gets its run of
            // binary.pe64.
            if (checked.status == 0 || plan.otherMachine) {
                if (!arguments.json && !arguments.quiet)
                    console.error("plughost check: " + utf8(dll) + ": " + ruleCount(rules.size()) + " ...\n");
                // `runsOf` reads `otherMachine` and `fullPath` from the plan, so the screening
                // must be done by now.
                plan.runs = runsOf(plan, arguments, rules);
            }
            plans.push_back(std::move(plan));
        }
    }
    // `outputFileName` is given the whole of `listed`, so the names have to wait until the last
    // DLL has been found.
    for (DllPlan& plan : plans)
        plan.checked.outputName = outputFileName(plan.checked.asTyped, listed);
    return plans;
}

void printShuffledOrders(const CheckArguments& arguments, const std::vector<const Rule*>& rules, const Console& console)
{
    if (!arguments.shuffle)
        return;
    for (unsigned run = 0; run < arguments.repeat; ++run) {
        const uint64_t seed = runSeed(arguments.settings.seed, run);
        console.error("plughost check: --shuffle, seed " + std::to_string(seed) + ": " +
                      ruleNames(inOrder(rules, shuffledOrder(rules.size(), seed))) + "\n");
    }
}

void runPlans(std::vector<DllPlan>& plans, const ExpectedAnswers* expected, ProgressShown progress,
              const Console& console, bool& stopped, bool& interrupted)
{
    // The runs are moved out in plan order, but each plan keeps its emptied places, whose number
    // tells how many to take back. Plans with 2, 1 and 2 runs fill the pool's places 0-1, 2 and
    // 3-4.
    std::vector<DllRules> pool;
    for (DllPlan& plan : plans)
        for (DllRules& run : plan.runs)
            pool.push_back(std::move(run));
    runAllRules(pool, expected, progress, console, stopped, interrupted);
    size_t at = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
        std::vector<DllRules>& runs = plans[i].runs;
        // The pool can come back shorter. If 4 of the 5 runs in that example are left, the third
        // plan would need 3 + 2 = 5, so it and all plans after it are dropped, even though one of
        // its runs is there.
        if (at + runs.size() > pool.size()) {
            plans.resize(i);  // --in-process: a call is still inside a component
            return;
        }
        for (DllRules& run : runs) {
            // `at` moves on through all plans, so the runs must be taken back in the very order in
            // which they were put in.
            run = std::move(pool[at++]);
            for (RuleResult& result : run.results)
                result.seed = run.settings.seed;
        }
    }
}

std::vector<RuleResult> planResults(const DllPlan& plan, const std::vector<const Rule*>& rules)
{
    // Reads the runs' results, so it must come after `runPlans`.
    if (plan.otherMachine)
        return otherMachineResults(rules, plan.runs.front().results, plan.checked.problem);
    return mergedRepeats(rules, plan.runs);
}
