// The random family: a seeded sequence of calls to every export, with
// sizes, indices, maxima and languages from the boundaries and beyond, junk
// above every narrow argument and inputs that must fail, into host memory
// with canary bytes before each object and the guard page (or more canaries)
// after it. Each call may write only what its contract lets it write, known
// without the component's texts: the first units of a text buffer up to its
// size, a short string's length byte and text up to the low 8 bits of its
// maximum, the counter, a handle; in a record, the fields the write model
// predicts with the component's own values (WriteModel.h); nothing when it
// fails (InitParCompo: the writes before its failing check). Any other byte
// that changes ends the run; so does a byte of a call's memory that changes
// after the call was judged, before the next call, which is named as a late
// write of the call that returned, not blamed on the next.
#include <string>

#include "RandomCallSequence.h"
#include "RuleFamily.h"

namespace {

constexpr int CallCount = 4000;

}  // namespace

static void checkRandomCalls(RuleContext& context)
{
    if (!context.require({"GetTypOp", "RInCompo", "MemDonDll", "CalCompo", "ChangeCompo", "CtlValCompo", "PElectro",
                          "GetCompo", "PrintCompo", "Identity", "PointCompo", "InitFlag", "MakeCompo", "InitParCompo",
                          "ImagCompo", "DonneCompo", "SupImage"}))
        return;
    const WriteModel* const learned = requireWriteModel(context);
    if (learned == nullptr)
        return;
    const WriteModel& model = *learned;
    const int calls = context.scaled(CallCount);
    int made = 0;
    {
        CallSequence sequence(context, context.plugin(), model, context.seed());
        while (made < calls && sequence.run(made))
            ++made;
        context.note(std::to_string(made) + " of " + std::to_string(calls) + " calls made, seed " +
                     std::to_string(context.seed()) + " (" + sequence.summary() + ")");
    }
}

constexpr Rule CallsRule = {
    .id = "random.calls",
    .level = MUST,
    .contract = "Ferolinde.h: calls may come from any thread, in any order, at any time between load and unload",
    .summary = "seeded random calls to every export, failing ones too, change no byte outside what each may write",
    .run = checkRandomCalls,
    .scales = true,
    .levels = "calls: 400 at level 1, 4,000 at level 5, 32,000 at level 10",
    .does =
        "Makes seeded random calls to every export, failing ones too, on random arguments, into "
        "fenced host memory, and compares every byte outside what each call may write.",
    .failure =
        "FAILED naming the call number, the call with its arguments and the byte it changed; --seed "
        "repeats the sequence.",
    .fixes =
        "A write past a buffer or record, or a state kept between calls: the same fixes as the "
        "buffers and records rules.",
};

namespace {

const Rule Rows[] = {
    CallsRule,
};

}  // namespace

// Holds the bounds of Rows rather than a copy; Rows has static storage, so they stay valid for the
// whole program.
const RuleFamily RandomRules = {std::begin(Rows), std::end(Rows)};
