// Every rule of the host's contract, in the order of the report: the rows of
// each family file, family after family. `plughost check --list` prints it.
#include "Rule.h"

#include <cctype>

#include "rules/RuleFamily.h"

namespace {

const RuleFamily* const Families[] = {
    &BinaryRules,      &LoadRules,           &ThreadRules,      &LifecycleRules, &LeakRules,     &BufferRules,
    &ArgumentRules,    &UnreadArgumentRules, &ResultWidthRules, &TextRules,      &RecordRules,   &RecordCountRules,
    &RecordIndexRules, &RecordQuietRules,    &ErrorRules,       &LockRules,      &LanguageRules, &HostStateRules,
    &BitmapRules,      &RandomRules,         &ExpectRules,
};

}  // namespace

const std::vector<Rule>& ruleTable()
{
    // Built once, on the first call, and constant from then on: findRule hands out pointers into
    // this vector, which a later insertion could leave dangling.
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> all;
        for (const RuleFamily* family : Families)
            all.insert(all.end(), family->begin, family->end);
        return all;
    }();
    return rules;
}

const Rule* findRule(const std::string& id)
{
    for (const Rule& rule : ruleTable())
        if (id == rule.id)
            return &rule;
    return nullptr;
}

std::string familyOf(const Rule& rule)
{
    const std::string id = rule.id;
    // For an id without a dot, find returns npos and substr gives the whole id.
    return id.substr(0, id.find('.'));
}

const char* levelsOf(const Rule& rule)
{
    return rule.scales ? rule.levels : "the same at every level";
}

bool validRuleGlob(const std::string& glob)
{
    // The cast keeps isalnum defined for a char with a negative value. An empty glob passes the
    // loop and is refused at the end.
    for (char c : glob)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '*' || c == '?'))
            return false;
    return !glob.empty();
}

namespace {

bool globMatches(const char* glob, const char* text)
{
    if (*glob == 0)
        return *text == 0;
    // A star stands for nothing (the glob moves on) or takes one more character of the text. "a*c"
    // on "abc": the star takes b, then stands for nothing before c.
    if (*glob == '*')
        return globMatches(glob + 1, text) || (*text != 0 && globMatches(glob, text + 1));
    return *text != 0 && (*glob == '?' || *glob == *text) && globMatches(glob + 1, text + 1);
}

}  // namespace

bool ruleMatches(const std::string& glob, const Rule& rule)
{
    // A bare family name selects all its rules, though as a glob it would have to equal the whole
    // id.
    return globMatches(glob.c_str(), rule.id) || glob == familyOf(rule);
}

bool matchesAnyRule(const std::string& glob)
{
    for (const Rule& rule : ruleTable())
        if (ruleMatches(glob, rule))
            return true;
    return false;
}
