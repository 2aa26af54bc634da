#include "CheckOutput.h"

#include <algorithm>
#include <cstdio>

#include "Console.h"
#include "ExitStatus.h"
#include "ClauseTable.h"
#include "JsonWriter.h"

namespace {

// The settings of the run a result came from: with --repeat, its own seed.
RunSettings settingsOfRun(const RunSettings& settings, const RuleResult& result)
{
    RunSettings ofRun = settings;
    ofRun.seed = result.seed;
    return ofRun;
}

struct Counts {
    int byVerdict[VerdictCount] = {};
    int total = 0;
    void add(Verdict verdict)
    {
        ++byVerdict[static_cast<int>(verdict)];
        ++total;
    }
    int of(Verdict verdict) const { return byVerdict[static_cast<int>(verdict)]; }
};

Counts countsOf(const std::vector<RuleResult>& results)
{
    Counts counts;
    for (const RuleResult& result : results)
        counts.add(result.verdict);
    return counts;
}

Counts countsOf(const CheckRun& run)
{
    Counts counts;
    for (const DllCheck& dll : run.dlls)
        for (const RuleResult& result : dll.results)
            counts.add(result.verdict);
    return counts;
}

std::string summaryLine(const Counts& counts)
{
    char line[256];
    std::snprintf(line, sizeof line, "%d passed, %d failed, %d warnings, %d skipped, %d crashed, %d hung",
                  counts.of(Verdict::Passed), counts.of(Verdict::Failed), counts.of(Verdict::Warning),
                  counts.of(Verdict::Skipped), counts.of(Verdict::Crashed), counts.of(Verdict::Hung));
    std::string out = line;
    // A machine's error is rare: named only when there was one.
    if (counts.of(Verdict::Error) > 0)
        out += ", " + std::to_string(counts.of(Verdict::Error)) + " error" + (counts.of(Verdict::Error) > 1 ? "s" : "");
    if (counts.of(Verdict::Interrupted) > 0)
        out += ", " + std::to_string(counts.of(Verdict::Interrupted)) + " interrupted";
    // So are the verdicts of a --baseline.
    for (Verdict verdict : {Verdict::Xfail, Verdict::Xpass})
        if (counts.of(verdict) > 0)
            out += ", " + std::to_string(counts.of(verdict)) + " " + (verdict == Verdict::Xfail ? "xfail" : "xpass");
    return out + " (" + std::to_string(counts.total) + (counts.total == 1 ? " rule)" : " rules)");
}

// The failures the text shows of a rule unless --verbose.
constexpr size_t ShownFailures = 3;

// The verdict the rule itself gave, before a --baseline.
Verdict ownVerdict(const RuleResult& result)
{
    return result.verdict == Verdict::Xfail || result.verdict == Verdict::Xpass ? result.was : result.verdict;
}

bool hasFailures(const RuleResult& result)
{
    return (ownVerdict(result) == Verdict::Failed || ownVerdict(result) == Verdict::Warning) &&
           !result.failures.empty();
}

// "XFAIL (FAILED)": a known failure keeps its own verdict in sight.
std::string shownVerdict(const RuleResult& result)
{
    std::string name = verdictName(result.verdict);
    if (result.verdict == Verdict::Xfail)
        name += std::string(" (") + verdictName(result.was) + ")";
    return name;
}

// Whether the repeat line helps: the rule did not pass, and not by a skip or an interruption.
bool showsRepeat(const RuleResult& result)
{
    return ownVerdict(result) != Verdict::Passed && result.verdict != Verdict::Skipped &&
           result.verdict != Verdict::Interrupted;
}

// Every kept failure of a rule, for a JUnit body.
std::string failureList(const RuleResult& result)
{
    std::string out;
    for (size_t i = 0; i < result.failures.size(); ++i) {
        const RuleFailure& failure = result.failures[i];
        out += (i == 0 ? "" : "\n") + std::to_string(i + 1) + ". called: " + failure.called +
               "\n   happened: " + failure.happened + "\n   expected: " + failure.expected + "\n";
    }
    const int unkept = result.failureCount - static_cast<int>(result.failures.size());
    if (unkept > 0)
        out += "and " + std::to_string(unkept) + " more, not kept\n";
    return out;
}

// "a.dll, b.dll and 3 more".
std::string dllNames(const std::vector<const DllCheck*>& dlls)
{
    std::string out;
    for (size_t i = 0; i < dlls.size() && i < 3; ++i)
        out += (i == 0 ? "" : i + 1 == dlls.size() ? " and " : ", ") + utf8(dlls[i]->asTyped);
    if (dlls.size() > 3)
        out += " and " + std::to_string(dlls.size() - 3) + " more";
    return out;
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

const char* levelName(RuleLevel level)
{
    return level == RuleLevel::Must ? "MUST" : "SHOULD";
}

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 allows no other control characters than tab and the line ends.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += '?';
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

// The clauses a rule checks, as properties first in its test case (the
// case from `caseStart` on; its attributes hold no raw '>').
void addClauseProperties(std::string& out, size_t caseStart, const Rule& rule)
{
    std::string properties;
    for (const Clause* clause : clausesOfRule(rule.id))
        properties += "        <property name=\"clause\" value=\"" + xmlEscaped(clause->id) + "\"/>\n";
    if (properties.empty())
        return;
    properties = "      <properties>\n" + properties + "      </properties>\n";
    const size_t tagEnd = out.find('>', caseStart);
    if (out[tagEnd - 1] == '/')
        out.replace(tagEnd - 1, 3, ">\n" + properties + "    </testcase>\n");
    else
        out.insert(tagEnd + 2, properties);
}

}  // namespace

int dllExitStatus(const DllCheck& dll, bool strict)
{
    if (dll.status != 0)
        return dll.status;
    int status = ExitSuccess;
    bool anyRan = false;
    for (const RuleResult& result : dll.results) {
        if (result.verdict != Verdict::Skipped)
            anyRan = true;
        if (result.verdict == Verdict::Failed || (strict && result.verdict == Verdict::Xpass))
            status = std::max(status, static_cast<int>(ExitMustFailed));
        if (result.verdict == Verdict::Crashed || result.verdict == Verdict::Hung)
            status = std::max(status, static_cast<int>(ExitCrashedOrHung));
        if (result.verdict == Verdict::Error)
            status = std::max(status, static_cast<int>(ExitMachineError));
        if (result.verdict == Verdict::Interrupted)
            status = std::max(status, static_cast<int>(ExitInterrupted));
    }
    return anyRan ? status : static_cast<int>(ExitNoRuleRan);
}

int runExitStatus(const CheckRun& run)
{
    int status = run.dlls.empty() ? static_cast<int>(ExitNoRuleRan) : static_cast<int>(ExitSuccess);
    for (const DllCheck& dll : run.dlls)
        status = std::max(status, dllExitStatus(dll, run.strict));
    if (!run.outputProblem.empty())
        status = std::max(status, static_cast<int>(ExitOutputNotWritten));
    if (run.interrupted)
        status = std::max(status, static_cast<int>(ExitInterrupted));
    return status;
}

std::string verdictLine(const CheckRun& run)
{
    const int status = runExitStatus(run);
    std::vector<const DllCheck*> giving;
    bool mustFailed = false;
    for (const DllCheck& dll : run.dlls)
        if (dllExitStatus(dll, run.strict) == status || status == ExitOutputNotWritten) {
            giving.push_back(&dll);
            for (const RuleResult& result : dll.results)
                mustFailed = mustFailed || result.verdict == Verdict::Failed;
        }
    // An interrupted run of --repeat may have no DLL of its own status.
    if (giving.empty())
        for (const DllCheck& dll : run.dlls)
            giving.push_back(&dll);
    const std::string names = dllNames(giving);
    std::string what;
    switch (status) {
    case ExitSuccess: what = "PASSED: every MUST rule holds in " + names; break;
    case ExitCannotLoad: what = "NOT CHECKED: a file cannot be loaded: " + names; break;
    case ExitNotAComponent: what = "NOT CHECKED: a file is not a component: " + names; break;
    case ExitOutputNotWritten: what = "NOT SAVED: an output file cannot be written (" + run.outputProblem + "); every MUST rule holds in " + names; break;
    case ExitMustFailed:
        what = (mustFailed ? "FAILED: a MUST rule failed in " : "FAILED: a known failure no longer happens (--strict) in ") + names;
        break;
    case ExitCrashedOrHung: what = "FAILED: a rule crashed or hung in " + names; break;
    case ExitNoRuleRan: what = "NOT CHECKED: no rule ran on " + names; break;
    case ExitMachineError: what = "ERROR: this machine could not give a rule what it needs, checking " + names; break;
    case ExitInterrupted: what = "INTERRUPTED: the run was interrupted before every rule ran, checking " + names; break;
    default: what = "exit status " + std::to_string(status); break;
    }
    return "Verdict: " + what + " (exit status " + std::to_string(status) + ")";
}

namespace {

// Several DLLs: one row each, its verdict and the rules that did not pass.
std::string dllTable(const CheckRun& run)
{
    size_t width = 3;
    for (const DllCheck& dll : run.dlls)
        width = std::max(width, utf8(dll.asTyped).size());
    std::string out = "\n" + std::string("DLL") + std::string(width - 3 + 2, ' ') + "VERDICT          NOT PASSED\n";
    for (const DllCheck& dll : run.dlls) {
        const char* verdict = "PASSED";
        switch (dllExitStatus(dll, run.strict)) {
        case ExitSuccess: break;
        case ExitCannotLoad: verdict = "NOT LOADED"; break;
        case ExitNotAComponent: verdict = "NOT A COMPONENT"; break;
        case ExitMustFailed: verdict = "FAILED"; break;
        case ExitCrashedOrHung: verdict = "CRASHED OR HUNG"; break;
        case ExitNoRuleRan: verdict = "NOT CHECKED"; break;
        case ExitInterrupted: verdict = "INTERRUPTED"; break;
        default: verdict = "ERROR"; break;
        }
        std::string rules;
        for (const RuleResult& result : dll.results)
            if (result.verdict != Verdict::Passed && result.verdict != Verdict::Skipped &&
                result.verdict != Verdict::Xfail)
                rules += (rules.empty() ? "" : ", ") + std::string(result.rule->id) + " " + verdictName(result.verdict);
        char row[64];
        std::snprintf(row, sizeof row, "  %-16s ", verdict);
        const std::string name = utf8(dll.asTyped);
        out += name + std::string(width - name.size(), ' ') + row + (rules.empty() ? "-" : rules) + "\n";
    }
    return out;
}

}  // namespace

std::string checkText(const CheckRun& run)
{
    std::string out = "plughost check " + run.plughostVersion;
    if (!run.wineVersion.empty())
        out += ", under Wine " + run.wineVersion;
    out += ", seed " + std::to_string(run.settings.seed) + ", level " + std::to_string(run.settings.level) + "\n";
    for (const DllCheck& dll : run.dlls) {
        out += "\n" + utf8(dll.asTyped) + (dll.sha256.empty() ? "" : "  (SHA-256 " + dll.sha256 + ")") + "\n";
        if (!dll.problem.empty())
            out += "  " + dll.problem + "\n";
        std::string family;
        for (const RuleResult& result : dll.results) {
            const std::string thisFamily = familyOf(*result.rule);
            if (thisFamily != family) {
                family = thisFamily;
                out += "  " + family + "\n";
            }
            char line[256];
            std::snprintf(line, sizeof line, "    %-8s %-36s %6s s  %s\n", shownVerdict(result).c_str(), result.rule->id,
                          seconds(result.seconds).c_str(), levelName(result.rule->level));
            out += line;
            const std::string indent = "             ";
            if (!result.baselineReason.empty())
                out += indent + "baseline: " + result.baselineReason +
                       (result.verdict == Verdict::Xpass ? " (it passes now: take its line out)" : "") + "\n";
            if (hasFailures(result)) {
                const size_t shown = run.verbose ? result.failures.size() : std::min(ShownFailures, result.failures.size());
                for (size_t i = 0; i < shown; ++i) {
                    const RuleFailure& failure = result.failures[i];
                    out += (i == 0 ? "" : "\n") + indent + "called:   " + failure.called + "\n";
                    out += indent + "happened: " + failure.happened + "\n";
                    out += indent + "expected: " + failure.expected + "\n";
                }
                const int more = result.failureCount - static_cast<int>(shown);
                if (more > 0)
                    out += indent + "and " + std::to_string(more) + " more failure" + (more > 1 ? "s" : "") +
                           " of this rule" +
                           (shown < result.failures.size() ? " (--verbose shows them)"
                                                           : ", past the " + std::to_string(MostKeptFailures) +
                                                                 " kept") +
                           "\n";
            }
            if (!result.reason.empty())
                out += indent + (result.verdict == Verdict::Skipped ? "reason:   " : "what:     ") + result.reason + "\n";
            // What a rule measured, and by which means: a figure behind its verdict.
            for (const std::string& note : result.notes)
                out += indent + "note:     " + note + "\n";
            if (showsRepeat(result))
                out += indent + "repeat:   " + repeatCommand(dll.asTyped, *result.rule, settingsOfRun(run.settings, result)) + "\n";
        }
        out += "  " + utf8(dll.asTyped) + ": " + summaryLine(countsOf(dll.results)) + ", " + seconds(dll.seconds) +
               " s\n";
    }
    if (run.dlls.size() > 1)
        out += dllTable(run);
    out += "\nSummary: " + summaryLine(countsOf(run)) + "\n";
    out += verdictLine(run) + "\n";
    return out;
}

std::string checkJson(const CheckRun& run)
{
    Json json;
    json.beginObject();
    json.field("document", "plughost-check").field("format", 2);
    json.field("plughost", run.plughostVersion);
    if (run.wineVersion.empty())
        json.key("wine").null();
    else
        json.field("wine", run.wineVersion);
    json.field("seed", static_cast<uint64_t>(run.settings.seed));
    json.field("level", run.settings.level);
    json.key("dlls").beginArray();
    for (const DllCheck& dll : run.dlls) {
        json.beginObject();
        json.field("path", dll.asTyped).field("fullPath", dll.fullPath);
        if (dll.sha256.empty())
            json.key("sha256").null();  // the file cannot be read
        else
            json.field("sha256", dll.sha256);
        json.field("status", dllExitStatus(dll, run.strict));
        if (!dll.problem.empty())
            json.field("problem", dll.problem);
        json.field("seconds", dll.seconds);
        json.key("rules").beginArray();
        for (const RuleResult& result : dll.results) {
            json.beginObject();
            json.field("id", result.rule->id).field("family", familyOf(*result.rule));
            json.field("level", levelName(result.rule->level)).field("source", result.rule->source);
            json.field("line", result.rule->line).field("verdict", verdictName(result.verdict));
            json.key("clauses").beginArray();
            for (const Clause* clause : clausesOfRule(result.rule->id))
                json.value(clause->id);
            json.endArray();
            json.field("seconds", result.seconds);
            if (!result.baselineReason.empty())
                json.field("was", verdictName(result.was)).field("baselineReason", result.baselineReason);
            if (hasFailures(result)) {
                const RuleFailure& first = result.failures.front();
                json.field("called", first.called).field("happened", first.happened).field("expected", first.expected);
                json.field("failureCount", result.failureCount);
                json.key("failures").beginArray();
                for (const RuleFailure& failure : result.failures) {
                    json.beginObject();
                    json.field("called", failure.called).field("happened", failure.happened);
                    json.field("expected", failure.expected).endObject();
                }
                json.endArray();
            }
            if (!result.reason.empty())
                json.field("reason", result.reason);
            if (!result.lastCall.empty() && (ownVerdict(result) == Verdict::Crashed || ownVerdict(result) == Verdict::Hung))
                json.field("lastCall", result.lastCall);
            if (!result.notes.empty()) {
                json.key("notes").beginArray();
                for (const std::string& note : result.notes)
                    json.value(note);
                json.endArray();
            }
            if (showsRepeat(result))
                json.field("repeat", repeatCommand(dll.asTyped, *result.rule, settingsOfRun(run.settings, result)));
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    const Counts counts = countsOf(run);
    json.key("summary").beginObject();
    for (Verdict verdict : {Verdict::Passed, Verdict::Failed, Verdict::Warning, Verdict::Skipped, Verdict::Crashed,
                            Verdict::Hung, Verdict::Error, Verdict::Interrupted, Verdict::Xfail, Verdict::Xpass}) {
        std::string name = verdictName(verdict);
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
        json.field(name.c_str(), counts.of(verdict));
    }
    json.field("rules", counts.total).endObject();
    json.field("exitStatus", runExitStatus(run)).field("verdict", verdictLine(run));
    if (!run.outputProblem.empty())
        json.field("outputProblem", run.outputProblem);
    json.endObject();
    return json.finish();
}

namespace {

// A DLL that no rule could judge (missing, no DLL, another machine, no
// component) is one error test case of its own, so the file shows in CI.
bool junitLoadCase(const DllCheck& dll)
{
    return !dll.problem.empty();
}

int junitErrors(const Counts& counts)
{
    return counts.of(Verdict::Crashed) + counts.of(Verdict::Hung) + counts.of(Verdict::Error);
}

int junitFailures(const Counts& counts, bool strict)
{
    return counts.of(Verdict::Failed) + (strict ? counts.of(Verdict::Xpass) : 0);
}

int junitSkipped(const Counts& counts)
{
    return counts.of(Verdict::Skipped) + counts.of(Verdict::Interrupted) + counts.of(Verdict::Xfail);
}

}  // namespace

std::string checkJUnit(const CheckRun& run)
{
    Counts all = countsOf(run);
    int loadCases = 0;
    double total = 0;
    for (const DllCheck& dll : run.dlls) {
        total += dll.seconds;
        loadCases += junitLoadCase(dll) ? 1 : 0;
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"plughost check\" tests=\"" + std::to_string(all.total + loadCases) + "\" failures=\"" +
           std::to_string(junitFailures(all, run.strict)) + "\" errors=\"" + std::to_string(junitErrors(all) + loadCases) +
           "\" skipped=\"" + std::to_string(junitSkipped(all)) + "\" time=\"" + seconds(total) + "\">\n";
    for (const DllCheck& dll : run.dlls) {
        const Counts counts = countsOf(dll.results);
        const int loadCase = junitLoadCase(dll) ? 1 : 0;
        out += "  <testsuite name=\"" + xmlEscaped(utf8(dll.asTyped)) + "\" tests=\"" +
               std::to_string(counts.total + loadCase) + "\" failures=\"" + std::to_string(junitFailures(counts, run.strict)) +
               "\" errors=\"" + std::to_string(junitErrors(counts) + loadCase) + "\" skipped=\"" +
               std::to_string(junitSkipped(counts)) + "\" time=\"" + seconds(dll.seconds) + "\">\n";
        out += "    <properties>\n";
        out += "      <property name=\"plughost\" value=\"" + xmlEscaped(run.plughostVersion) + "\"/>\n";
        out += "      <property name=\"sha256\" value=\"" + dll.sha256 + "\"/>\n";
        out += "      <property name=\"seed\" value=\"" + std::to_string(run.settings.seed) + "\"/>\n";
        out += "      <property name=\"level\" value=\"" + std::to_string(run.settings.level) + "\"/>\n";
        if (!run.wineVersion.empty())
            out += "      <property name=\"wine\" value=\"" + xmlEscaped(run.wineVersion) + "\"/>\n";
        if (!dll.problem.empty())
            out += "      <property name=\"problem\" value=\"" + xmlEscaped(dll.problem) + "\"/>\n";
        out += "    </properties>\n";
        if (loadCase != 0)
            out += "    <testcase classname=\"file\" name=\"" + xmlEscaped(utf8(dll.asTyped)) + "\" time=\"0.00\">\n" +
                   "      <error message=\"" + xmlEscaped(dll.problem) + "\" type=\"NOT CHECKED\">" +
                   xmlEscaped(utf8(dll.asTyped) + ": " + dll.problem) + "</error>\n    </testcase>\n";
        for (const RuleResult& result : dll.results) {
            const size_t caseStart = out.size();
            out += "    <testcase classname=\"" + xmlEscaped(familyOf(*result.rule)) + "\" name=\"" +
                   xmlEscaped(result.rule->id) + "\" time=\"" + seconds(result.seconds) + "\"";
            const std::string repeat = "repeat: " + repeatCommand(dll.asTyped, *result.rule, settingsOfRun(run.settings, result));
            const std::string firstHappened = result.failures.empty() ? "" : result.failures.front().happened;
            switch (result.verdict) {
            case Verdict::Passed:
                out += "/>\n";
                break;
            case Verdict::Warning:
                out += ">\n      <system-out>" +
                       xmlEscaped("WARNING (SHOULD rule): " + firstHappened + "\n" + failureList(result) + repeat) +
                       "</system-out>\n    </testcase>\n";
                break;
            case Verdict::Failed:
                out += ">\n      <failure message=\"" + xmlEscaped(firstHappened) + "\" type=\"FAILED\">" +
                       xmlEscaped(failureList(result) + repeat) + "</failure>\n    </testcase>\n";
                break;
            case Verdict::Skipped:
                out += ">\n      <skipped message=\"" + xmlEscaped(result.reason) + "\"/>\n    </testcase>\n";
                break;
            case Verdict::Interrupted:
                out += ">\n      <skipped message=\"" + xmlEscaped("INTERRUPTED: " + result.reason) +
                       "\"/>\n    </testcase>\n";
                break;
            case Verdict::Xfail:
                out += ">\n      <skipped message=\"" + xmlEscaped(shownVerdict(result) + ": " + result.baselineReason) +
                       "\"/>\n    </testcase>\n";
                break;
            case Verdict::Xpass:
                if (run.strict)
                    out += ">\n      <failure message=\"" + xmlEscaped("passes, but the baseline lists it: " + result.baselineReason) +
                           "\" type=\"XPASS\">" + xmlEscaped("take its line out of the baseline") + "</failure>\n    </testcase>\n";
                else
                    out += ">\n      <system-out>" + xmlEscaped("XPASS: the baseline lists it: " + result.baselineReason) +
                           "</system-out>\n    </testcase>\n";
                break;
            case Verdict::Crashed:
            case Verdict::Hung:
            case Verdict::Error:
                out += ">\n      <error message=\"" + xmlEscaped(result.reason) + "\" type=\"" +
                       verdictName(result.verdict) + "\">" + xmlEscaped(result.reason + "\n" + repeat) +
                       "</error>\n    </testcase>\n";
                break;
            }
            addClauseProperties(out, caseStart, *result.rule);
        }
        out += "  </testsuite>\n";
    }
    return out + "</testsuites>\n";
}
