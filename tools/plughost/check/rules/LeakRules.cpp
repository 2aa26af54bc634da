// The lifecycle family, its leaks: what calls leave behind, GDI objects,
// and the cost of calls with sound arguments and of calls that fail.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "ProcessCounters.h"
#include "RuleFamily.h"
#include "kit/Errors.h"
#include "kit/Exercises.h"
#include "kit/GdiCounts.h"
#include "kit/Leaks.h"

namespace {

// Calls made between two counts of the GDI objects: a leak of one object
// on each stands far above GdiObjectSlack, at every level.
constexpr int GdiCallsPerCount = 32;
// A floor for low levels, tied to the slack so that both move together. The rule's text gives it
// as 8, which makes the slack 2: a leak of one object a call then leaves 8 where 2 are forgiven.
constexpr int FewestGdiCallsPerCount = 4 * GdiObjectSlack;

// Shared by both failures of the rule below, the one that names a call and the one that can only
// name all of them.
const std::string GdiExpected = "at most " + std::to_string(GdiObjectSlack) +
                                " more, for the platform's own: each call gives back every GDI object it makes, "
                                "but the bitmap it hands out, which the host returns through SupImage";

}  // namespace

// Measures in two passes. The first makes all the calls between two counts, and is enough when
// nothing leaks; the second, made only after growth, counts around each call to find which one it
// was.
static void checkGdiObjects(RuleContext& context)
{
    // No export is named, because the DLL may lack some: which calls can be made is settled one by
    // one below.
    if (!context.require({}))
        return;
    std::vector<ExportExercise> exercises;
    // An exercise is kept only when the DLL has every export it uses. The list is gathered once,
    // so the warm-up and both passes make the same calls.
    for (ExportExercise& exercise : everyExportExercise())
        if (context.has(exercise.exports))
            exercises.push_back(std::move(exercise));
    if (exercises.empty())
        return context.skip("the DLL lacks every export these calls need (binary.exports)");
    // Scaling may go below the floor at low levels, so the larger of the two is taken: 32 at level
    // 5, but never under four times the slack.
    const int repeats = std::max(FewestGdiCallsPerCount, context.scaled(GdiCallsPerCount));
    const std::string times = std::to_string(repeats) + " times";
    // Outcomes are not looked at: failing calls are among the exercises, and here only what they
    // leave behind counts.
    auto repeat = [&](const ExportExercise& exercise) {
        for (int i = 0; i < repeats; ++i)
            exercise.make(context);
    };
    // The platform's own first use (the screen's objects for the first
    // bitmap, say) comes before the first count.
    for (const ExportExercise& exercise : exercises)
        for (int i = 0; i < 2; ++i)
            exercise.make(context);

    // Must come after the warm-up and directly before the measured calls. An object the platform
    // makes once and keeps would otherwise be counted against the DLL.
    const std::optional<GdiObjectCount> before = countGdiObjects(context, "before the calls");
    if (!before)
        return context.skip(NoGdiObjectCount);
    for (const ExportExercise& exercise : exercises)
        repeat(exercise);
    // A count that answered before but not now leaves nothing to compare, so the rule is skipped
    // and neither passes nor fails.
    const std::optional<GdiObjectCount> after = countGdiObjects(context, "after the calls");
    if (!after)
        return context.skip("the GDI object count stopped answering during the calls");
    // Noted before the verdict, so the measured growth can be read from a run that passes as well.
    context.note(std::to_string(exercises.size()) + " calls " + times + " each: GDI objects counted by " +
                 after->since(*before));
    // The slack is for all the exercises together and not for each. With a slack of 2, two
    // exercises that gain 2 each make 4 and go on to the second pass.
    if (after->heldBeyond(*before) <= GdiObjectSlack)
        return;

    // Each call again, between counts of its own, to name those that leak.
    bool named = false;
    // Each count serves twice, as the end of one call's turn and the start of the next, so three
    // exercises take four counts.
    std::optional<GdiObjectCount> last = countGdiObjects(context, "before each call's own turn");
    for (const ExportExercise& exercise : exercises) {
        // A count that failed leaves `last` empty, and without a start the next turn could not be
        // measured. What was named until then stands.
        if (!last)
            break;
        repeat(exercise);
        const std::optional<GdiObjectCount> now = countGdiObjects(context, "after " + exercise.call + ", " + times);
        // Compared with the count just before this turn and not with the first one, so that an
        // early leak is not charged to every call after it.
        if (now && now->heldBeyond(*last) > GdiObjectSlack) {
            context.fail(exercise.call + ", " + times, gdiGrowth(*last, *now), GdiExpected);
            named = true;
        }
        last = now;
    }
    // The growth of the first pass is a failure even when no single call can be blamed: small
    // gains that stay within the slack one by one can pass it in sum. The counts of the first pass
    // are the ones shown, as they are what failed.
    if (!named)
        context.fail("each of " + std::to_string(exercises.size()) + " calls to every export, " + times +
                         " (no one of them alone gained more than " + std::to_string(GdiObjectSlack) + ")",
                     gdiGrowth(*before, *after), GdiExpected);
}

// The counts cover the whole process, so the rule asks for one of its own, where the objects of
// other rules cannot mix in. The figures 8, 32 and 256 in the texts come from the two constants
// and the scaling, and must follow them.
constexpr Rule GdiObjectsRule = {
    .id = "lifecycle.gdi-objects",
    .level = MUST,
    .contract =
        "Ferolinde.h: The only exception is the symbol bitmap: ImagCompo and DonneCompo create a handle that the host "
        "returns once through SupImage",
    .summary =
        "every export, failing calls too, called 32 times (bitmaps given back through SupImage) leaves the process's "
        "GDI objects where they were",
    .run = checkGdiObjects,
    .scales = true,
    .levels =
        "repeats between two counts: 8 at levels 1 and 2 (never so few that a leak of one object a "
        "call hides in the slack), 32 at level 5, 256 at level 10",
    .does =
        "Makes every export's calls, failing ones too, the repeats each between two counts of the "
        "process's GDI objects; bitmaps go back through SupImage. When they grew, each call again "
        "between counts of its own.",
    .failure =
        "FAILED naming the call that leaked, repeated so many times, and how many GDI objects of "
        "which kind it left.",
    .fixes =
        "A device context, font, brush or bitmap selected or made for drawing and not deleted, also "
        "on the error path: DeleteObject and DeleteDC (or ReleaseDC) on every path.",
    .ownProcess = true,
};

namespace {

// The base at which measuring starts is already the fewest repeats allowed, so lower levels have
// nothing to save; the rule texts give it as 40.
constexpr int MeasuredCallRounds = FewestMeasuredRepeats;

// A call made again and again, with host memory of its own each time.
struct RepeatedCall {
    // Used in messages only, when this call is measured alone.
    std::string call;
    // Takes no arguments, so that failing and sound calls can go through the same measurement.
    // What a call needs is bound into the closure, which must therefore not outlive the context it
    // refers to.
    std::function<void()> make;
};

// The export a failing call is made to: its description up to "(".
std::string exportOf(const FailingCall& call)
{
    // The result is cut from a copy of the description, so it stays valid apart from the call. A
    // description such as "GetCompo(size 0)" gives "GetCompo"; without a bracket find returns npos
    // and the whole text is the name.
    const std::string text = call.call;
    return text.substr(0, text.find('('));
}

// What the calls cost, by growth: rounds of every call once, N and then 2N
// of them; when a count grew, each call alone the same way, to name it (the
// failure of all of them together stays above it).
void judgeCallCosts(RuleContext& context, const std::vector<RepeatedCall>& calls, const std::string& all)
{
    // Goes through all the chosen calls in each round, not one call many times over, so that every
    // call has been made equally often whatever the count. It answers true in every case, as a
    // single call reports nothing back here.
    auto makeAll = [&](const std::vector<const RepeatedCall*>& chosen, int rounds) {
        for (int round = 0; round < rounds; ++round)
            for (const RepeatedCall* call : chosen)
                call->make();
        return true;
    };
    // Pointers into `calls`, which is not changed while they are in use. They let makeAll take
    // either the full list or a single call without copying the closures.
    std::vector<const RepeatedCall*> every;
    for (const RepeatedCall& call : calls)
        every.push_back(&call);
    // The platform's own first use (and an error object kept for reuse)
    // comes before the first count.
    makeAll(every, 2);
    // Taken once and used both for all the calls together and for each alone, so the figures of
    // the two measurements can be set side by side.
    const int rounds = measuredRepeats(context, MeasuredCallRounds);
    bool made = false;
    const bool grew = judgeGrowth(
        context, rounds, "round", true, [&](int count) { return all + ", " + std::to_string(count) + " rounds"; },
        [&](int, int count) { return makeAll(every, count); }, made);
    // Stops when nothing grew. It also stops after growth when there is one call only, for the
    // measurement just made was already that call's own.
    if (!grew || calls.size() == 1)
        return;
    // Each call now forms a round by itself, so growth per round is growth per call. No new
    // warm-up is needed: all the calls were made many times in the joint measurement.
    for (const RepeatedCall* call : every)
        judgeGrowth(
            context, rounds, "call", true,
            [&](int count) { return call->call + ", " + std::to_string(count) + " times"; },
            [&](int, int count) { return makeAll({call}, count); }, made, false);
}

}  // namespace

// Turns each call that must raise into a repeated call and leaves the measuring to judgeCallCosts.
// Whether the call raises as it must is its own maker's matter; here only its cost is judged.
static void checkFailingCalls(RuleContext& context)
{
    if (!context.require({}))
        return;
    std::vector<RepeatedCall> calls;
    // The closures keep a reference to the list's element and run after this loop, so the list
    // that failingCalls gives has to last beyond it. The pointer from c_str, in contrast, is good
    // only until the condition has been evaluated.
    for (const FailingCall& call : failingCalls())
        if (context.has({exportOf(call).c_str()}))
            calls.push_back({call.call, [&context, &call] { call.make(context, call.call); }});
    if (calls.empty())
        return context.skip("the DLL lacks every export these calls need (binary.exports)");
    // The number in the text is of the calls this DLL can make, not of all that are known.
    judgeCallCosts(context, calls, "each of the " + std::to_string(calls.size()) + " calls that must raise");
}

// Committed memory and handles belong to the whole process as well, hence a process of its own.
// The figures in the texts rest on measuredRepeats and on the fewest repeats it keeps to, so a
// change there makes them untrue.
constexpr Rule FailingCallsRule = {
    .id = "lifecycle.failing-calls",
    .level = MUST,
    .contract =
        "Ferolinde.h: a failed check leaves the export as the structured exception ... the plug-in's lock is free "
        "again",
    .summary =
        "every call that must raise, made 40 times and then 80, costs the heap, committed memory, handles and GDI "
        "objects no more than 40 times did",
    .run = checkFailingCalls,
    .scales = true,
    .levels =
        "rounds measured: 40 then 80 at levels 1 to 5 (never fewer, so that half a 64-byte block a call stands "
        "out), 60 then 120 at level 6, 320 then 640 at level 10",
    .does =
        "Makes every call that the contract says must raise (text sizes below 1, negative line "
        "indices, indices at the count or into empty arrays, the counter at 65535) twice to warm up, "
        "then two runs of rounds, N and then 2N, each round every such call once, counting the heap "
        "in use, committed memory, handles (where the platform counts them) and GDI objects before "
        "and after each run. A leak shows as growth with the count: the smallest it sees is one "
        "64-byte heap block, one 4 KB page, one handle or one GDI object a call. When a count grew, "
        "each call is measured alone the same way, to name it.",
    .failure = "FAILED naming the runs (and then the call) and what grew in each, per round or call.",
    .fixes =
        "A temporary string, list or scratch buffer made before the failing check and not freed as "
        "the error unwinds, or an error object made anew for each failure and never freed: free it "
        "in the unwinding (a finally block, a handler that frees and raises again), or keep one error "
        "object per thread and reuse it.",
    .ownProcess = true,
};

// The counterpart of checkFailingCalls: the same measurement for the exercises that are not meant
// to raise. Kept apart, a leak on an error path and one on the normal path are reported under
// different rules.
static void checkCallCosts(RuleContext& context)
{
    if (!context.require({}))
        return;
    // The calls that must raise are lifecycle.failing-calls'.
    std::vector<RepeatedCall> calls;
    // The two lists are matched by the text of the call alone. If a description is reworded in one
    // list and not in the other, the failing call is no longer recognised and is measured here
    // too.
    for (ExportExercise& exercise : everyExportExercise()) {
        bool failing = false;
        for (const FailingCall& call : failingCalls())
            failing = failing || exercise.call == call.call;
        // The function is moved into the closure, so when the calls are made later they need
        // nothing from the list of exercises, only the context.
        if (!failing && context.has(exercise.exports))
            calls.push_back({exercise.call, [&context, make = std::move(exercise.make)] { make(context); }});
    }
    if (calls.empty())
        return context.skip("the DLL lacks every export these calls need (binary.exports)");
    // The measurement itself is shared with the failing calls; just the words for the whole set
    // differ.
    judgeCallCosts(context, calls,
                   "each of the " + std::to_string(calls.size()) + " calls with sound arguments (bitmaps given back)");
}

constexpr Rule CallCostsRule = {
    .id = "lifecycle.call-costs",
    .level = MUST,
    .contract = "Ferolinde.h: the plug-in writes into it during the call and keeps no pointer to it",
    .summary =
        "every export's call with sound arguments, made 40 times and then 80 (bitmaps given back), costs the "
        "heap, committed memory, handles and GDI objects no more than 40 times did",
    .run = checkCallCosts,
    .scales = true,
    .levels =
        "rounds measured: 40 then 80 at levels 1 to 5 (never fewer, so that half a 64-byte block a call stands "
        "out), 60 then 120 at level 6, 320 then 640 at level 10",
    .does =
        "Makes every export's call with sound arguments (each bitmap given back through SupImage) "
        "twice to warm up, then two runs of rounds, N and then 2N, each round every call once, "
        "counting the heap in use, committed memory, handles (where the platform counts them) and "
        "GDI objects before and after each run; the calls that must raise are "
        "lifecycle.failing-calls'. A leak shows as growth with the count: the smallest it sees is "
        "one 64-byte heap block, one 4 KB page, one handle or one GDI object a call. When a count "
        "grew, each call is measured alone the same way, to name it.",
    .failure = "FAILED naming the runs (and then the call) and what grew in each, per round or call.",
    .fixes =
        "A temporary string, list or scratch buffer not freed on return, or a cache that grows "
        "with every call: free what a call makes before it returns; keep nothing from one call to "
        "the next but the bitmap the host holds.",
    .ownProcess = true,
};

namespace {

// Each constant is copied into the array, and a rule left out of it would still compile but not
// belong to the family.
const Rule Rows[] = {
    GdiObjectsRule,
    CallCostsRule,
    FailingCallsRule,
};

}  // namespace

// Both ends point into the array above, which has static storage and so lasts as long as the
// program.
const RuleFamily LeakRules = {std::begin(Rows), std::end(Rows)};
