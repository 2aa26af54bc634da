// The bitmap family: each hand-out is a new bitmap of the symbol's size,
// SupImage deletes it and clears the host's variable, and nothing stays
// behind over many cycles.
#include <windows.h>

#include <cstring>
#include <optional>

#include "Check.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "LockProbe.h"
#include "ProcessCounters.h"
#include "Rules.h"

namespace {

// The host's handle variable, with canary bytes before it and the fence
// right after it.
class HandleVariable {
public:
    explicit HandleVariable(HBITMAP value = nullptr) : memory_(Canary + sizeof(HBITMAP), 0xCC)
    {
        std::memcpy(memory_.data() + Canary, &value, sizeof value);
    }
    HBITMAP* address() const { return reinterpret_cast<HBITMAP*>(memory_.data() + Canary); }
    HBITMAP value() const { return *address(); }
    bool canaryKept() const
    {
        for (size_t i = 0; i < Canary; ++i)
            if (memory_.data()[i] != 0xCC)
                return false;
        return true;
    }

private:
    static constexpr size_t Canary = 8;
    FencedBuffer memory_;
};

// Makes one bitmap: ImagCompo, or DonneCompo without the geometry.
CallOutcome handOut(Check& check, bool donne, HandleVariable& variable, std::string& call)
{
    const TFerolindeExports& e = check.plugin();
    if (donne) {
        FencedBuffer record(sizeof(TCompo));
        call = "DonneCompo(&bitmap, record, 0)";
        return check.call(call, [&] { e.DonneCompo(variable.address(), record.as<TCompo>(), 0); });
    }
    call = "ImagCompo(0, &bitmap, 0)";
    return check.call(call, [&] { e.ImagCompo(0, variable.address(), 0); });
}

// SupImage of a handed-out bitmap: "" when it deleted the bitmap, cleared
// the variable and touched nothing beside it; else what it did.
std::string release(Check& check, HandleVariable& variable)
{
    const TFerolindeExports& e = check.plugin();
    const HBITMAP bitmap = variable.value();
    const CallOutcome outcome = check.call("SupImage(&bitmap)", [&] { e.SupImage(variable.address()); });
    // Asked before anything else is created, so the handle cannot have been
    // given to a new object yet.
    const DWORD type = GetObjectType(bitmap);
    if (outcome.raised())
        return outcome.describe();
    if (type != 0)
        return "the bitmap " + hex(reinterpret_cast<uintptr_t>(bitmap)) + " still exists (GetObjectType " +
               std::to_string(type) + ")";
    if (variable.value() != nullptr)
        return "the host's variable still holds " + hex(reinterpret_cast<uintptr_t>(variable.value()));
    if (!variable.canaryKept())
        return "a byte before the host's variable changed";
    return "";
}

}  // namespace

void checkBitmapNewEachCall(Check& check)
{
    if (!check.require({"ImagCompo", "DonneCompo", "PointCompo", "SupImage"}))
        return;
    const TFerolindeExports& e = check.plugin();
    FencedBuffer geometry(sizeof(TCompo), 0);
    check.call("PointCompo(record)", [&] { e.PointCompo(geometry.as<TCompo>()); });
    const TCompo& symbol = *geometry.as<TCompo>();
    const std::string size = std::to_string(symbol.symbolWidth) + " x " + std::to_string(symbol.symbolHeight);

    // Held all at once, so that no handle value can have been given again.
    HandleVariable variables[4];
    std::string calls[4];
    for (int i = 0; i < 4; ++i) {
        const CallOutcome outcome = handOut(check, i >= 2, variables[i], calls[i]);
        const BitmapFacts facts = bitmapFacts(variables[i].value());
        const std::string wanted = "a new bitmap of " + size + ", the size PointCompo writes";
        if (outcome.raised()) {
            check.fail(calls[i], outcome.describe(), wanted);
            continue;
        }
        if (facts.objectType != OBJ_BITMAP) {
            check.fail(
                calls[i],
                "the host's variable holds " + hex(reinterpret_cast<uintptr_t>(variables[i].value())) + ", no bitmap",
                wanted);
            continue;
        }
        if (facts.width != symbol.symbolWidth || facts.height != symbol.symbolHeight)
            check.fail(calls[i], "a bitmap of " + std::to_string(facts.width) + " x " + std::to_string(facts.height),
                       wanted);
        for (int j = 0; j < i; ++j)
            if (variables[j].value() == variables[i].value())
                check.fail(calls[j] + ", then " + calls[i] + " while the first is held",
                           "both gave the bitmap " + hex(reinterpret_cast<uintptr_t>(variables[i].value())),
                           "a new bitmap on each call: the host deletes each once");
    }
    for (int i = 0; i < 4; ++i) {
        if (GetObjectType(variables[i].value()) != OBJ_BITMAP)
            continue;
        bool sameAsEarlier = false;
        for (int j = 0; j < i; ++j)
            sameAsEarlier = sameAsEarlier || variables[j].value() == variables[i].value();
        if (!sameAsEarlier)
            check.call("SupImage(&bitmap)", [&] { e.SupImage(variables[i].address()); });
    }
}

void checkBitmapRelease(Check& check)
{
    if (!check.require({"ImagCompo", "DonneCompo", "SupImage"}))
        return;
    for (const bool donne : {false, true}) {
        HandleVariable variable;
        std::string call;
        const CallOutcome made = handOut(check, donne, variable, call);
        if (made.raised() || GetObjectType(variable.value()) != OBJ_BITMAP) {
            check.fail(call, made.raised() ? made.describe() : "no bitmap", "a bitmap to give back");
            continue;
        }
        const std::string released = release(check, variable);
        if (!released.empty())
            check.fail(call + ", then SupImage(&bitmap)", released,
                       "the bitmap deleted (GetObjectType 0) and null in the host's variable, nothing else written");
    }
}

void checkBitmapReleaseNull(Check& check)
{
    if (!check.require({"ImagCompo", LOCKED_EXPORT_CALLS}))
        return;
    const TFerolindeExports& e = check.plugin();
    for (int time = 1; time <= 2; ++time) {
        HandleVariable variable(nullptr);
        const std::string call = "SupImage(address of a null handle), time " + std::to_string(time);
        const CallOutcome outcome = check.call(call, [&] { e.SupImage(variable.address()); });
        const std::string wanted = "nothing: it returns, null stays in the host's variable";
        if (outcome.raised())
            check.fail(call, outcome.describe(), wanted);
        else if (variable.value() != nullptr)
            check.fail(call, "the host's variable holds " + hex(reinterpret_cast<uintptr_t>(variable.value())), wanted);
        else if (!variable.canaryKept())
            check.fail(call, "a byte before the host's variable changed", wanted);
    }
    // And the next bitmap still comes and goes, and the lock is free.
    HandleVariable variable;
    std::string call;
    const CallOutcome made = handOut(check, false, variable, call);
    if (made.raised() || GetObjectType(variable.value()) != OBJ_BITMAP)
        check.fail(call + " after SupImage of null", made.raised() ? made.describe() : "no bitmap", "a bitmap");
    else if (const std::string released = release(check, variable); !released.empty())
        check.fail(call + ", then SupImage(&bitmap), after SupImage of null", released, "the bitmap deleted and null");
    LockProbe probe(e);
    if (!probe.lockIsFree())
        check.fail("SupImage(address of a null handle), twice", lockProbeFailure(probe), "the lock free afterwards");
}

void checkBitmapCycles(Check& check)
{
    if (!check.require({"ImagCompo", "DonneCompo", "SupImage"}))
        return;
    constexpr int Batches = 10;
    constexpr int PerBatch = 100;  // held at once, then given back
    std::optional<GdiObjectCount> gdiBefore;
    for (int batch = 0; batch < Batches; ++batch) {
        HandleVariable variables[PerBatch];
        bool failed = false;
        for (int i = 0; i < PerBatch && !failed; ++i) {
            std::string call;
            const CallOutcome made = handOut(check, i % 2 == 1, variables[i], call);
            if (made.raised() || GetObjectType(variables[i].value()) != OBJ_BITMAP) {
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
    const std::string cycles = std::to_string((Batches - 1) * PerBatch) + " cycles";
    check.note("over " + cycles + ": GDI objects counted by " + gdiAfter->since(*gdiBefore));
    const long long held = gdiAfter->heldBeyond(*gdiBefore);
    if (held > GdiObjectSlack)
        check.fail(cycles + " of ImagCompo or DonneCompo and SupImage, " + std::to_string(PerBatch) + " held at once",
                   "the process holds " + std::to_string(held) + " more GDI objects afterwards (" +
                       gdiAfter->since(*gdiBefore) + ")",
                   "at most " + std::to_string(GdiObjectSlack) + " more, for the platform's own: no bitmap left behind");
}
