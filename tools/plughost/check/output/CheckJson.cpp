// The JSON document for a script.
#include <algorithm>
#include <cmath>

#include "ClauseTable.h"
#include "JsonWriter.h"
#include "OutputParts.h"

namespace {

// Seconds to the millisecond the clock gives: 0.417, not a sum's 0.41700000000000004.
double toMilliseconds(double seconds)
{
    // Rounding goes to the nearest whole millisecond, halves away from zero: 0.4176 becomes 417.6,
    // then 418, then 0.418.
    return std::round(seconds * 1000) / 1000;
}

// One rule's result, as a DLL's "rules" array holds it.
void ruleJson(Json& json, const CheckRun& run, const DllCheck& dll, const RuleResult& result)
{
    // Writes one whole object, so the caller must have an array open. A part with nothing to tell
    // is left out here, key and all, where the run's own fields use null.
    json.beginObject();
    json.field("id", result.rule->id).field("family", familyOf(*result.rule));
    json.field("level", levelName(result.rule->level)).field("source", result.rule->contract);
    json.field("line", result.rule->summary).field("verdict", verdictName(result.verdict));
    // Written even when no clause names the rule: a reader then finds an empty array, not a
    // missing key.
    json.key("clauses").beginArray();
    for (const Clause* clause : clausesOfRule(result.rule->id))
        json.value(clause->id);
    json.endArray();
    json.field("seconds", toMilliseconds(result.seconds)).field("seed", static_cast<uint64_t>(result.seed));
    if (result.child != 0)
        json.field("child", static_cast<uint64_t>(result.child));
    // "verdict" above is the one after the baseline; "was" gives the rule's own, so an XFAIL still
    // tells whether it failed or crashed.
    if (!result.baselineReason.empty())
        json.field("was", verdictName(result.was)).field("baselineReason", result.baselineReason);
    // hasFailures is false for an empty list, so front() has an element to give.
    if (hasFailures(result)) {
        const RuleFailure& first = result.failures.front();
        // The first failure stands on the rule itself as well as in the array below, for a reader
        // who wants just one.
        json.field("called", first.called).field("happened", first.happened).field("expected", first.expected);
        // This can be more than the array's length: it also counts failures past those kept, which
        // the text output reports as "past the ... kept".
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
    // Asked of the rule's own verdict, so that a crash the baseline expects, shown as XFAIL, keeps
    // its last call.
    if (!result.lastCall.empty() && (ownVerdict(result) == Verdict::Crashed || ownVerdict(result) == Verdict::Hung))
        json.field("lastCall", result.lastCall);
    if (!result.backtrace.empty()) {
        json.key("backtrace").beginArray();
        for (const std::string& frame : result.backtrace)
            json.value(frame);
        json.endArray();
    }
    if (!result.noSource.empty())
        json.field("noSource", result.noSource);
    if (!result.dumpPath.empty())
        json.field("dump", result.dumpPath);
    if (!result.notes.empty()) {
        json.key("notes").beginArray();
        for (const std::string& note : result.notes)
            json.value(note);
        json.endArray();
    }
    // settingsOfRun puts this result's seed in place of the run's, so the command repeats this
    // very result.
    if (showsRepeat(result))
        json.field("repeat", repeatCommand(dll.asTyped, *result.rule, settingsOfRun(run.settings, result)));
    json.endObject();
}

// Every baseline line's fate in the run: what merge judges the lines by.
void baselineJson(Json& json, const CheckRun& run)
{
    // This array is left out when it would be empty, while "baselineLines" below is written in any
    // case.
    if (!run.unmatchedBaseline.empty()) {
        json.key("baselineUnmatched").beginArray();
        for (const UnmatchedBaselineLine& line : run.unmatchedBaseline)
            json.beginObject().field("line", line.line).field("text", line.text).endObject();
        json.endArray();
    }
    json.key("baselineLines").beginArray();
    for (const BaselineLine& line : run.baselineLines) {
        json.beginObject().field("line", line.line).field("text", line.text);
        json.field("ruleChosen", line.ruleChosen).field("judged", line.judged).field("matched", line.matched);
        json.endObject();
    }
    json.endArray();
}

}  // namespace

// Builds the document from the top down in one writer: the run's settings, then its DLLs with
// their rules, then the summary, the baseline and the exit status. Each begin call needs its end
// call in the same order, or the nesting breaks.
std::string checkJson(const CheckRun& run)
{
    Json json;
    json.beginObject();
    json.field("document", "plughost-check").field("format", 2);
    json.field("plughost", run.plughostVersion);
    // The key is there in either case: null says that no Wine version is known, and a reader need
    // not test for a missing key.
    if (run.wineVersion.empty())
        json.key("wine").null();
    else
        json.field("wine", run.wineVersion);
    json.field("seed", static_cast<uint64_t>(run.settings.seed));
    json.field("level", run.settings.level);
    // What plughost merge needs to give the text, JUnit and exit status of
    // one run over the DLLs of several.
    json.field("strict", run.strict).field("interrupted", run.interrupted);
    json.field("timeout", run.settings.timeoutSeconds).field("inProcess", run.settings.inProcess);
    json.field("command", run.settings.command);
    if (run.settings.expectAsTyped.empty())
        json.key("expect").null();
    else
        json.field("expect", run.settings.expectAsTyped);
    json.key("rules").beginArray();
    for (const std::string& id : run.ruleIds)
        json.value(id);
    json.endArray();
    json.key("skips").beginArray();
    for (const auto& [rules, reason] : run.settings.skips)
        json.beginObject().field("rules", rules).field("reason", reason).endObject();
    json.endArray();
    // The index counts from 0 and the document from 1: index 0 of 3 is written as part 1 of 3.
    if (run.shard.active())
        json.key("shard").beginObject().field("part", run.shard.index + 1).field("of", run.shard.total).endObject();
    else
        json.key("shard").null();
    json.key("dlls").beginArray();
    for (const DllCheck& dll : run.dlls) {
        json.beginObject();
        json.field("path", dll.asTyped).field("fullPath", dll.fullPath);
        if (dll.sha256.empty())
            json.key("sha256").null();  // the file cannot be read
        else
            json.field("sha256", dll.sha256);
        // This is the status for the one DLL, with --strict taken into account; "exitStatus" near
        // the end is the whole run's.
        json.field("status", dllExitStatus(dll, run.strict));
        if (!dll.problem.empty())
            json.field("problem", dll.problem);
        json.field("seconds", toMilliseconds(dll.seconds));
        json.field("order", static_cast<uint64_t>(dll.order)).field("outputName", dll.outputName);
        json.field("timestamp", dll.timestamp).field("hostname", dll.hostName);
        json.key("rules").beginArray();
        for (const RuleResult& result : dll.results)
            ruleJson(json, run, dll, result);
        json.endArray();
        json.endObject();
    }
    json.endArray();
    const VerdictCounts counts = countsOf(run);
    json.key("summary").beginObject();
    // Each verdict listed gets its key even at a count of zero. A verdict added to the enum
    // appears in the summary only when it is added here too.
    for (Verdict verdict : {Verdict::Passed, Verdict::Failed, Verdict::Warning, Verdict::Skipped, Verdict::Crashed,
                            Verdict::Hung, Verdict::Error, Verdict::Interrupted, Verdict::Xfail, Verdict::Xpass}) {
        std::string name = verdictName(verdict);
        // The shift is right for the letters A to Z alone: 'P' becomes 'p', but a space would
        // become '@'. Verdict names must therefore stay single upper-case words.
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
        json.field(name.c_str(), counts.of(verdict));
    }
    // Here "rules" is a number, the total of results over the run's DLLs; the "rules" at the top
    // of the document is the array of rule ids.
    json.field("rules", counts.total).endObject();
    baselineJson(json, run);
    json.field("exitStatus", runExitStatus(run)).field("verdict", verdictLine(run));
    // Set by writeOutputFolder when a file could not be written, so the folder must be written
    // before this document is built for the problem to show here.
    if (!run.outputProblem.empty())
        json.field("outputProblem", run.outputProblem);
    json.endObject();
    return json.finish();
}
