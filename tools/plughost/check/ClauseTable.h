// The host's contract as clauses: each one thing a component can break, in
// the words of the public headers, with the rules that are shown catching
// it (a broken build of the test component, or a test), or why none is.
// `plughost check --clauses` prints it; a rule's clauses are read from it.
#pragma once

#include <string>
#include <vector>

struct Clause {
    const char* id;         // area.subject.point, lower case, dots and dashes
    const char* words;      // the contract's own words, with the header they are from
    const char* exports;    // the exports it concerns, by space; or "the module"
    const char* rules;      // the rules that check it, by space; "" when none does
    const char* unchecked;  // why no rule checks it; null when rules do
    // For a clause that a leak breaks: the smallest leak its rules must see,
    // measured by growth with the count of loads, calls or threads.
    const char* smallestLeak = nullptr;
};

// Every clause, in the order of the contract: one table (ClauseTable.cpp).
const std::vector<Clause>& clauseTable();
// The rule IDs of a clause's `rules`.
std::vector<std::string> rulesOfClause(const Clause& clause);
// The clauses that name `ruleId` among their rules, in the table's order.
std::vector<const Clause*> clausesOfRule(const std::string& ruleId);
// "" when every row is whole: a well-formed ID seen once, words, exports,
// and rules or a reason (not both); else the first row that is not, and why.
std::string clauseTableProblem();
