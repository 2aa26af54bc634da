/*
 * Prints the reference of rules and clauses as plain text, JSON or Markdown, from the rule table
 * and the clause table alone. asksForRuleReference() tells whether the arguments want such output,
 * and printRuleReference() then picks one form by a fixed precedence. The builders between them
 * only read the tables and return a finished string, so nothing is printed until the whole text
 * exists. The per-rule builders join the two tables through clausesOfRule().
 */
#include "RuleReference.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "ClauseTable.h"
#include "ExitStatus.h"
#include "JsonWriter.h"

namespace {

const char* levelName(const Rule& rule)
{
    return rule.level == RuleLevel::Must ? "MUST" : "SHOULD";
}

// A heading is written whenever the family differs from the row before, so the table must keep a
// family's rows together; a family split in two would get two headings.
std::string listText()
{
    std::string out;
    std::string family;
    for (const Rule& rule : ruleTable()) {
        if (familyOf(rule) != family) {
            family = familyOf(rule);
            out += (out.empty() ? "" : "\n") + family + "\n";
        }
        // Only the ID and the level go through the fixed buffer, where snprintf would cut an
        // overlong ID. The summary is appended as a string and can have any length.
        char line[128];
        std::snprintf(line, sizeof line, "  %-36s %-6s  ", rule.id, levelName(rule));
        out += line + std::string(rule.summary) + "\n";
        out += std::string(46, ' ') + "source: " + rule.contract + "\n";
        out += std::string(46, ' ') + "levels: " + levelsOf(rule) + "\n";
    }
    return out;
}

// --explain's last part: the clauses the rule checks, by ID and words.
std::string clausesOfRuleText(const std::string& ruleId)
{
    const std::vector<const Clause*> clauses = clausesOfRule(ruleId);
    std::string out = "\nClauses:\n" + std::string(clauses.empty() ? "  none\n" : "");
    for (const Clause* clause : clauses)
        out += "  " + std::string(clause->id) + "  " + clause->words +
               (clause->smallestLeak != nullptr ? std::string(" (its smallest leak seen: ") + clause->smallestLeak + ")"
                                                : std::string()) +
               "\n";
    return out;
}

// --clauses: one clause a line, its ID, then its rules or why none checks it.
std::string clausesText()
{
    std::string out;
    for (const Clause& clause : clauseTable()) {
        char id[64];
        // The buffer holds an ID of up to 62 characters with its trailing space; a longer one is
        // cut, not overrun.
        std::snprintf(id, sizeof id, "%-42s ", clause.id);
        out += id;
        // A null reason marks a clause that rules check. The rules are printed here as the table's
        // one string, while the JSON form splits them with rulesOfClause().
        out += clause.unchecked == nullptr ? std::string(clause.rules) : "unchecked: " + std::string(clause.unchecked);
        if (clause.smallestLeak != nullptr)
            out += std::string(" (sees ") + clause.smallestLeak + ")";
        out += "\n";
    }
    return out;
}

// The "rules" array is present for every clause, even when empty, but "unchecked" and
// "smallestLeak" are left out when null, so a reader must test for those keys.
std::string clausesJson()
{
    Json json;
    json.beginObject().field("document", "plughost-check-clauses").key("clauses").beginArray();
    for (const Clause& clause : clauseTable()) {
        json.beginObject().field("id", clause.id).field("words", clause.words).field("exports", clause.exports);
        json.key("rules").beginArray();
        for (const std::string& rule : rulesOfClause(clause))
            json.value(rule);
        json.endArray();
        if (clause.unchecked != nullptr)
            json.field("unchecked", clause.unchecked);
        if (clause.smallestLeak != nullptr)
            json.field("smallestLeak", clause.smallestLeak);
        json.endObject();
    }
    json.endArray().endObject();
    return json.finish();
}

// The does, failure and fixes texts default to null in Rule, and adding a null pointer to a
// std::string is undefined, so each row explained here must fill them in. A null levels text is no
// problem, since levelsOf() supplies words for it.
std::string explainText(const Rule& rule)
{
    return std::string(rule.id) + " (" + levelName(rule) + "): " + rule.summary + "\n\nContract: " + rule.contract +
           "\n\nWhat it does: " + rule.does + "\n\nWhat a failure looks like: " + rule.failure +
           "\n\nUsual causes and fixes: " + rule.fixes + "\n\nLevels: " + levelsOf(rule) + "\n" +
           clausesOfRuleText(rule.id);
}

// --list --json: every rule whole, with the clauses it checks.
std::string rulesJson()
{
    Json json;
    json.beginObject().field("document", "plughost-check-rules").key("rules").beginArray();
    for (const Rule& rule : ruleTable()) {
        // "level" is MUST or SHOULD, while "levels" below tells what --level changes; the two keys
        // are unrelated.
        json.beginObject().field("id", rule.id).field("family", familyOf(rule)).field("level", levelName(rule));
        json.field("contract", rule.contract).field("summary", rule.summary).field("scales", rule.scales);
        json.field("levels", levelsOf(rule)).field("does", rule.does).field("failure", rule.failure);
        json.field("fixes", rule.fixes).key("clauses").beginArray();
        for (const Clause* clause : clausesOfRule(rule.id))
            json.value(clause->id);
        json.endArray().endObject();
    }
    json.endArray().endObject();
    return json.finish();
}

// --explain-all: every rule's --explain text, a line of dashes between two.
// --explain GLOB: each rule that a rule ID, a pattern or a family names, in
// the table's order; "" when it names none.
std::string explainedText(const std::string& glob)
{
    // A glob that is not valid matches nothing and gives the same empty result as one that names
    // no rule, which printRuleReference() reports as an error. The separator goes before each text
    // but the first, so the output neither starts nor ends with dashes.
    std::string out;
    for (const Rule& rule : ruleTable())
        if (validRuleGlob(glob) && ruleMatches(glob, rule))
            out += (out.empty() ? "" : "\n" + std::string(78, '-') + "\n\n") + explainText(rule);
    return out;
}

// The rule tables' words as Markdown shows them: its marks taken as text.
std::string markdownText(const char* text)
{
    std::string out;
    for (const char* c = text; *c != 0; ++c) {
        // strchr also finds the terminating zero, but the loop has stopped before that character
        // could be asked about. As an example, a|b_c becomes a\|b\_c.
        if (std::strchr("\\`*_[]<>#|", *c) != nullptr)
            out += '\\';
        out += *c;
    }
    return out;
}

// One rule's part of the Markdown reference: what --explain prints of it.
std::string markdownRule(const Rule& rule)
{
    std::string out =
        "\n### " + std::string(rule.id) + "\n\n" + levelName(rule) + ": " + markdownText(rule.summary) + "\n";
    // The explained parts in the order they are printed; a part added to explainText() needs a row
    // here too, or the Markdown reference will lack it.
    const std::pair<const char*, const char*> parts[] = {
        {"Contract", rule.contract},
        {"What it does", rule.does},
        {"What a failure looks like", rule.failure},
        {"Usual causes and fixes", rule.fixes},
        {"Levels", levelsOf(rule)},
    };
    for (const auto& [name, text] : parts)
        out += "\n**" + std::string(name) + ":** " + markdownText(text) + "\n";
    const std::vector<const Clause*> clauses = clausesOfRule(rule.id);
    out += clauses.empty() ? "\n**Clauses:** none\n" : "\n**Clauses:**\n\n";
    for (const Clause* clause : clauses) {
        // The clause ID is left unescaped because it stands in a code span, where Markdown shows a
        // backslash as it is; the words after it are ordinary text and need the escapes.
        out += "- `" + std::string(clause->id) + "`: " + markdownText(clause->words);
        if (clause->smallestLeak != nullptr)
            out += " (its smallest leak seen: " + markdownText(clause->smallestLeak) + ")";
        out += "\n";
    }
    return out;
}

// --explain-all --markdown: the rule reference, docs/check-rules.md.
std::string markdownReference()
{
    std::vector<std::pair<std::string, int>> families;  // in the table's order, each with its count of rules
    std::string sections;
    for (const Rule& rule : ruleTable()) {
        // Only the last family is compared, so this too relies on a family's rows standing
        // together. The sections are collected apart from the index, because the index comes first
        // in the document but needs counts that are complete only after the loop.
        if (families.empty() || families.back().first != familyOf(rule)) {
            families.push_back({familyOf(rule), 0});
            sections += "\n## " + families.back().first + "\n";
        }
        ++families.back().second;
        sections += markdownRule(rule);
    }
    std::string index;
    // A family buffers with three rules gives "- [buffers](#buffers): 3 rules". The link works
    // where the renderer derives a heading's anchor from its text, and it uses the family name
    // unchanged, so a name with capitals or spaces could miss its heading.
    for (const auto& [family, count] : families)
        index +=
            "- [" + family + "](#" + family + "): " + std::to_string(count) + (count == 1 ? " rule\n" : " rules\n");
    // This wording is part of the generated document, so a change here, like one in either table,
    // means writing that document again.
    return "# plughost check: the rules\n\n"
           "Every rule of `plughost check`, family by family, in the order of its report. MUST: the host faults, "
           "loses data, hangs or gets a wrong answer when a component breaks the rule; SHOULD: a risk. Each rule "
           "names the clauses of the contract it checks (`plughost check --clauses`).\n\n"
           "Written by `plughost check --explain-all --markdown` from the rule table and the clause table: "
           "`scripts/rule-reference.sh` writes it again, and a test fails while it differs.\n\n" +
           index + sections;
}

}  // namespace

// Must name the same requests that printRuleReference() handles. The json and markdown flags are
// not tested, since they only choose the form of a request.
bool asksForRuleReference(const CheckArguments& arguments)
{
    return arguments.list || arguments.clauses || !arguments.explain.empty() || arguments.explainAll;
}

// The first request in the order list, clauses, explainAll, explain wins and the others are
// ignored: --list with --clauses prints only the rules. The last branch takes --explain for
// granted, so call this only when asksForRuleReference() is true.
int printRuleReference(const CheckArguments& arguments, const Console& console)
{
    if (arguments.list) {
        console.out(arguments.json ? rulesJson() : listText());
        return ExitSuccess;
    }
    if (arguments.clauses) {
        // The table refuses a row it cannot stand behind before it prints.
        const std::string problem = clauseTableProblem();
        if (!problem.empty()) {
            console.error("plughost check: the clause table: " + problem + "\n");
            return ExitBadArguments;
        }
        console.out(arguments.json ? clausesJson() : clausesText());
        return ExitSuccess;
    }
    if (arguments.explainAll) {
        // "*" matches every rule, so the plain form shares its code with --explain.
        console.out(arguments.markdown ? markdownReference() : explainedText("*"));
        return ExitSuccess;
    }
    const std::string out = explainedText(arguments.explain);
    if (out.empty()) {
        console.error("plughost check: --explain names no rule: " + arguments.explain + " (plughost check --list)\n");
        return ExitBadArguments;
    }
    console.out(out);
    return ExitSuccess;
}
