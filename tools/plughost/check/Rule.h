// A rule of the host's contract: one row of the rule table, written right
// after the function that checks it (check/rules/, a file or a few per family).
// `plughost check --list` and --explain print the rows; the clause table
// (ClauseTable.h) says which clauses of the contract each rule checks.
#pragma once

#include <string>
#include <vector>

enum class RuleLevel { Must, Should };

class RuleContext;

struct Rule {
    const char* id;  // family.name, e.g. "buffers.text-sizes"
    RuleLevel level;
    const char* contract;  // the contract line in the public headers' words, or "class-library host"
    const char* summary;   // what it checks, in one line, at the default level
    void (*run)(RuleContext& context);
    // Whether --level changes its work (calls, cycles, threads), and how,
    // for --list; a rule whose work is fixed leaves both out.
    bool scales = false;
    const char* levels = nullptr;
    // What --explain RULE prints beside the lines above.
    const char* does = nullptr;     // the calls, sizes, threads and budgets
    const char* failure = nullptr;  // what its failure looks like
    const char* fixes = nullptr;    // the usual causes, and how a component fixes them
    // Whether it needs a process of its own: it counts what the process
    // holds (threads, handles, GDI objects) or measures what a load leaves
    // or the first load does. The others run in batches, one child process
    // for several rules, each loading the DLL afresh (RuleRunner.h).
    bool ownProcess = false;
};

// Every rule, in the order of the report: the families' rows (RuleTable.cpp).
const std::vector<Rule>& ruleTable();
const Rule* findRule(const std::string& id);
std::string familyOf(const Rule& rule);
// What --level changes of the rule's work, or "the same at every level".
const char* levelsOf(const Rule& rule);
// What --only and --skip take: a rule ID, a pattern of one (* and ?), or a
// family's name for the whole family.
bool validRuleGlob(const std::string& glob);
bool ruleMatches(const std::string& glob, const Rule& rule);
bool matchesAnyRule(const std::string& glob);
