// The language family: a title follows the language of the call that asks
// for it, and an id that is no primary language answers as English.
#include <functional>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"

namespace {

// An export that stores the language it carries.
struct LanguageStore {
    // Doubles as the export name given to context.has and as the first words of a failure message,
    // so it must be spelled exactly as the DLL exports it.
    const char* name;
    // Makes the one call with the language given. The outcome comes back instead of being reported
    // here, because the rule alone knows which title was to be asked for next.
    std::function<CallOutcome(RuleContext&, uint16_t language)> call;
};

// Builds one entry for each export that is given a language. Everything else a call takes is zero,
// null or a single host record, so that the language is the one thing that varies between two
// calls of the same entry. GetCompo and PrintCompo go through the shared askers and drop the text,
// as only the storing matters here.
std::vector<LanguageStore> languageStores()
{
    return {
        {"PElectro",
         [](RuleContext& context, uint16_t language) {
             const TFerolindeExports& e = context.plugin();
             return context.call(pElectroCall({.language = language}), [&] { e.PElectro(nullptr, 0, language, 0); });
         }},
        {"ChangeCompo",
         [](RuleContext& context, uint16_t language) {
             const TFerolindeExports& e = context.plugin();
             return context.call(changeCompoCall({.language = language}),
                                 [&] { e.ChangeCompo(0, 0, 0, 0, 0, 0, language); });
         }},
        {"CtlValCompo",
         [](RuleContext& context, uint16_t language) {
             const TFerolindeExports& e = context.plugin();
             return context.call(ctlValCompoCall({.language = language}), [&] { e.CtlValCompo(0, 0, 0, language); });
         }},
        {"MakeCompo",
         [](RuleContext& context, uint16_t language) {
             const TFerolindeExports& e = context.plugin();
             // MakeCompo gets an array of one record for index 0. The array is made anew for each
             // call and lives until the call has returned.
             HostArray<TCompo> components(1);
             return context.call(makeCompoCall({.language = language}),
                                 [&] { e.MakeCompo(0, 0, &components.variable, 0, 0, 0, language); });
         }},
        {"GetCompo", [](RuleContext& context, uint16_t language) { return askTitle(context, language).outcome; }},
        {"PrintCompo",
         [](RuleContext& context, uint16_t language) { return askPrintLine(context, 0, language).outcome; }},
    };
}

}  // namespace

// Tries every pair of a stored language and a different asked one, through each store the DLL
// exports. The expected titles are gathered beforehand, while no other language is in play, so a
// title taken from the stored language shows up as a mismatch with them.
static void checkTitleFollowsCall(RuleContext& context)
{
    if (!context.require({"GetCompo"}))
        return;
    // The titles asked for (B), each as the component gives it when every
    // call before carried that language too.
    std::vector<std::pair<uint16_t, std::wstring>> asked = languagesWithOwnTitles(context, 2);
    // Without an English title there is nothing to compare with, so a raise here ends the rule
    // with one failure in place of one for every pair.
    const TitleAnswer english = settledTitle(context, EnglishLanguage);
    if (english.outcome.raised())
        return context.fail(english.call, english.outcome.describe(), "the English title");
    // English goes in front and is there even when the component has no other titles, so the list
    // is never empty and a size of 1 means English alone.
    asked.insert(asked.begin(), {EnglishLanguage, english.text});
    if (asked.size() == 1)
        context.note("the component gives one title for every language from 1 to 127: judged with language 9");
    // The languages stored before (A): those, and ids the component does
    // not support.
    std::vector<uint16_t> stored;
    // With English and two more languages this gives five stored ids, 1036 and 0 included, against
    // three titles: 15 pairs less the 3 equal ones, so 12 for each store. With English alone, 1036
    // and 0 still give two pairs.
    for (const auto& each : asked)
        stored.push_back(each.first);
    stored.push_back(1036);
    stored.push_back(0);

    // Only GetCompo is required above. A store whose export the DLL lacks is passed over, and the
    // others are still judged.
    for (const LanguageStore& store : languageStores()) {
        if (!context.has({store.name}))
            continue;
        for (const uint16_t before : stored) {
            for (const auto& title : asked) {
                // With equal languages the title would be right whichever of the two the component
                // used, so the pair could show nothing.
                if (title.first == before)
                    continue;
                // The store is repeated for each title and not once per language: GetCompo carries
                // a language too and is itself one of the stores, so the title asked for in the
                // previous turn may have replaced what was stored.
                const CallOutcome storing = store.call(context, before);
                if (storing.raised()) {
                    context.fail(std::string(store.name) + " with language " + std::to_string(before),
                                 storing.describe(), "the call returns: storing a language never fails");
                    // After a raise it is not known which language is stored, so no title is asked
                    // for; the next pair starts with a store of its own.
                    continue;
                }
                // The call text joins the store and the question, since a wrong title can only be
                // reproduced with both calls in that order.
                const TitleAnswer answer = askTitle(context, title.first);
                const std::string call =
                    std::string(store.name) + " with language " + std::to_string(before) + ", then " + answer.call;
                if (answer.outcome.raised())
                    context.fail(call, answer.outcome.describe(),
                                 "the title of language " + std::to_string(title.first));
                else if (answer.text != title.second)
                    context.fail(call, "GetCompo wrote " + shortQuoted(answer.text),
                                 shortQuoted(title.second) + ", the title of language " + std::to_string(title.first) +
                                     " as GetCompo gives it when every call carries that language");
            }
        }
    }
}

// Designated initialisers must follow the order in which Rule declares its fields, so a field
// added here has to go in its declared place. The texts repeat facts of the code, such as ids 1036
// and 0 and the two further languages, and have to change with it.
constexpr Rule FollowsCallRule = {
    .id = "language.follows-call",
    .level = MUST,
    .contract = "Ferolinde.h: Stores the language; writes the title in it to the text buffer",
    .summary = "a title follows the language of the call that asks for it, whatever was stored before",
    .run = checkTitleFollowsCall,
    .does =
        "Stores a language with one call (also ids 1036 and 0), then asks for the title in another: "
        "English and up to two languages with titles of their own.",
    .failure = "FAILED naming the stored language, the call and the title written.",
    .fixes = "The title taken from the stored language: use the language of the call.",
};

static void checkNonPrimaryLanguage(RuleContext& context)
{
    if (!context.require({"GetCompo", "PrintCompo"}))
        return;
    // The component's own answers for 9, each asked twice: the second counts.
    const TitleAnswer english = settledTitle(context, EnglishLanguage);
    // This answer is dropped on purpose: it only makes language 9 the one carried last before the
    // line that counts is asked for.
    askPrintLine(context, 0, EnglishLanguage);
    const PrintAnswer englishLine = askPrintLine(context, 0, EnglishLanguage);
    // Either raise leaves one half of the comparison without a standard, so the rule stops. When
    // both raised, the title's outcome is the one described.
    if (english.outcome.raised() || englishLine.outcome.raised())
        return context.fail("GetCompo and PrintCompo line 0 in language 9",
                            (english.outcome.raised() ? english.outcome : englishLine.outcome).describe(),
                            "the English title and header line");
    // Primary language ids are 10 bits: a full locale id (sublanguage above
    // them) is no language of the table, whatever its low bits name. So
    // each language with a title of its own is tried with a sublanguage.
    std::vector<uint16_t> ids = {1036, 65535};
    // SUBLANG_DEFAULT is 1, so the shift sets bit 10, which is 1024: an own title for language 7
    // adds 1031, and one for language 12 adds 1036 a second time. A component that masks the low
    // ten bits would answer 1031 with the title of 7, which differs from English and so gives it
    // away.
    for (const auto& own : languagesWithOwnTitles(context, 127))
        ids.push_back(static_cast<uint16_t>((SUBLANG_DEFAULT << 10) | own.first));
    // Title and print line are judged apart for each id, so one id can give two failures and a
    // raise in the first does not keep the second from being asked.
    for (const uint16_t id : ids) {
        const TitleAnswer title = askTitle(context, id);
        if (title.outcome.raised())
            context.fail(title.call, title.outcome.describe(), "the title of language 9");
        else if (title.text != english.text)
            context.fail(title.call, "it wrote " + shortQuoted(title.text),
                         shortQuoted(english.text) + ", as language 9 gives it");
        const PrintAnswer line = askPrintLine(context, 0, id);
        if (line.outcome.raised())
            context.fail(line.call, line.outcome.describe(), "line 0 in language 9");
        else if (line.text != englishLine.text)
            context.fail(line.call, "it wrote " + shortQuoted(line.text),
                         shortQuoted(englishLine.text) + ", as language 9 gives it");
    }
}

constexpr Rule NonPrimaryRule = {
    .id = "language.non-primary",
    .level = MUST,
    .contract = "Ferolinde.h: 9 is English, also the title of any unsupported one",
    .summary = "an id that is no primary language (1036, 65535) answers as language 9",
    .run = checkNonPrimaryLanguage,
    .does = "Asks for the title with 1036 and 65535.",
    .failure = "FAILED naming the call and the title written instead of the English one.",
    .fixes =
        "The whole LANGID used instead of its primary language, or no fallback: use PRIMARYLANGID, "
        "fall back to 9.",
};

namespace {

// The family is just the two ends of this array, so a rule written above takes part only once it
// has a row here.
const Rule Rows[] = {
    FollowsCallRule,
    NonPrimaryRule,
};

}  // namespace

// A const at namespace scope stays local to its file unless an earlier declaration makes it
// extern, so that declaration must be visible here for other files to link to the family.
const RuleFamily LanguageRules = {std::begin(Rows), std::end(Rows)};
