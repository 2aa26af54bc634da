// The text for a person.
#include <algorithm>
#include <cstdio>
#include <map>

#include "Console.h"
#include "OutputParts.h"

namespace {

// The failures the text shows of a rule unless --verbose.
constexpr size_t ShownFailures = 3;

// Several DLLs: one row each, its verdict and the rules that did not pass.
std::string dllTable(const CheckRun& run)
{
    // Starts at the length of "DLL", so the subtraction in the heading cannot go below zero.
    // Widths are counted in UTF-8 bytes, here and in the padding of the rows.
    size_t width = 3;
    for (const DllCheck& dll : run.dlls)
        width = std::max(width, utf8(dll.asTyped).size());
    // The two extra spaces match the two that start each row's verdict, and VERDICT with its
    // padding takes 17 characters, as "%-16s " does.
    std::string out = "\n" + std::string("DLL") + std::string(width - 3 + 2, ' ') + "VERDICT          NOT PASSED\n";
    for (const DllCheck& dll : run.dlls) {
        const std::string verdict = dllVerdict(dll, run.strict);
        std::string rules;
        for (const RuleResult& result : dll.results)
            if (notPassed(result))
                rules += (rules.empty() ? "" : ", ") + std::string(result.rule->id) + " " + shownVerdict(result);
        // The width of 16 is a minimum: "NOT A COMPONENT" fits, while "PASSED, 2 XFAIL, 1 XPASS"
        // pushes the last column to the right and still fits the array.
        char row[64];
        std::snprintf(row, sizeof row, "  %-16s ", verdict.c_str());
        const std::string name = utf8(dll.asTyped);
        out += name + std::string(width - name.size(), ' ') + row + (rules.empty() ? "-" : rules) + "\n";
    }
    return out;
}

// The rules of one DLL that each cause ended (one fault address, one call
// that never returned), in the table's order.
std::map<std::string, std::vector<std::string>> rulesByCause(const DllCheck& dll)
{
    // Results without a cause stay out. The ids are added in the order of the results, so the
    // front of each list is the rule that checkText shows first.
    std::map<std::string, std::vector<std::string>> rules;
    for (const RuleResult& result : dll.results)
        if (!result.cause.empty())
            rules[result.cause].push_back(result.rule->id);
    return rules;
}

// A fault's frames in the checked DLL and its minidump, or why no frame could be named.
std::string faultLines(const RuleResult& result, const std::string& indent)
{
    // The label goes before the first frame only; the others get blanks of the same length, to
    // line up below it.
    std::string out;
    for (size_t i = 0; i < result.backtrace.size(); ++i)
        out += indent + (i == 0 ? "at:       " : "          ") + result.backtrace[i] + "\n";
    if (!result.noSource.empty())
        out += indent + "source:   none: " + result.noSource + "\n";
    if (!result.dumpPath.empty())
        out += indent + "dump:     " + result.dumpPath + "\n";
    return out;
}

}  // namespace

// Goes through the DLLs, then through each one's results, and ends with the table, the summary and
// the verdict. What --failures-only hides is still counted in the summaries.
std::string checkText(const CheckRun& run)
{
    std::string out = "plughost check " + run.plughostVersion;
    if (!run.wineVersion.empty())
        out += ", under Wine " + run.wineVersion;
    out += ", seed " + std::to_string(run.settings.seed) + ", level " + std::to_string(run.settings.level);
    out += (run.shard.active() ? ", part " + run.shard.name() + " (--shard)" : std::string()) + "\n";
    for (const DllCheck& dll : run.dlls) {
        // The problem must be tested too: a DLL that could not be checked may have no results, and
        // none_of is true of an empty list, so it would vanish from the text.
        if (run.failuresOnly && dll.problem.empty() && std::none_of(dll.results.begin(), dll.results.end(), notPassed))
            continue;  // the table shows it passed
        out += "\n" + utf8(dll.asTyped) + (dll.sha256.empty() ? "" : "  (SHA-256 " + dll.sha256 + ")") + "\n";
        if (!dll.problem.empty())
            out += "  " + dll.problem + "\n";
        // A heading is printed when the family differs from that of the last rule shown. Results
        // of one family must therefore stand together, or its heading would come twice.
        std::string family;
        const std::map<std::string, std::vector<std::string>> causes = rulesByCause(dll);
        for (const RuleResult& result : dll.results) {
            // Skipped before the heading is considered, so a family with no rule to show gets no
            // heading.
            if (run.failuresOnly && !notPassed(result))
                continue;
            const std::string thisFamily = familyOf(*result.rule);
            if (thisFamily != family) {
                family = thisFamily;
                out += "  " + family + "\n";
            }
            char line[256];
            // The widths are minimums: "XFAIL (FAILED)" is longer than 8 characters and moves the
            // rest of its line to the right.
            std::snprintf(line, sizeof line, "    %-8s %-36s %6s s  %s\n", shownVerdict(result).c_str(),
                          result.rule->id, seconds(result.seconds).c_str(), levelName(result.rule->level));
            out += line;
            const std::string indent = "             ";
            if (!result.baselineReason.empty())
                out += indent + "baseline: " + result.baselineReason +
                       (result.verdict == Verdict::Xpass ? " (it passes now: take its line out)" : "") + "\n";
            // One cause across several rules: shown whole at the first of them.
            const std::vector<std::string>* sameCause = result.cause.empty() ? nullptr : &causes.at(result.cause);
            // With rules A, B and C ended by one cause, A falls through and is shown whole, with
            // "ended: 3 rules"; B and C print a line that points to A, then their own notes, and
            // go no further.
            if (sameCause != nullptr && sameCause->size() > 1 && sameCause->front() != result.rule->id) {
                out += indent + "what:     " + result.cause + ", as in " + sameCause->front() + " above\n";
                for (const std::string& note : result.notes)
                    out += indent + "note:     " + note + "\n";
                continue;
            }
            if (hasFailures(result)) {
                // Without --verbose, 5 failures, all kept, show 3 and then "and 2 more failures of
                // this rule (--verbose shows them)". With it, all the kept ones are shown, and
                // what remains are those past the limit.
                const size_t shown =
                    run.verbose ? result.failures.size() : std::min(ShownFailures, result.failures.size());
                for (size_t i = 0; i < shown; ++i) {
                    const RuleFailure& failure = result.failures[i];
                    // The empty line goes between failures, not before the first, which follows
                    // its rule's line directly.
                    out += (i == 0 ? "" : "\n") + indent + "called:   " + failure.called + "\n";
                    out += indent + "happened: " + failure.happened + "\n";
                    out += indent + "expected: " + failure.expected + "\n";
                }
                // Taken as a signed number, so that nothing left over gives zero and no line.
                const int more = result.failureCount - static_cast<int>(shown);
                if (more > 0)
                    out +=
                        indent + "and " + std::to_string(more) + " more failure" + (more > 1 ? "s" : "") +
                        " of this rule" +
                        (shown < result.failures.size() ? " (--verbose shows them)"
                                                        : ", past the " + std::to_string(MostKeptFailures) + " kept") +
                        "\n";
            }
            if (!result.reason.empty())
                out +=
                    indent + (result.verdict == Verdict::Skipped ? "reason:   " : "what:     ") + result.reason + "\n";
            out += faultLines(result, indent);
            // Only the first rule of a shared cause gets here, since the others have already gone
            // on to the next result.
            if (sameCause != nullptr && sameCause->size() > 1) {
                std::string rules;
                for (const std::string& rule : *sameCause)
                    rules += (rules.empty() ? "" : ", ") + rule;
                out += indent + "ended:    " + std::to_string(sameCause->size()) +
                       " rules, by this one cause: " + rules + "\n";
            }
            // What a rule measured, and by which means: a figure behind its verdict.
            for (const std::string& note : result.notes)
                out += indent + "note:     " + note + "\n";
            // The command carries the seed of this result, which with --repeat need not be the one
            // in the heading.
            if (showsRepeat(result))
                out += indent +
                       "repeat:   " + repeatCommand(dll.asTyped, *result.rule, settingsOfRun(run.settings, result)) +
                       "\n";
        }
        out +=
            "  " + utf8(dll.asTyped) + ": " + summaryLine(countsOf(dll.results)) + ", " + seconds(dll.seconds) + " s\n";
    }
    // A single DLL gets the table too under --failures-only: its section may have been left out
    // above, and the table is then the place that names it.
    if (run.dlls.size() > 1 || (run.failuresOnly && !run.dlls.empty()))
        out += dllTable(run);
    out += "\nSummary: " + summaryLine(countsOf(run)) + "\n";
    out += unmatchedBaselineText(run);
    // The verdict is the last line, where it stays in sight after a long output.
    out += verdictLine(run) + "\n";
    return out;
}
