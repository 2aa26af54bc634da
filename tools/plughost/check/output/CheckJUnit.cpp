// The JUnit XML for a CI server: one test case per rule.
#include "ClauseTable.h"
#include "Console.h"
#include "OutputParts.h"

namespace {

// Every kept failure of a rule, for a JUnit body.
std::string failureList(const RuleResult& result)
{
    // Numbers the failures from 1, with a blank line between them. The text ends in a newline, or
    // is empty when there is nothing to list, so the caller can put its next line right behind it.
    std::string out;
    for (size_t i = 0; i < result.failures.size(); ++i) {
        const RuleFailure& failure = result.failures[i];
        out += (i == 0 ? "" : "\n") + std::to_string(i + 1) + ". called: " + failure.called +
               "\n   happened: " + failure.happened + "\n   expected: " + failure.expected + "\n";
    }
    // The cast keeps the subtraction signed: a count below the kept number gives a negative value
    // and no line, where unsigned numbers would wrap round. 12 failures with 5 kept give "and 7
    // more, not kept".
    const int unkept = result.failureCount - static_cast<int>(result.failures.size());
    if (unkept > 0)
        out += "and " + std::to_string(unkept) + " more, not kept\n";
    return out;
}

// The clauses a rule checks, as properties first in its test case (the
// case from `caseStart` on; its attributes hold no raw '>').
void addClauseProperties(std::string& out, size_t caseStart, const Rule& rule)
{
    std::string properties;
    for (const Clause* clause : clausesOfRule(rule.id))
        properties += "        <property name=\"clause\" value=\"" + markupEscaped(clause->id) + "\"/>\n";
    // Without clauses the case stays as written, and a passed one remains a single closed tag.
    if (properties.empty())
        return;
    properties = "      <properties>\n" + properties + "      </properties>\n";
    // The first > from caseStart on ends the start tag of the case, so its body is not looked at.
    const size_t tagEnd = out.find('>', caseStart);
    // A passed case ends in /> and a newline; these 3 characters give way to an open tag, the
    // properties and an end tag. In another case the properties go in behind the > and its
    // newline, hence the 2. The branches in checkJUnit must therefore keep a newline right after
    // the start tag.
    if (out[tagEnd - 1] == '/')
        out.replace(tagEnd - 1, 3, ">\n" + properties + "    </testcase>\n");
    else
        out.insert(tagEnd + 2, properties);
}

// A DLL that no rule could judge (missing, no DLL, another machine, no
// component) is one error test case of its own, so the file shows in CI.
bool junitLoadCase(const DllCheck& dll)
{
    return !dll.problem.empty();
}

// This sum and the two below have to follow the switch in checkJUnit: what counts as an error here
// is written there as an error element, or the totals would contradict the cases. Passed and
// Warning are in none of the three and count just as tests.
int junitErrors(const VerdictCounts& counts)
{
    return counts.of(Verdict::Crashed) + counts.of(Verdict::Hung) + counts.of(Verdict::Error);
}

// Under --strict an Xpass is a failure; otherwise its case holds a note in system-out and counts
// as passed.
int junitFailures(const VerdictCounts& counts, bool strict)
{
    return counts.of(Verdict::Failed) + (strict ? counts.of(Verdict::Xpass) : 0);
}

// JUnit has no element for an interrupted rule or an expected failure, so both are counted and
// written as skipped.
int junitSkipped(const VerdictCounts& counts)
{
    return counts.of(Verdict::Skipped) + counts.of(Verdict::Interrupted) + counts.of(Verdict::Xfail);
}

// A fault's frames in the checked DLL and its minidump, or why no frame could be named.
std::string faultLines(const RuleResult& result)
{
    // The lines end in a newline, and an empty field adds none, so the repeat line can follow
    // directly whether or not there was a fault to describe.
    std::string out;
    for (const std::string& frame : result.backtrace)
        out += "at: " + frame + "\n";
    if (!result.noSource.empty())
        out += "source: none: " + result.noSource + "\n";
    if (!result.dumpPath.empty())
        out += "dump: " + result.dumpPath + "\n";
    return out;
}

// The baseline lines that matched nothing, one test case each ("line 4"
// of the class "baseline"): failed under --strict, else passing with a note.
std::string baselineSuite(const CheckRun& run)
{
    const std::vector<UnmatchedBaselineLine>& lines = run.unmatchedBaseline;
    // No lines, no suite, so checkJUnit can append the result without a test of its own.
    if (lines.empty())
        return "";
    const std::string count = std::to_string(lines.size());
    std::string out = "  <testsuite name=\"baseline\" tests=\"" + count + "\" failures=\"" +
                      (run.strict ? count : "0") + "\" errors=\"0\" skipped=\"0\" time=\"0.00\"";
    // The suite has no time or host of its own and borrows those of the first DLL. Without a DLL
    // both attributes are left out, as front() needs an element.
    if (!run.dlls.empty())
        out += " timestamp=\"" + markupEscaped(run.dlls.front().timestamp) + "\" hostname=\"" +
               markupEscaped(run.dlls.front().hostName) + "\"";
    out += ">\n";
    for (const UnmatchedBaselineLine& line : lines) {
        const std::string said = "matched nothing in this run: " + line.text;
        out += "    <testcase classname=\"baseline\" name=\"line " + std::to_string(line.line) + "\" time=\"0.00\">\n";
        // Has to agree with the failures attribute above, which is the number of lines under
        // --strict and 0 otherwise.
        if (run.strict)
            out += "      <failure message=\"" + markupEscaped(said) + "\" type=\"BASELINE\">" +
                   markupEscaped("take the line out of the baseline, or mend its rule or dll= (--strict)") +
                   "</failure>\n";
        else
            out += "      <system-out>" + markupEscaped("Baseline: line " + std::to_string(line.line) + " " + said) +
                   "</system-out>\n";
        out += "    </testcase>\n";
    }
    return out + "  </testsuite>\n";
}

}  // namespace

// The root element comes first in the text and carries the totals, so these are summed before a
// suite is written. Then follow a suite per DLL, in the order of run.dlls, and the baseline suite.
std::string checkJUnit(const CheckRun& run)
{
    VerdictCounts all = countsOf(run);
    int loadCases = 0;
    double total = 0;
    for (const DllCheck& dll : run.dlls) {
        // The time on the root is the sum of the DLLs' own times.
        total += dll.seconds;
        loadCases += junitLoadCase(dll) ? 1 : 0;
    }
    const int baselineCases = static_cast<int>(run.unmatchedBaseline.size());
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Load cases and baseline lines are no rule results, so they are added to the counts: 10
    // results, 1 DLL with a problem and 1 unmatched line give 12 tests. The DLL adds 1 to the
    // errors, and under --strict the line adds 1 to the failures.
    out += "<testsuites name=\"plughost check\" tests=\"" + std::to_string(all.total + loadCases + baselineCases) +
           "\" failures=\"" + std::to_string(junitFailures(all, run.strict) + (run.strict ? baselineCases : 0)) +
           "\" errors=\"" + std::to_string(junitErrors(all) + loadCases) + "\" skipped=\"" +
           std::to_string(junitSkipped(all)) + "\" time=\"" + seconds(total) + "\">\n";
    for (const DllCheck& dll : run.dlls) {
        // The same sums as on the root, for this DLL alone; the baseline lines belong to a suite
        // of their own.
        const VerdictCounts counts = countsOf(dll.results);
        const int loadCase = junitLoadCase(dll) ? 1 : 0;
        out += "  <testsuite name=\"" + markupEscaped(utf8(dll.asTyped)) + "\" tests=\"" +
               std::to_string(counts.total + loadCase) + "\" failures=\"" +
               std::to_string(junitFailures(counts, run.strict)) + "\" errors=\"" +
               std::to_string(junitErrors(counts) + loadCase) + "\" skipped=\"" + std::to_string(junitSkipped(counts)) +
               "\" time=\"" + seconds(dll.seconds) + "\" timestamp=\"" + markupEscaped(dll.timestamp) +
               "\" hostname=\"" + markupEscaped(dll.hostName) + "\">\n";
        out += "    <properties>\n";
        out += "      <property name=\"plughost\" value=\"" + markupEscaped(run.plughostVersion) + "\"/>\n";
        out += "      <property name=\"sha256\" value=\"" + dll.sha256 + "\"/>\n";
        out += "      <property name=\"seed\" value=\"" + std::to_string(run.settings.seed) + "\"/>\n";
        out += "      <property name=\"level\" value=\"" + std::to_string(run.settings.level) + "\"/>\n";
        if (!run.wineVersion.empty())
            out += "      <property name=\"wine\" value=\"" + markupEscaped(run.wineVersion) + "\"/>\n";
        if (!dll.problem.empty())
            out += "      <property name=\"problem\" value=\"" + markupEscaped(dll.problem) + "\"/>\n";
        out += "    </properties>\n";
        if (loadCase != 0)
            out += "    <testcase classname=\"file\" name=\"" + markupEscaped(utf8(dll.asTyped)) +
                   "\" time=\"0.00\">\n" + "      <error message=\"" + markupEscaped(dll.problem) +
                   "\" type=\"NOT CHECKED\">" + markupEscaped(utf8(dll.asTyped) + ": " + dll.problem) +
                   "</error>\n    </testcase>\n";
        for (const RuleResult& result : dll.results) {
            // An offset and not a pointer, because the string may move as it grows. The start tag
            // is written without its >, and the switch below closes it, so a verdict without a
            // branch there would leave broken XML.
            const size_t caseStart = out.size();
            // The DLL in the class name: a rule's case is told apart in every DLL of the file.
            out += "    <testcase classname=\"" + markupEscaped(utf8(dll.asTyped) + "." + familyOf(*result.rule)) +
                   "\" name=\"" + markupEscaped(result.rule->id) + "\" time=\"" + seconds(result.seconds) + "\"";
            // Used in the bodies of warnings, failures and errors; the other verdicts leave it
            // out.
            const std::string repeat =
                "repeat: " + repeatCommand(dll.asTyped, *result.rule, settingsOfRun(run.settings, result));
            // Empty when no failure was kept, since front() may not be called on an empty list.
            const std::string firstHappened = result.failures.empty() ? "" : result.failures.front().happened;
            switch (result.verdict) {
            case Verdict::Passed:
                out += "/>\n";
                break;
            // JUnit knows no warning: without a failure, error or skipped element the case passes,
            // and the details are in system-out.
            case Verdict::Warning:
                out += ">\n      <system-out>" +
                       markupEscaped("WARNING (SHOULD rule): " + firstHappened + "\n" + failureList(result) + repeat) +
                       "</system-out>\n    </testcase>\n";
                break;
            case Verdict::Failed:
                out += ">\n      <failure message=\"" + markupEscaped(firstHappened) + "\" type=\"FAILED\">" +
                       markupEscaped(failureList(result) + faultLines(result) + repeat) +
                       "</failure>\n    </testcase>\n";
                break;
            case Verdict::Skipped:
                out += ">\n      <skipped message=\"" + markupEscaped(result.reason) + "\"/>\n    </testcase>\n";
                break;
            // The prefix tells this case from a rule that was skipped, as both use the same
            // element.
            case Verdict::Interrupted:
                out += ">\n      <skipped message=\"" + markupEscaped("INTERRUPTED: " + result.reason) +
                       "\"/>\n    </testcase>\n";
                break;
            case Verdict::Xfail:
                out += ">\n      <skipped message=\"" +
                       markupEscaped(shownVerdict(result) + ": " + result.baselineReason) + "\"/>\n    </testcase>\n";
                break;
            // The two forms match junitFailures, which counts an Xpass under --strict and not
            // otherwise.
            case Verdict::Xpass:
                if (run.strict)
                    out += ">\n      <failure message=\"" +
                           markupEscaped("passes, but the baseline lists it: " + result.baselineReason) +
                           "\" type=\"XPASS\">" + markupEscaped("take its line out of the baseline") +
                           "</failure>\n    </testcase>\n";
                else
                    out += ">\n      <system-out>" +
                           markupEscaped("XPASS: the baseline lists it: " + result.baselineReason) +
                           "</system-out>\n    </testcase>\n";
                break;
            // The type attribute tells the three apart. The reason is given here in place of a
            // failure list.
            case Verdict::Crashed:
            case Verdict::Hung:
            case Verdict::Error:
                out += ">\n      <error message=\"" + markupEscaped(result.reason) + "\" type=\"" +
                       verdictName(result.verdict) + "\">" +
                       markupEscaped(result.reason + "\n" + faultLines(result) + repeat) +
                       "</error>\n    </testcase>\n";
                break;
            }
            // Has to come after the switch, which writes the > and the newline that
            // addClauseProperties goes by.
            addClauseProperties(out, caseStart, *result.rule);
        }
        out += "  </testsuite>\n";
    }
    return out + baselineSuite(run) + "</testsuites>\n";
}
