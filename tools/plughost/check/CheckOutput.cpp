#include "CheckOutput.h"

#include <algorithm>
#include <cstdio>

#include "Console.h"
#include "ExitStatus.h"
#include "JsonWriter.h"

namespace {

struct Counts {
    int byVerdict[6] = {};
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
    std::snprintf(line, sizeof line,
                  "%d passed, %d failed, %d warnings, %d skipped, %d crashed, %d hung (%d rules)",
                  counts.of(Verdict::Passed), counts.of(Verdict::Failed), counts.of(Verdict::Warning),
                  counts.of(Verdict::Skipped), counts.of(Verdict::Crashed), counts.of(Verdict::Hung), counts.total);
    return line;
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

}  // namespace

int dllExitStatus(const DllCheck& dll)
{
    if (dll.status != 0)
        return dll.status;
    int status = ExitSuccess;
    bool anyRan = false;
    for (const RuleResult& result : dll.results) {
        if (result.verdict != Verdict::Skipped)
            anyRan = true;
        if (result.verdict == Verdict::Failed)
            status = std::max(status, static_cast<int>(ExitMustFailed));
        if (result.verdict == Verdict::Crashed || result.verdict == Verdict::Hung)
            status = std::max(status, static_cast<int>(ExitCrashedOrHung));
    }
    return anyRan ? status : static_cast<int>(ExitNoRuleRan);
}

int runExitStatus(const CheckRun& run)
{
    int status = run.dlls.empty() ? static_cast<int>(ExitNoRuleRan) : static_cast<int>(ExitSuccess);
    for (const DllCheck& dll : run.dlls)
        status = std::max(status, dllExitStatus(dll));
    return status;
}

std::string verdictLine(int status)
{
    switch (status) {
    case ExitSuccess: return "Verdict: PASSED: every MUST rule holds (exit status 0)";
    case ExitCannotLoad: return "Verdict: NOT CHECKED: a file cannot be loaded (exit status 2)";
    case ExitNotAComponent: return "Verdict: NOT CHECKED: a file is not a component (exit status 3)";
    case ExitMustFailed: return "Verdict: FAILED: a MUST rule failed (exit status 6)";
    case ExitCrashedOrHung: return "Verdict: FAILED: a rule crashed or hung (exit status 7)";
    case ExitNoRuleRan: return "Verdict: NOT CHECKED: no rule ran (exit status 8)";
    default: return "Verdict: exit status " + std::to_string(status);
    }
}

std::string checkText(const CheckRun& run)
{
    std::string out = "plughost check " + run.plughostVersion;
    if (!run.wineVersion.empty())
        out += ", under Wine " + run.wineVersion;
    out += ", seed " + std::to_string(run.settings.seed) + "\n";
    for (const DllCheck& dll : run.dlls) {
        out += "\n" + utf8(dll.asTyped) + (dll.sha256.empty() ? "" : "  (SHA-256 " + dll.sha256 + ")") + "\n";
        if (!dll.problem.empty()) {
            out += "  " + dll.problem + "\n";
            continue;
        }
        std::string family;
        for (const RuleResult& result : dll.results) {
            const std::string thisFamily = familyOf(*result.rule);
            if (thisFamily != family) {
                family = thisFamily;
                out += "  " + family + "\n";
            }
            char line[256];
            std::snprintf(line, sizeof line, "    %-8s %-36s %6s s  %s\n", verdictName(result.verdict), result.rule->id,
                          seconds(result.seconds).c_str(), levelName(result.rule->level));
            out += line;
            const std::string indent = "             ";
            if (result.verdict == Verdict::Failed || result.verdict == Verdict::Warning) {
                out += indent + "called:   " + result.called + "\n";
                out += indent + "happened: " + result.happened + "\n";
                out += indent + "expected: " + result.expected + "\n";
                if (result.failureCount > 1)
                    out += indent + "and " + std::to_string(result.failureCount - 1) + " more failure" +
                           (result.failureCount > 2 ? "s" : "") + " of this rule\n";
            }
            if (!result.reason.empty())
                out += indent + (result.verdict == Verdict::Skipped ? "reason:   " : "what:     ") + result.reason + "\n";
            if (result.verdict != Verdict::Passed && result.verdict != Verdict::Skipped)
                out += indent + "repeat:   " + repeatCommand(dll.asTyped, *result.rule, run.settings) + "\n";
        }
        out += "  " + summaryLine(countsOf(dll.results)) + ", " + seconds(dll.seconds) + " s\n";
    }
    const int status = runExitStatus(run);
    out += "\nSummary: " + summaryLine(countsOf(run)) + "\n";
    out += verdictLine(status) + "\n";
    return out;
}

std::string checkJson(const CheckRun& run)
{
    Json json;
    json.beginObject();
    json.field("document", "plughost-check").field("format", 1);
    json.field("plughost", run.plughostVersion);
    if (run.wineVersion.empty())
        json.key("wine").null();
    else
        json.field("wine", run.wineVersion);
    json.field("seed", static_cast<uint64_t>(run.settings.seed));
    json.key("dlls").beginArray();
    for (const DllCheck& dll : run.dlls) {
        json.beginObject();
        json.field("path", dll.asTyped).field("fullPath", dll.fullPath);
        if (dll.sha256.empty())
            json.key("sha256").null();  // the file cannot be read
        else
            json.field("sha256", dll.sha256);
        json.field("status", dllExitStatus(dll));
        if (!dll.problem.empty())
            json.field("problem", dll.problem);
        json.field("seconds", dll.seconds);
        json.key("rules").beginArray();
        for (const RuleResult& result : dll.results) {
            json.beginObject();
            json.field("id", result.rule->id).field("family", familyOf(*result.rule));
            json.field("level", levelName(result.rule->level)).field("source", result.rule->source);
            json.field("line", result.rule->line).field("verdict", verdictName(result.verdict));
            json.field("seconds", result.seconds);
            if (result.verdict == Verdict::Failed || result.verdict == Verdict::Warning) {
                json.field("called", result.called).field("happened", result.happened);
                json.field("expected", result.expected).field("failures", result.failureCount);
            }
            if (!result.reason.empty())
                json.field("reason", result.reason);
            if (!result.lastCall.empty() && (result.verdict == Verdict::Crashed || result.verdict == Verdict::Hung))
                json.field("lastCall", result.lastCall);
            if (!result.notes.empty()) {
                json.key("notes").beginArray();
                for (const std::string& note : result.notes)
                    json.value(note);
                json.endArray();
            }
            if (result.verdict != Verdict::Passed && result.verdict != Verdict::Skipped)
                json.field("repeat", repeatCommand(dll.asTyped, *result.rule, run.settings));
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    const Counts counts = countsOf(run);
    json.key("summary").beginObject();
    for (Verdict verdict : {Verdict::Passed, Verdict::Failed, Verdict::Warning, Verdict::Skipped, Verdict::Crashed,
                            Verdict::Hung}) {
        std::string name = verdictName(verdict);
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
        json.field(name.c_str(), counts.of(verdict));
    }
    json.field("rules", counts.total).endObject();
    const int status = runExitStatus(run);
    json.field("exitStatus", status).field("verdict", verdictLine(status));
    json.endObject();
    return json.finish();
}

std::string checkJUnit(const CheckRun& run)
{
    const Counts all = countsOf(run);
    double total = 0;
    for (const DllCheck& dll : run.dlls)
        total += dll.seconds;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"plughost check\" tests=\"" + std::to_string(all.total) + "\" failures=\"" +
           std::to_string(all.of(Verdict::Failed)) + "\" errors=\"" +
           std::to_string(all.of(Verdict::Crashed) + all.of(Verdict::Hung)) + "\" skipped=\"" +
           std::to_string(all.of(Verdict::Skipped)) + "\" time=\"" + seconds(total) + "\">\n";
    for (const DllCheck& dll : run.dlls) {
        const Counts counts = countsOf(dll.results);
        out += "  <testsuite name=\"" + xmlEscaped(utf8(dll.asTyped)) + "\" tests=\"" + std::to_string(counts.total) +
               "\" failures=\"" + std::to_string(counts.of(Verdict::Failed)) + "\" errors=\"" +
               std::to_string(counts.of(Verdict::Crashed) + counts.of(Verdict::Hung)) + "\" skipped=\"" +
               std::to_string(counts.of(Verdict::Skipped)) + "\" time=\"" + seconds(dll.seconds) + "\">\n";
        out += "    <properties>\n";
        out += "      <property name=\"plughost\" value=\"" + xmlEscaped(run.plughostVersion) + "\"/>\n";
        out += "      <property name=\"sha256\" value=\"" + dll.sha256 + "\"/>\n";
        out += "      <property name=\"seed\" value=\"" + std::to_string(run.settings.seed) + "\"/>\n";
        if (!run.wineVersion.empty())
            out += "      <property name=\"wine\" value=\"" + xmlEscaped(run.wineVersion) + "\"/>\n";
        if (!dll.problem.empty())
            out += "      <property name=\"problem\" value=\"" + xmlEscaped(dll.problem) + "\"/>\n";
        out += "    </properties>\n";
        for (const RuleResult& result : dll.results) {
            out += "    <testcase classname=\"" + xmlEscaped(familyOf(*result.rule)) + "\" name=\"" +
                   xmlEscaped(result.rule->id) + "\" time=\"" + seconds(result.seconds) + "\"";
            const std::string details = "called: " + result.called + "\nhappened: " + result.happened +
                                        "\nexpected: " + result.expected + "\nrepeat: " +
                                        repeatCommand(dll.asTyped, *result.rule, run.settings);
            switch (result.verdict) {
            case Verdict::Passed:
                out += "/>\n";
                break;
            case Verdict::Warning:
                out += ">\n      <system-out>" + xmlEscaped("WARNING (SHOULD rule): " + result.happened + "\n" + details) +
                       "</system-out>\n    </testcase>\n";
                break;
            case Verdict::Failed:
                out += ">\n      <failure message=\"" + xmlEscaped(result.happened) + "\" type=\"FAILED\">" +
                       xmlEscaped(details) + "</failure>\n    </testcase>\n";
                break;
            case Verdict::Skipped:
                out += ">\n      <skipped message=\"" + xmlEscaped(result.reason) + "\"/>\n    </testcase>\n";
                break;
            case Verdict::Crashed:
            case Verdict::Hung:
                out += ">\n      <error message=\"" + xmlEscaped(result.reason) + "\" type=\"" +
                       verdictName(result.verdict) + "\">" +
                       xmlEscaped(result.reason + "\nrepeat: " + repeatCommand(dll.asTyped, *result.rule, run.settings)) +
                       "</error>\n    </testcase>\n";
                break;
            }
        }
        out += "  </testsuite>\n";
    }
    return out + "</testsuites>\n";
}
