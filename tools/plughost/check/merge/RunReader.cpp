/*
 * Turns a parsed JSON document back into a CheckRun and refuses unknown rules, unknown verdicts
 * and statuses that do not fit their rules. readCheckRun checks the kind of document and its
 * required fields, fills in the settings and passes the DLL entries to readDll, which passes their
 * rules to readRule. The first failure stops the reading. The unmatched baseline lines are worked
 * out again from the baseline lines rather than read. The run must start out fresh, because its
 * lists are appended to, and a failure leaves it partly filled.
 */
#include "RunReader.h"

namespace {

// Goes by the names that verdictName gives, so a new verdict can be read without a change here
// once VerdictCount covers it. On an unknown name `verdict` keeps its value.
bool verdictNamed(const std::string& name, Verdict& verdict)
{
    for (int at = 0; at < VerdictCount; ++at)
        if (name == verdictName(static_cast<Verdict>(at))) {
            verdict = static_cast<Verdict>(at);
            return true;
        }
    return false;
}

bool readRule(const JsonValue& entry, RuleResult& result, std::string& problem)
{
    const std::string id = entry["id"].text();
    result.rule = findRule(id);
    if (result.rule == nullptr) {
        problem = "rule \"" + id + "\" is none of this plughost's rules (plughost check --list)";
        return false;
    }
    // `was` may be missing and then keeps its default, but one that is there must name a verdict.
    if (!verdictNamed(entry["verdict"].text(), result.verdict) ||
        (entry.find("was") != nullptr && !verdictNamed(entry["was"].text(), result.was))) {
        problem = id + " has no verdict that plughost check gives";
        return false;
    }
    result.seconds = entry["seconds"].real();
    result.seed = entry["seed"].unsignedInteger();
    result.baselineReason = entry["baselineReason"].text();
    result.reason = entry["reason"].text();
    result.lastCall = entry["lastCall"].text();
    for (const JsonValue& failure : entry["failures"].elements())
        result.failures.push_back({failure["called"].text(), failure["happened"].text(), failure["expected"].text()});
    // The count can be above the number of failures kept in the file. Without the field it falls
    // back to the kept ones, so the loop above has to run first: 3 entries and no failureCount
    // give 3.
    result.failureCount = static_cast<int>(entry["failureCount"].integer(static_cast<int64_t>(result.failures.size())));
    for (const JsonValue& note : entry["notes"].elements())
        result.notes.push_back(note.text());
    return true;
}

bool readDll(const JsonValue& entry, bool strict, DllCheck& dll, std::string& problem)
{
    dll.asTyped = entry["path"].wideText();
    // The status is required because the end of this function compares it with the one worked out
    // from the rules.
    if (dll.asTyped.empty() || !entry["status"].isInteger()) {
        problem = "a DLL without its path or status";
        return false;
    }
    dll.fullPath = entry["fullPath"].wideText();
    dll.sha256 = entry["sha256"].text();
    dll.problem = entry["problem"].text();
    const int status = static_cast<int>(entry["status"].integer());
    // A DLL that could not be screened keeps its own status; the rest follow from their rules.
    dll.status = dll.problem.empty() ? 0 : status;
    dll.seconds = entry["seconds"].real();
    dll.order = static_cast<size_t>(entry["order"].unsignedInteger());
    dll.outputName = entry["outputName"].wideText();
    dll.timestamp = entry["timestamp"].text();
    dll.hostName = entry["hostname"].text();
    for (const JsonValue& rule : entry["rules"].elements()) {
        RuleResult result;
        if (!readRule(rule, result, problem)) {
            // The message grows on its way up: joinedRuns puts the file's name before this path.
            problem = utf8(dll.asTyped) + ": " + problem;
            return false;
        }
        dll.results.push_back(std::move(result));
    }
    // Has to follow the loop, as the status is worked out from dll.results. An entry that says 0
    // while its rules give 1 is refused, with both numbers in the message.
    if (dllExitStatus(dll, strict) != status) {
        problem = utf8(dll.asTyped) + ": its status " + std::to_string(status) + " is not the one its rules give (" +
                  std::to_string(dllExitStatus(dll, strict)) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool readCheckRun(const JsonValue& document, CheckRun& run, std::string& problem)
{
    if (document["document"].text() != "plughost-check") {
        problem = "not the results of plughost check --json";
        return false;
    }
    // Checked before the settings are read, so that a missing field is reported and not taken as a
    // default, which merge would then compare with the other parts.
    for (const char* field : {"strict", "interrupted", "timeout", "inProcess", "command", "rules", "skips", "dlls"})
        if (document.find(field) == nullptr) {
            problem = std::string("no \"") + field + "\" field: written by a plughost check older than merge";
            return false;
        }
    run.plughostVersion = document["plughost"].text();
    run.wineVersion = document["wine"].text();
    run.settings.seed = document["seed"].unsignedInteger();
    // The level is not among the fields required above, so it has DefaultDepthLevel to fall back
    // on.
    run.settings.level = static_cast<int>(document["level"].integer(DefaultDepthLevel));
    // Has to be read before the DLLs, because readDll needs it to check their statuses.
    run.strict = document["strict"].boolean();
    run.interrupted = document["interrupted"].boolean();
    run.settings.timeoutSeconds = static_cast<unsigned>(document["timeout"].integer(DefaultCallBudgetSeconds));
    run.settings.inProcess = document["inProcess"].boolean();
    run.settings.command = document["command"].text();
    run.settings.expectAsTyped = document["expect"].wideText();
    for (const JsonValue& id : document["rules"].elements())
        run.ruleIds.push_back(id.text());
    for (const JsonValue& skip : document["skips"].elements())
        run.settings.skips.emplace_back(skip["rules"].text(), skip["reason"].text());
    run.outputProblem = document["outputProblem"].text();
    // The file counts parts from 1 and `index` counts from 0: part 2 of 3 becomes index 1, total
    // 3. A null shard leaves run.shard at its default.
    const JsonValue& shard = document["shard"];
    if (!shard.isNull()) {
        run.shard.total = static_cast<unsigned>(shard["of"].integer());
        run.shard.index = static_cast<unsigned>(shard["part"].integer()) - 1;
    }
    // The values stand in the order of BaselineLine's members. `judged` is what this part said by
    // itself; joinedRuns sets it anew after the join.
    for (const JsonValue& line : document["baselineLines"].elements())
        run.baselineLines.push_back({static_cast<int>(line["line"].integer()), line["text"].text(),
                                     line["ruleChosen"].boolean(), line["judged"].boolean(),
                                     line["matched"].boolean()});
    run.unmatchedBaseline = unmatchedOf(run.baselineLines);
    for (const JsonValue& entry : document["dlls"].elements()) {
        DllCheck dll;
        if (!readDll(entry, run.strict, dll, problem))
            return false;
        run.dlls.push_back(std::move(dll));
    }
    return true;
}
