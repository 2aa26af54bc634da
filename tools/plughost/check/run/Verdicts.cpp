// Verdicts, and the one mapping of a rule's conclusion to its verdict.
#include "RuleRunner.h"

// These names are also what concludedVerdict compares with, so changing one changes what is read
// back as well as what is shown. A value outside the enumeration gives "?".
const char* verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Passed:
        return "PASSED";
    case Verdict::Failed:
        return "FAILED";
    case Verdict::Warning:
        return "WARNING";
    case Verdict::Skipped:
        return "SKIPPED";
    case Verdict::Crashed:
        return "CRASHED";
    case Verdict::Hung:
        return "HUNG";
    case Verdict::Error:
        return "ERROR";
    case Verdict::Interrupted:
        return "INTERRUPTED";
    case Verdict::Xfail:
        return "XFAIL";
    case Verdict::Xpass:
        return "XPASS";
    }
    return "?";
}

// A broken rule of level Should only warns; a rule of any other level fails.
Verdict brokenVerdict(const Rule& rule)
{
    return rule.level == RuleLevel::Should ? Verdict::Warning : Verdict::Failed;
}

// Fills in what the context knows, the seed included whatever the conclusion. Notes and running
// time are not in it, so the caller adds them.
RuleResult concludedResult(const Rule& rule, const RuleContext& context)
{
    RuleResult result;
    result.rule = &rule;
    result.drewSeed = context.seedUsed();
    switch (context.conclusion()) {
    case RuleConclusion::Passed:
        result.verdict = Verdict::Passed;
        break;
    case RuleConclusion::Skipped:
        result.verdict = Verdict::Skipped;
        result.reason = context.skipReason();
        break;
    case RuleConclusion::Failed:
        result.verdict = brokenVerdict(rule);
        result.failures = context.failures();
        result.failureCount = context.failureCount();
        break;
    case RuleConclusion::MachineShort:
        result.verdict = Verdict::Error;
        result.reason = "this machine could not give the rule what it needs: " + context.machineShortReason() +
                        "; an error of this machine, not of the component";
        break;
    }
    return result;
}

// Turns a name back into a verdict, but lets the rule's level decide between FAILED and WARNING:
// "WARNING" for a rule that is not of level Should becomes Failed. Names such as CRASHED or HUNG,
// which no conclusion gives, return false and leave `verdict` untouched.
bool concludedVerdict(const Rule& rule, const std::string& name, Verdict& verdict)
{
    if (name == verdictName(Verdict::Failed) || name == verdictName(Verdict::Warning))
        verdict = brokenVerdict(rule);
    else if (name == verdictName(Verdict::Passed))
        verdict = Verdict::Passed;
    else if (name == verdictName(Verdict::Skipped))
        verdict = Verdict::Skipped;
    else if (name == verdictName(Verdict::Error))
        verdict = Verdict::Error;
    else
        return false;
    return true;
}

// For verdicts that do not come from a RuleContext, such as a rule skipped or interrupted before
// its start.
RuleResult resultWith(const Rule& rule, Verdict verdict, const std::string& reason)
{
    RuleResult result;
    result.rule = &rule;
    result.verdict = verdict;
    result.reason = reason;
    return result;
}
