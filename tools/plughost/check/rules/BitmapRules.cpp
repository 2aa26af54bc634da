// The bitmap family: each hand-out is a new bitmap of the symbol's size,
// SupImage deletes it and clears the host's variable, and nothing stays
// behind over many cycles.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "Check.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "LockProbe.h"
#include "ProcessCounters.h"
#include "RuleFamily.h"

namespace {

// The host's handle variables, each null in a HostRegion of its own: canary
// bytes before it, the fence right after it.
std::deque<HostRegion> handleVariables(size_t count)
{
    // A deque never moves its elements when it grows at the end, so references to a region, and
    // the addresses handed to the plugin, stay good.
    std::deque<HostRegion> variables;
    const HBITMAP null = nullptr;
    // The handle's bytes are preset to null explicitly, so a variable the plugin never writes
    // reads as null and not as a stray handle.
    for (size_t i = 0; i < count; ++i)
        variables.emplace_back(sizeof null, uint8_t{0xCC}).preset(0, &null, sizeof null);
    return variables;
}

HBITMAP valueOf(const HostRegion& variable)
{
    return *variable.as<HBITMAP>();
}

// Once the variable holds null again: whether the bytes before it are as the
// host put them.
bool canaryKept(const HostRegion& variable)
{
    // Only the yes or no is used; the offset is there because the call needs somewhere to put it.
    // The comparison takes in the handle's own bytes, so a variable still holding a bitmap would
    // count as a difference too.
    long offset = 0;
    return !variable.firstDifference(offset);
}

// Makes one bitmap: ImagCompo, or DonneCompo without the geometry.
CallOutcome handOut(Check& check, bool donne, HostRegion& variable, std::string& call)
{
    // The text of the call goes out through the last parameter before the export runs, so the
    // caller can name the call in a failure even when it raised.
    const TFerolindeExports& e = check.plugin();
    if (donne) {
        // DonneCompo needs a record to write to, but its contents are dropped on return: the size
        // is judged against PointCompo's record elsewhere.
        FencedBuffer record(sizeof(TCompo));
        call = "DonneCompo(&bitmap, record, 0)";
        return check.call(call, [&] { e.DonneCompo(variable.as<HBITMAP>(), record.as<TCompo>(), 0); });
    }
    call = "ImagCompo(0, &bitmap, 0)";
    return check.call(call, [&] { e.ImagCompo(0, variable.as<HBITMAP>(), 0); });
}

// SupImage of a handed-out bitmap: "" when it deleted the bitmap, cleared
// the variable and touched nothing beside it; else what it did.
std::string release(Check& check, HostRegion& variable)
{
    const TFerolindeExports& e = check.plugin();
    // The handle is copied first because SupImage is expected to null the variable, and the copy
    // is then the only way left to ask about the bitmap.
    const HBITMAP bitmap = valueOf(variable);
    const CallOutcome outcome = check.call("SupImage(&bitmap)", [&] { e.SupImage(variable.as<HBITMAP>()); });
    // Asked before anything else is created, so the handle cannot have been
    // given to a new object yet.
    const DWORD type = GetObjectType(bitmap);
    // The findings are ordered and only the first is reported: an exception, a bitmap still alive,
    // a variable not cleared, a changed byte in front.
    if (outcome.raised())
        return outcome.describe();
    // GetObjectType returns 0 for a handle that names no object, so 0 here means the bitmap is
    // gone.
    if (type != 0)
        return "the bitmap " + hex(reinterpret_cast<uintptr_t>(bitmap)) + " still exists (GetObjectType " +
               std::to_string(type) + ")";
    if (valueOf(variable) != nullptr)
        return "the host's variable still holds " + hex(reinterpret_cast<uintptr_t>(valueOf(variable)));
    // This must follow the null test above: only with null back in the variable does a difference
    // mean that a neighbouring byte was written.
    if (!canaryKept(variable))
        return "a byte before the host's variable changed";
    return "";
}

}  // namespace

// Takes four bitmaps, two from each export, and holds them together while it compares each one's
// type, its size and its handle with those handed out earlier. The bitmaps are given back only
// after the last comparison, since an early release would let the system reuse a handle value and
// make a correct plugin look wrong.
static void checkBitmapNewEachCall(Check& check)
{
    if (!check.require({"ImagCompo", "DonneCompo", "PointCompo", "SupImage"}))
        return;
    const TFerolindeExports& e = check.plugin();
    FencedBuffer geometry(sizeof(TCompo), 0);
    check.call("PointCompo(record)", [&] { e.PointCompo(geometry.as<TCompo>()); });
    const TCompo& symbol = *geometry.as<TCompo>();
    const std::string size = std::to_string(symbol.symbolWidth) + " x " + std::to_string(symbol.symbolHeight);

    // Held all at once, so that no handle value can have been given again.
    std::deque<HostRegion> variables = handleVariables(4);
    // All four texts are kept because a duplicate is reported with both calls, the earlier one and
    // the current one.
    std::string calls[4];
    for (int i = 0; i < 4; ++i) {
        // Indexes 0 and 1 go to ImagCompo, 2 and 3 to DonneCompo, so a handle shared within one
        // export or between the two shows up.
        const CallOutcome outcome = handOut(check, i >= 2, variables[i], calls[i]);
        const BitmapFacts facts = bitmapFacts(valueOf(variables[i]));
        const std::string wanted = "a new bitmap of " + size + ", the size PointCompo writes";
        if (outcome.raised()) {
            check.fail(calls[i], outcome.describe(), wanted);
            continue;
        }
        if (facts.objectType != OBJ_BITMAP) {
            check.fail(
                calls[i],
                "the host's variable holds " + hex(reinterpret_cast<uintptr_t>(valueOf(variables[i]))) + ", no bitmap",
                wanted);
            continue;
        }
        // A wrong size does not end the round: it is still a live bitmap, and its handle is
        // compared with the earlier ones below.
        if (facts.width != symbol.symbolWidth || facts.height != symbol.symbolHeight)
            check.fail(calls[i], "a bitmap of " + std::to_string(facts.width) + " x " + std::to_string(facts.height),
                       wanted);
        // Looking back only at smaller indexes compares each pair once, and an earlier variable
        // left null cannot match, because the current one is known to hold a bitmap.
        for (int j = 0; j < i; ++j)
            if (valueOf(variables[j]) == valueOf(variables[i]))
                check.fail(calls[j] + ", then " + calls[i] + " while the first is held",
                           "both gave the bitmap " + hex(reinterpret_cast<uintptr_t>(valueOf(variables[i]))),
                           "a new bitmap on each call: the host deletes each once");
    }
    for (int i = 0; i < 4; ++i) {
        // Passes over variables that never got a bitmap, and a duplicate whose bitmap went with an
        // earlier release. If variables 0 and 2 hold the same handle, SupImage of 0 deletes it and
        // the type for 2 is then no longer OBJ_BITMAP.
        if (GetObjectType(valueOf(variables[i])) != OBJ_BITMAP)
            continue;
        // Catches the duplicate that the type test lets through: an earlier SupImage that neither
        // deleted the bitmap nor cleared its variable leaves the same live handle in both places,
        // and it is not released a second time.
        bool sameAsEarlier = false;
        for (int j = 0; j < i; ++j)
            sameAsEarlier = sameAsEarlier || valueOf(variables[j]) == valueOf(variables[i]);
        if (!sameAsEarlier)
            check.call("SupImage(&bitmap)", [&] { e.SupImage(variables[i].as<HBITMAP>()); });
    }
}

static void checkBitmapRelease(Check& check)
{
    if (!check.require({"ImagCompo", "DonneCompo", "SupImage"}))
        return;
    // ImagCompo first, then DonneCompo, each with a fresh variable; a failed hand-out in one round
    // does not keep the other from running.
    for (const bool donne : {false, true}) {
        std::deque<HostRegion> one = handleVariables(1);
        HostRegion& variable = one.front();
        std::string call;
        const CallOutcome made = handOut(check, donne, variable, call);
        // Without this test a hand-out that left null would pass as released: GetObjectType of
        // null is 0 and the variable is already null.
        if (made.raised() || GetObjectType(valueOf(variable)) != OBJ_BITMAP) {
            check.fail(call, made.raised() ? made.describe() : "no bitmap", "a bitmap to give back");
            continue;
        }
        const std::string released = release(check, variable);
        if (!released.empty())
            check.fail(call + ", then SupImage(&bitmap)", released,
                       "the bitmap deleted (GetObjectType 0) and null in the host's variable, nothing else written");
    }
}

static void checkBitmapReleaseNull(Check& check)
{
    if (!check.require({"ImagCompo", LOCKED_EXPORT_CALLS}))
        return;
    const TFerolindeExports& e = check.plugin();
    // Each time gets its own null variable, so the second call does not depend on what the first
    // one left in its variable.
    for (int time = 1; time <= 2; ++time) {
        std::deque<HostRegion> one = handleVariables(1);
        HostRegion& variable = one.front();
        const std::string call = "SupImage(address of a null handle), time " + std::to_string(time);
        const CallOutcome outcome = check.call(call, [&] { e.SupImage(variable.as<HBITMAP>()); });
        const std::string wanted = "nothing: it returns, null stays in the host's variable";
        // The tests form a chain so that one call gives at most one failure, and the bytes in
        // front are compared only once the variable is known to be null.
        if (outcome.raised())
            check.fail(call, outcome.describe(), wanted);
        else if (valueOf(variable) != nullptr)
            check.fail(call, "the host's variable holds " + hex(reinterpret_cast<uintptr_t>(valueOf(variable))),
                       wanted);
        else if (!canaryKept(variable))
            check.fail(call, "a byte before the host's variable changed", wanted);
    }
    // And the next bitmap still comes and goes, and the lock is free.
    std::deque<HostRegion> one = handleVariables(1);
    HostRegion& variable = one.front();
    std::string call;
    const CallOutcome made = handOut(check, false, variable, call);
    // The release is tried only if a bitmap was really made; its result lives in the condition,
    // and an empty string means there is nothing to report.
    if (made.raised() || GetObjectType(valueOf(variable)) != OBJ_BITMAP)
        check.fail(call + " after SupImage of null", made.raised() ? made.describe() : "no bitmap", "a bitmap");
    else if (const std::string released = release(check, variable); !released.empty())
        check.fail(call + ", then SupImage(&bitmap), after SupImage of null", released, "the bitmap deleted and null");
    // Probed last, so a lock kept by either null release, or by the hand-out and release after
    // them, is still seen.
    LockProbe probe(e);
    if (!probe.lockIsFree())
        check.fail("SupImage(address of a null handle), twice", lockProbeFailure(probe), "the lock free afterwards");
}

// Makes and releases bitmaps in batches and compares the process's GDI object count after the
// first batch with the count after the last. Each release is also judged on its own, so a
// surviving bitmap is named directly, while the count finds helper objects that no handle here
// would show.
static void checkBitmapCycles(Check& check)
{
    if (!check.require({"ImagCompo", "DonneCompo", "SupImage"}))
        return;
    // The first batch is the platform's own first use: a count needs a second.
    const int Batches = std::max(2, check.scaled(10));
    constexpr int PerBatch = 100;  // held at once, then given back
    // Stays empty when no count could be had, and the comparison at the end is then left out.
    std::optional<GdiObjectCount> gdiBefore;
    for (int batch = 0; batch < Batches; ++batch) {
        std::deque<HostRegion> variables = handleVariables(PerBatch);
        bool failed = false;
        for (int i = 0; i < PerBatch && !failed; ++i) {
            std::string call;
            // Even indexes use ImagCompo and odd ones DonneCompo, so a batch of 100 takes 50 from
            // each.
            const CallOutcome made = handOut(check, i % 2 == 1, variables[i], call);
            if (made.raised() || GetObjectType(valueOf(variables[i])) != OBJ_BITMAP) {
                // Bitmaps are numbered from 0 across the whole run: batch 3, index 7 is bitmap
                // 307.
                check.fail(call + ", bitmap " + std::to_string(batch * PerBatch + i),
                           made.raised() ? made.describe() : "no bitmap", "a new bitmap");
                failed = true;
            }
        }
        for (int i = 0; i < PerBatch && !failed; ++i) {
            const std::string released = release(check, variables[i]);
            if (!released.empty()) {
                check.fail("SupImage(&bitmap) of bitmap " + std::to_string(batch * PerBatch + i) + ", " +
                               std::to_string(PerBatch) + " held at once",
                           released, "each bitmap deleted by its SupImage");
                failed = true;
            }
        }
        // One failure ends the rule: further batches would likely repeat it, and bitmaps not given
        // back would distort the count.
        if (failed)
            return;
        if (batch == 0)
            gdiBefore = countGdiObjects(check, "after the first batch");  // after the platform's own first use
    }
    const std::optional<GdiObjectCount> gdiAfter = countGdiObjects(check, "after the last batch");
    if (!gdiBefore || !gdiAfter) {
        check.note(std::string(NoGdiObjectCount) + ": each bitmap was judged gone after its own SupImage");
        return;
    }
    // The first batch lies before the starting count, so it is not included: 10 batches of 100
    // give 900 counted cycles.
    const std::string cycles = std::to_string((Batches - 1) * PerBatch) + " cycles";
    // Noted before the verdict, so the figures are on record when the rule passes as well.
    check.note("over " + cycles + ": GDI objects counted by " + gdiAfter->since(*gdiBefore));
    const long long held = gdiAfter->heldBeyond(*gdiBefore);
    // Growth of exactly GdiObjectSlack still passes; only more than that fails.
    if (held > GdiObjectSlack)
        check.fail(cycles + " of ImagCompo or DonneCompo and SupImage, " + std::to_string(PerBatch) + " held at once",
                   "the process holds " + std::to_string(held) + " more GDI objects afterwards (" +
                       gdiAfter->since(*gdiBefore) + ")",
                   "at most " + std::to_string(GdiObjectSlack) + " more, for the platform's own: no bitmap left behind");
}

namespace {

// Each row ties a rule's name and texts to the function that checks it. The texts repeat numbers
// from the code, such as 100 bitmaps a batch and at least 2 batches, so a change to PerBatch or
// Batches has to be made here too.
const Rule Rows[] = {
    {"bitmap.new-each-call", MUST, "Ferolinde.h: Writes a new ... symbol bitmap handle to *bitmap",
     "ImagCompo and DonneCompo give a new bitmap on each call, of the size PointCompo writes",
     checkBitmapNewEachCall,
     SameAtEveryLevel,
     {"Calls ImagCompo and DonneCompo twice each and compares the handles and the size with "
      "PointCompo's.",
      "FAILED naming the call, the handle (or none) and its size.",
      "One bitmap handed out again, or a size other than PointCompo's: create a new bitmap each "
      "call."}},
    {"bitmap.release", MUST, "Ferolinde.h: Deletes the bitmap in *bitmap ... and writes null there",
     "SupImage deletes the bitmap and clears the host's variable", checkBitmapRelease,
     SameAtEveryLevel,
     {"Hands out a bitmap, calls SupImage on it and reads the handle and the host's variable.",
      "FAILED naming the call and what is left: a live bitmap, or a variable not cleared.",
      "SupImage that does not delete or does not write null: DeleteObject, then *bitmap = null."}},
    {"bitmap.release-null", MUST, "Ferolinde.h: Deletes the bitmap in *bitmap (a null one: nothing)", "SupImage of a null handle is harmless",
     checkBitmapReleaseNull,
     SameAtEveryLevel,
     {"Calls SupImage of a null handle twice, then a release, then takes the lock.",
      "FAILED naming the call and what it raised or left.",
      "A null handle deleted or a lock left taken: return at once for null."}},
    {"bitmap.cycles", MUST, "Ferolinde.h: a handle that the host returns once through SupImage",
     "1,000 hand-out and release cycles leave no bitmap behind", checkBitmapCycles,
     "batches of 100 bitmaps: 2 at level 1 (the first one is the platform's own use), 10 at level "
     "5, 80 at level 10",
     {"Hands out 100 bitmaps with ImagCompo and DonneCompo, gives them all back through SupImage, "
      "batch after batch, and counts the GDI objects from the first batch's end to the last's.",
      "FAILED naming the bitmap that was not made or not deleted, or how many GDI objects the "
      "cycles left.",
      "A device context or selected object left behind when a bitmap is made: release every helper "
      "object."}},
};

}  // namespace

// Both ends are taken from the array itself, so a row added to Rows joins the family with no count
// to update.
const RuleFamily BitmapRules = {std::begin(Rows), std::end(Rows)};
