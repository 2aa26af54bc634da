// The bitmap family: each hand-out is a new bitmap of the symbol's size in
// the screen's format, loaded from a plain bitmap resource, kept while the
// host holds it; SupImage deletes it and clears the host's variable, and
// nothing stays behind over many cycles.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "LockProbe.h"
#include "ProcessCounters.h"
#include "BitmapPixels.h"
#include "RuleFamily.h"
#include "kit/CallTexts.h"
#include "kit/CallThreads.h"
#include "kit/Exercises.h"
#include "kit/GdiCounts.h"
#include "kit/WatchedMemory.h"

namespace {

// The host's handle variables, each null in a HostRegion of its own: canary
// bytes before it, the fence right after it.
std::deque<HostRegion> handleVariables(size_t count)
{
    // A deque suits this because emplace_back never moves the elements already there, so a
    // HostRegion keeps its address, and references into the deque stay good while more variables
    // are added.
    std::deque<HostRegion> variables;
    const HBITMAP null = nullptr;
    // Filling the region with 0xCC comes first, then null is written over the variable itself.
    // emplace_back returns the new element, so both happen in one statement.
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
    // The comparison is with what the host preset, which is why it only makes sense while the
    // variable is null. The offset is an out parameter that nobody reads here.
    long offset = 0;
    return !variable.firstDifference(offset);
}

// Makes one bitmap: ImagCompo, or DonneCompo without the geometry.
CallOutcome handOut(RuleContext& context, bool donne, HostRegion& variable, std::string& call)
{
    const TFerolindeExports& e = context.plugin();
    if (donne) {
        // DonneCompo wants a record even when it is told not to fill it. This one lives to the end
        // of the block, so whatever the plug-in writes there is dropped once the call is over.
        FencedBuffer record(sizeof(TCompo));
        // The text is set before the call is made, so a caller can name the call even when it
        // raised. Its writeGeometry of 0 describes the last argument given to DonneCompo below;
        // change the two together.
        call = donneCompoCall({.writeGeometry = 0});
        return context.call(call, [&] { e.DonneCompo(variable.as<HBITMAP>(), record.as<TCompo>(), 0); });
    }
    call = imagCompoCall();
    return context.call(call, [&] { e.ImagCompo(0, variable.as<HBITMAP>(), 0); });
}

// SupImage of a handed-out bitmap: "" when it deleted the bitmap, cleared
// the variable and touched nothing beside it; else what it did.
std::string release(RuleContext& context, HostRegion& variable)
{
    const TFerolindeExports& e = context.plugin();
    // Copied before the call, since a SupImage that does its job sets the variable to null and the
    // handle could no longer be asked about.
    const HBITMAP bitmap = valueOf(variable);
    const CallOutcome outcome = context.call(supImageCall(), [&] { e.SupImage(variable.as<HBITMAP>()); });
    // Asked before anything else is created, so the handle cannot have been
    // given to a new object yet.
    const DWORD type = GetObjectType(bitmap);
    // An exception is reported first, since it explains the other findings: a call that broke off
    // may well have left the bitmap alive and the variable full.
    if (outcome.raised())
        return outcome.describe();
    // GetObjectType returns 0 for a handle that names no object, so any other value means that the
    // bitmap, or something else under that handle, is still there.
    if (type != 0)
        return "the bitmap " + hex(reinterpret_cast<uintptr_t>(bitmap)) + " still exists (GetObjectType " +
               std::to_string(type) + ")";
    // This has to come before the canary check: a variable that still holds its handle differs
    // from the preset null and would be reported as a changed byte beside it.
    if (valueOf(variable) != nullptr)
        return "the host's variable still holds " + hex(reinterpret_cast<uintptr_t>(valueOf(variable)));
    if (!canaryKept(variable))
        return "a byte before the host's variable changed";
    return "";
}

}  // namespace

// Works in two passes: the first makes all four bitmaps and judges each against PointCompo's size
// and the earlier handles, the second gives them back. Releasing inside the first pass would let
// Windows reuse a handle value, and two sound calls could then look like one bitmap handed out
// twice.
static void checkBitmapNewEachCall(RuleContext& context)
{
    if (!context.require({"ImagCompo", "DonneCompo", "PointCompo", "SupImage"}))
        return;
    const TFerolindeExports& e = context.plugin();
    FencedBuffer geometry(sizeof(TCompo), 0);
    context.call(pointCompoCall(), [&] { e.PointCompo(geometry.as<TCompo>()); });
    // A reference into the fenced buffer, not a copy, so geometry must outlive each use of symbol.
    const TCompo& symbol = *geometry.as<TCompo>();
    const std::string size = std::to_string(symbol.symbolWidth) + " x " + std::to_string(symbol.symbolHeight);

    // Held all at once, so that no handle value can have been given again.
    // The host's variables hold junk before: a handle is written whole.
    std::deque<HostRegion> variables = handleVariables(4);
    // The pattern is chosen so that a half-written handle shows. If only the low 4 bytes are
    // written, say 0x12050A3C, the variable reads 0xABABABAB12050A3C, while a whole handle would
    // read 0x0000000012050A3C.
    const uint64_t junk = 0xABABABABABABABABull;
    for (HostRegion& variable : variables)
        variable.preset(0, &junk, sizeof junk);
    std::string calls[4];
    for (int i = 0; i < 4; ++i) {
        // Calls 0 and 1 go to ImagCompo, 2 and 3 to DonneCompo, so the comparison of handles
        // covers two calls of the same export as well as calls across the two.
        const CallOutcome outcome = handOut(context, i >= 2, variables[i], calls[i]);
        const BitmapFacts facts = bitmapFacts(valueOf(variables[i]));
        const std::string wanted = "a new bitmap of " + size + ", the size PointCompo writes";
        if (outcome.raised()) {
            context.fail(calls[i], outcome.describe(), wanted);
            continue;
        }
        // Every handle's upper 32 bits repeat its bit 31, on 64-bit Windows.
        const uint64_t value = reinterpret_cast<uintptr_t>(valueOf(variables[i]));
        // Takes the low 32 bits, extends their sign and expects the same value back. An untouched
        // variable fails too: 0xABABABAB extends to 0xFFFFFFFFABABABAB, not to the junk. A null
        // handle passes here and is caught by the object type below.
        if (static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))) != value) {
            context.fail(calls[i] + ", into a variable holding " + hex(junk),
                         "the host's variable holds " + hex(value) + ": its upper 4 bytes were not written",
                         "the whole 8-byte handle written");
            continue;
        }
        if (facts.objectType != OBJ_BITMAP) {
            context.fail(
                calls[i],
                "the host's variable holds " + hex(reinterpret_cast<uintptr_t>(valueOf(variables[i]))) + ", no bitmap",
                wanted);
            continue;
        }
        // A wrong size does not end the turn: the handle is a real bitmap, so it is still compared
        // with the earlier ones.
        if (facts.width != symbol.symbolWidth || facts.height != symbol.symbolHeight)
            context.fail(calls[i], "a bitmap of " + std::to_string(facts.width) + " x " + std::to_string(facts.height),
                         wanted);
        // Earlier variables that failed their own checks need no exception: junk cannot equal the
        // current value, which has passed the sign test, and null cannot equal it because it names
        // a bitmap.
        for (int j = 0; j < i; ++j)
            if (valueOf(variables[j]) == valueOf(variables[i]))
                context.fail(calls[j] + ", then " + calls[i] + " while the first is held",
                             "both gave the bitmap " + hex(reinterpret_cast<uintptr_t>(valueOf(variables[i]))),
                             "a new bitmap on each call: the host deletes each once");
    }
    for (int i = 0; i < 4; ++i) {
        // Skips variables that hold null, junk or a handle already deleted. When two calls gave
        // the same bitmap, the first SupImage deletes it and the second variable stops here
        // instead of deleting it again.
        if (GetObjectType(valueOf(variables[i])) != OBJ_BITMAP)
            continue;
        // The earlier variables are read as their own SupImage left them, so this matches where
        // one of them still holds the same handle.
        bool sameAsEarlier = false;
        for (int j = 0; j < i; ++j)
            sameAsEarlier = sameAsEarlier || valueOf(variables[j]) == valueOf(variables[i]);
        if (!sameAsEarlier)
            context.call(supImageCall(), [&] { e.SupImage(variables[i].as<HBITMAP>()); });
    }
}

constexpr Rule NewEachCallRule = {
    .id = "bitmap.new-each-call",
    .level = MUST,
    .contract = "Ferolinde.h: Writes a new ... symbol bitmap handle to *bitmap",
    .summary = "ImagCompo and DonneCompo give a new bitmap on each call, of the size PointCompo writes",
    .run = checkBitmapNewEachCall,
    .does =
        "Calls ImagCompo and DonneCompo twice each and compares the handles and the size with "
        "PointCompo's.",
    .failure = "FAILED naming the call, the handle (or none) and its size.",
    .fixes =
        "One bitmap handed out again, or a size other than PointCompo's: create a new bitmap each "
        "call.",
};

// Makes one bitmap with each export and lets GetObjectW tell what kind it is. The kind is judged
// before the depth, so a DIB section gets one finding even if its bits per pixel differ from the
// screen's as well.
static void checkBitmapDeviceDependent(RuleContext& context)
{
    if (!context.require({"ImagCompo", "DonneCompo", "SupImage"}))
        return;
    const HDC screen = GetDC(nullptr);
    // A pixel's depth is the bits of one plane times the number of planes, for instance 32 x 1 =
    // 32. The bitmap's own depth is worked out the same way further down, so the two can be
    // compared.
    const int screenBits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);
    auto bitsPerPixel = [](int bits) { return std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " per pixel"; };
    const std::string wanted = "a device-dependent bitmap in the screen's format (" + bitsPerPixel(screenBits) +
                               "), as LoadImageW with load flags 0 gives: a host may select it into "
                               "a DC compatible with the screen";
    for (const bool donne : {false, true}) {
        std::deque<HostRegion> one = handleVariables(1);
        HostRegion& variable = one.front();
        std::string call;
        const CallOutcome made = handOut(context, donne, variable, call);
        const HBITMAP bitmap = valueOf(variable);
        // A handle that is no bitmap is bitmap.new-each-call's to judge.
        if (made.raised() || GetObjectType(bitmap) != OBJ_BITMAP)
            continue;
        // Zeroed because GetObjectW fills only the leading BITMAP, dsBm, for a device-dependent
        // bitmap and leaves the rest as it was.
        DIBSECTION section{};
        // The return value is the number of bytes filled in. With this buffer a DIB section gives
        // the full size of a DIBSECTION (104 in a 64-bit process), a device-dependent bitmap just
        // that of a BITMAP (32).
        const int size = GetObjectW(bitmap, sizeof section, &section);
        const int bits = section.dsBm.bmBitsPixel * section.dsBm.bmPlanes;
        if (size == static_cast<int>(sizeof section) || section.dsBm.bmBits != nullptr)
            context.fail(
                call,
                "a DIB section of " + bitsPerPixel(bits) + " (GetObjectW fills a DIBSECTION; LR_CREATEDIBSECTION?)",
                wanted);
        else if (bits != screenBits)
            context.fail(call, "a device-dependent bitmap of " + bitsPerPixel(bits), wanted);
        // Given back whatever was found, so the rule leaves no bitmap of its own. How well
        // SupImage does this is for bitmap.release to judge, so the outcome is not looked at.
        const TFerolindeExports& e = context.plugin();
        context.call(supImageCall(), [&] { e.SupImage(variable.as<HBITMAP>()); });
    }
}

constexpr Rule DeviceDependentRule = {
    .id = "bitmap.device-dependent",
    .level = SHOULD,
    .contract =
        "Ferolinde.h: Writes a new 16 x 16 symbol bitmap handle to *bitmap (robustness: the bitmap in the screen's "
        "format, as the contract's loading with load flags 0 gives)",
    .summary = "ImagCompo and DonneCompo give a device-dependent bitmap in the screen's format, not a DIB section",
    .run = checkBitmapDeviceDependent,
    .does =
        "Hands out a bitmap with ImagCompo and one with DonneCompo, asks GetObjectW for a DIBSECTION and compares "
        "the bits per pixel with the screen's (GetDeviceCaps), then gives each back through SupImage. A SHOULD: "
        "the header promises only a bitmap handle, and a host's drawing (a memory DC, BitBlt, GetDIBits) works with "
        "a DIB section too; a host that copies the bits in the screen's format (GetBitmapBits) or selects the "
        "bitmap into a DC compatible with the screen relies on what load flags 0 give.",
    .failure =
        "WARNING naming the call, and a DIB section or a device-dependent bitmap of other bits per pixel than the "
        "screen's.",
    .fixes =
        "LoadImageW with LR_CREATEDIBSECTION or LR_MONOCHROME, CreateDIBSection or CreateBitmap of the "
        "resource's own depth: load the resource with load flags 0.",
};

// Tries the release once for a bitmap from each export, because SupImage must treat both alike.
// The judging is done by release, whose empty text means that nothing was wrong.
static void checkBitmapRelease(RuleContext& context)
{
    if (!context.require({"ImagCompo", "DonneCompo", "SupImage"}))
        return;
    for (const bool donne : {false, true}) {
        std::deque<HostRegion> one = handleVariables(1);
        HostRegion& variable = one.front();
        std::string call;
        const CallOutcome made = handOut(context, donne, variable, call);
        // Without a bitmap there is nothing to release, and that counts as a failure here. The
        // loop still goes on to the other export.
        if (made.raised() || GetObjectType(valueOf(variable)) != OBJ_BITMAP) {
            context.fail(call, made.raised() ? made.describe() : "no bitmap", "a bitmap to give back");
            continue;
        }
        const std::string released = release(context, variable);
        if (!released.empty())
            context.fail(call + ", then " + supImageCall(), released,
                         "the bitmap deleted (GetObjectType 0) and null in the host's variable, nothing else written");
    }
}

constexpr Rule ReleaseRule = {
    .id = "bitmap.release",
    .level = MUST,
    .contract = "Ferolinde.h: Deletes the bitmap in *bitmap ... and writes null there",
    .summary = "SupImage deletes the bitmap and clears the host's variable",
    .run = checkBitmapRelease,
    .does = "Hands out a bitmap, calls SupImage on it and reads the handle and the host's variable.",
    .failure = "FAILED naming the call and what is left: a live bitmap, or a variable not cleared.",
    .fixes = "SupImage that does not delete or does not write null: DeleteObject, then *bitmap = null.",
};

static void checkBitmapReleaseNull(RuleContext& context)
{
    if (!context.require({"ImagCompo", LOCKED_EXPORT_CALLS}))
        return;
    const TFerolindeExports& e = context.plugin();
    // The second call would run into whatever the first one left behind. Each turn has a fresh
    // variable, so a byte changed by the first call is not blamed on the second.
    for (int time = 1; time <= 2; ++time) {
        std::deque<HostRegion> one = handleVariables(1);
        HostRegion& variable = one.front();
        const std::string call = supImageCall("address of a null handle") + ", time " + std::to_string(time);
        const CallOutcome outcome = context.call(call, [&] { e.SupImage(variable.as<HBITMAP>()); });
        const std::string wanted = "nothing: it returns, null stays in the host's variable";
        // The checks go from the gravest to the least, and the canary comes last because it may be
        // read only while the variable is null.
        if (outcome.raised())
            context.fail(call, outcome.describe(), wanted);
        else if (valueOf(variable) != nullptr)
            context.fail(call, "the host's variable holds " + hex(reinterpret_cast<uintptr_t>(valueOf(variable))),
                         wanted);
        else if (!canaryKept(variable))
            context.fail(call, "a byte before the host's variable changed", wanted);
    }
    // And the next bitmap still comes and goes, and the lock is free.
    std::deque<HostRegion> one = handleVariables(1);
    HostRegion& variable = one.front();
    std::string call;
    const CallOutcome made = handOut(context, false, variable, call);
    // The release stands in the else branch's own initializer, so it runs only when a bitmap was
    // really made. Its text is then in scope for the message.
    if (made.raised() || GetObjectType(valueOf(variable)) != OBJ_BITMAP)
        context.fail(call + " after SupImage of null", made.raised() ? made.describe() : "no bitmap", "a bitmap");
    else if (const std::string released = release(context, variable); !released.empty())
        context.fail(call + ", then " + supImageCall() + ", after SupImage of null", released,
                     "the bitmap deleted and null");
    // Probed last, after the null calls and a full hand-out and release, so a lock left taken by
    // one of them is seen. The failure text names the null call, the subject of this rule.
    LockProbe probe(e);
    if (!probe.lockIsFree())
        context.fail(supImageCall("address of a null handle") + ", twice", lockProbeFailure(probe),
                     "the lock free afterwards");
}

constexpr Rule ReleaseNullRule = {
    .id = "bitmap.release-null",
    .level = MUST,
    .contract = "Ferolinde.h: Deletes the bitmap in *bitmap (a null one: nothing)",
    .summary = "SupImage of a null handle is harmless",
    .run = checkBitmapReleaseNull,
    .does = "Calls SupImage of a null handle twice, then a release, then takes the lock.",
    .failure = "FAILED naming the call and what it raised or left.",
    .fixes = "A null handle deleted or a lock left taken: return at once for null.",
};

static void checkBitmapCycles(RuleContext& context)
{
    if (!context.require({"ImagCompo", "DonneCompo", "SupImage"}))
        return;
    // The first batch is the platform's own first use: a count needs a second.
    const int Batches = std::max(2, context.scaled(10));
    constexpr int PerBatch = 100;  // held at once, then given back
    // Stays empty until the first batch is through, and also when the count cannot be had; both
    // are tested before the difference is taken.
    std::optional<GdiObjectCount> gdiBefore;
    for (int batch = 0; batch < Batches; ++batch) {
        // New variables for each batch, so every hand-out starts from null and intact canary
        // bytes.
        std::deque<HostRegion> variables = handleVariables(PerBatch);
        bool failed = false;
        for (int i = 0; i < PerBatch && !failed; ++i) {
            std::string call;
            // Even numbers go to ImagCompo, odd ones to DonneCompo, so that a batch of 100 holds
            // 50 of each.
            const CallOutcome made = handOut(context, i % 2 == 1, variables[i], call);
            if (made.raised() || GetObjectType(valueOf(variables[i])) != OBJ_BITMAP) {
                // Bitmaps are numbered from 0 through the whole run: the one with i = 7 in batch 3
                // is bitmap 307.
                context.fail(call + ", bitmap " + std::to_string(batch * PerBatch + i),
                             made.raised() ? made.describe() : "no bitmap", "a new bitmap");
                failed = true;
            }
        }
        // Begins only when the whole batch was made, so that 100 bitmaps are alive at once before
        // the first is released. Each release is judged separately, which catches a bitmap that
        // stays alive even where no GDI count is available.
        for (int i = 0; i < PerBatch && !failed; ++i) {
            const std::string released = release(context, variables[i]);
            if (!released.empty()) {
                context.fail(supImageCall() + " of bitmap " + std::to_string(batch * PerBatch + i) + ", " +
                                 std::to_string(PerBatch) + " held at once",
                             released, "each bitmap deleted by its SupImage");
                failed = true;
            }
        }
        // After a failure the batch may still hold live bitmaps, so a count of GDI objects would
        // only repeat the fault already named.
        if (failed)
            return;
        if (batch == 0)
            gdiBefore = countGdiObjects(context, "after the first batch");  // after the platform's own first use
    }
    const std::optional<GdiObjectCount> gdiAfter = countGdiObjects(context, "after the last batch");
    if (!gdiBefore || !gdiAfter) {
        context.note(std::string(NoGdiObjectCount) + ": each bitmap was judged gone after its own SupImage");
        return;
    }
    // The first batch lies before the first count and is left out: 10 batches make 1,000 bitmaps,
    // but the difference covers 9 x 100 = 900 cycles.
    const std::string cycles = std::to_string((Batches - 1) * PerBatch) + " cycles";
    context.note("over " + cycles + ": GDI objects counted by " + gdiAfter->since(*gdiBefore));
    // An object left behind on every cycle grows with the number of cycles, to 900 after ten
    // batches, while what the platform keeps for itself does not. The slack allows for the latter.
    const long long held = gdiAfter->heldBeyond(*gdiBefore);
    if (held > GdiObjectSlack)
        context.fail(
            cycles + " of ImagCompo or DonneCompo and SupImage, " + std::to_string(PerBatch) + " held at once",
            "the process holds " + std::to_string(held) + " more GDI objects afterwards (" +
                gdiAfter->since(*gdiBefore) + ")",
            "at most " + std::to_string(GdiObjectSlack) + " more, for the platform's own: no bitmap left behind");
}

// The 1,000 cycles of the summary are 10 batches of 100, the figure at level 5. At level 1 the
// batches are held at 2 by the lower bound, as one batch would leave nothing to compare.
constexpr Rule CyclesRule = {
    .id = "bitmap.cycles",
    .level = MUST,
    .contract = "Ferolinde.h: a handle that the host returns once through SupImage",
    .summary = "1,000 hand-out and release cycles leave no bitmap behind",
    .run = checkBitmapCycles,
    .scales = true,
    .levels =
        "batches of 100 bitmaps: 2 at level 1 (the first one is the platform's own use), 10 at level "
        "5, 80 at level 10",
    .does =
        "Hands out 100 bitmaps with ImagCompo and DonneCompo, gives them all back through SupImage, "
        "batch after batch, and counts the GDI objects from the first batch's end to the last's.",
    .failure =
        "FAILED naming the bitmap that was not made or not deleted, or how many GDI objects the "
        "cycles left.",
    .fixes =
        "A device context or selected object left behind when a bitmap is made: release every helper "
        "object.",
    .ownProcess = true,
};

namespace {

// One RT_BITMAP resource of the module: its name as messages show it and
// its bytes, a device-independent bitmap as the resource compiler stores it.
struct BitmapResource {
    std::string name;
    // Points into the loaded module's own resource data. Nothing is copied and nothing is to be
    // freed, but the pointer is good only while the module stays loaded.
    const uint8_t* bytes = nullptr;
    DWORD size = 0;
};

// Called by Windows once for each language of a resource name. The last parameter is the address
// of the caller's vector, passed through both enumerations as a LONG_PTR.
BOOL CALLBACK addLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR found)
{
    const HRSRC resource = FindResourceExW(module, type, name, language);
    const HGLOBAL loaded = resource == nullptr ? nullptr : LoadResource(module, resource);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    // An entry that cannot be loaded is left out. TRUE is returned all the same, because FALSE
    // would end the enumeration and hide the languages after it.
    if (bytes == nullptr)
        return TRUE;
    BitmapResource each;
    // A resource name is either a string or a 16-bit number carried in the pointer, and a number
    // must not be read as text. Number 101 in language 1033 becomes "#101 (language 1033)".
    each.name = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : utf8(name);
    each.name += " (language " + std::to_string(language) + ")";
    each.bytes = static_cast<const uint8_t*>(bytes);
    each.size = SizeofResource(module, resource);
    reinterpret_cast<std::vector<BitmapResource>*>(found)->push_back(each);
    return TRUE;
}

// The middle step of the search: EnumResourceNamesW gives the names, and each name is searched for
// its languages. One picture stored in two languages therefore makes two entries.
BOOL CALLBACK addName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found)
{
    EnumResourceLanguagesW(module, type, name, addLanguage, found);
    return TRUE;
}

std::vector<BitmapResource> bitmapResources(HMODULE module)
{
    std::vector<BitmapResource> found;
    // The result is not needed: a module without bitmap resources leaves the vector empty, and the
    // caller deals with that. The callbacks run before the call returns, so handing them the
    // address of a local is sound.
    EnumResourceNamesW(module, RT_BITMAP, addName, reinterpret_cast<LONG_PTR>(&found));
    return found;
}

// "" when the resource is a device-independent bitmap as the contract's
// are stored (an information header of 40 bytes, no file header, one plane,
// no compression, its palette and rows inside the resource); else what is
// not. `info` is the header when it is readable.
std::string dibProblem(const BitmapResource& resource, BITMAPINFOHEADER& info)
{
    // The header check below would refuse such a resource as well, since "BM" read as part of
    // biSize cannot give 40, but its message would show a meaningless number instead of the real
    // cause.
    if (resource.size >= 2 && resource.bytes[0] == 'B' && resource.bytes[1] == 'M')
        return "it starts with a bitmap file header (\"BM\"), which a resource does not hold";
    // Must come before the copy, which reads 40 bytes whatever the resource holds.
    if (resource.size < sizeof info)
        return "it holds " + std::to_string(resource.size) + " bytes, less than a BITMAPINFOHEADER";
    std::memcpy(&info, resource.bytes, sizeof info);
    if (info.biSize != sizeof info)
        return "its header size is " + std::to_string(info.biSize) + ", not 40 (BITMAPINFOHEADER)";
    if (info.biPlanes != 1)
        return "it has " + std::to_string(info.biPlanes) + " planes, not 1";
    const WORD bits = info.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "its bit count is " + std::to_string(bits);
    // Besides compressed rows this refuses BI_BITFIELDS, whose colour masks would stand between
    // header and rows. The sum of sizes below counts on nothing but the palette being there.
    if (info.biCompression != BI_RGB)
        return "its compression is " + std::to_string(info.biCompression) + ", not BI_RGB (0)";
    // A negative height is let through, since it is a valid way to store rows top-down. The caller
    // reports it separately.
    if (info.biWidth <= 0 || info.biHeight == 0)
        return "its size is " + std::to_string(info.biWidth) + " x " + std::to_string(info.biHeight);
    // The largest palette the depth can index: 2 colours for 1 bit, 16 for 4, 256 for 8. Above 8
    // bits the pixels hold their colours themselves and no palette is needed.
    const uint64_t most = bits <= 8 ? uint64_t{1} << bits : 0;
    // Deeper bitmaps may still carry a palette as a hint; up to 256 entries are accepted and
    // counted below.
    if (info.biClrUsed > (bits <= 8 ? most : 256u))
        return "it names " + std::to_string(info.biClrUsed) + " palette colours for " + std::to_string(bits) +
               " bits per pixel";
    // A biClrUsed of 0 means the full palette, not an empty one: 16 entries at 4 bits, 256 at 8.
    // Above 8 bits it does mean none.
    const uint64_t colours = info.biClrUsed != 0 ? info.biClrUsed : most;
    // Each row is padded to a multiple of 4 bytes. A width of 17 at 24 bits is 408 bits, (408 +
    // 31) / 32 = 13 units of 32 bits, so 52 bytes, though the pixels need only 51.
    const uint64_t stride = ((uint64_t(info.biWidth) * bits + 31) / 32) * 4;
    // The height is widened before its sign is changed, as the lowest 32-bit value has no positive
    // counterpart. In 64 bits even the largest width, depth and height give a product just below
    // 2^64, so a wild header cannot wrap round to a small size.
    const uint64_t rows = stride * uint64_t(info.biHeight < 0 ? -int64_t{info.biHeight} : info.biHeight);
    // For BI_RGB the field may be left at 0, so only a value that is given has to agree with the
    // rows.
    if (info.biSizeImage != 0 && info.biSizeImage != rows)
        return "its image size is " + std::to_string(info.biSizeImage) + ", its rows take " + std::to_string(rows);
    // A 16 x 16 bitmap at 4 bits needs 40 + 16 x 4 + 8 x 16 = 232 bytes. A resource may be larger,
    // since bytes after the last row do no harm to the picture.
    const uint64_t needed = sizeof info + colours * sizeof(RGBQUAD) + rows;
    if (resource.size < needed)
        return "it holds " + std::to_string(resource.size) + " bytes, its header, palette and rows take " +
               std::to_string(needed);
    return "";
}

// The resource's pixels as a device-dependent bitmap of the screen's format
// holds them, what LoadImage with flags 0 makes of it.
bool resourcePixels(const BitmapResource& resource, const BITMAPINFOHEADER& info, Pixels& pixels)
{
    // Call this only when dibProblem returned "": the palette and rows are reached by arithmetic
    // alone, with no check that they lie inside the resource. The count of colours follows the
    // same rule as there, so change both together.
    const uint64_t colours = info.biClrUsed != 0 ? info.biClrUsed : info.biBitCount <= 8 ? 1u << info.biBitCount : 0;
    const uint8_t* bits = resource.bytes + sizeof info + colours * sizeof(RGBQUAD);
    const HDC screen = GetDC(nullptr);
    // The DC must be the screen's: it decides the format of the new bitmap, and a fresh memory DC
    // would give a monochrome one. The resource's bytes serve as the BITMAPINFO because the
    // palette follows the header directly.
    const HBITMAP bitmap = CreateDIBitmap(screen, &info, CBM_INIT, bits,
                                          reinterpret_cast<const BITMAPINFO*>(resource.bytes), DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    const bool read = bitmap != nullptr && readBitmapPixels(bitmap, pixels);
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    return read;
}

std::string sizeText(long width, long height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

// Works backwards from the handle: it reads the bitmap's pixels, converts each bitmap resource the
// same way and looks for the same picture. Only then is the resource's header judged, and last the
// three sizes: resource, geometry and handle.
static void checkBitmapResource(RuleContext& context)
{
    if (!context.require({"ImagCompo", "PointCompo", "SupImage"}))
        return;
    const TFerolindeExports& e = context.plugin();
    FencedBuffer geometry(sizeof(TCompo), 0);
    context.call(pointCompoCall(), [&] { e.PointCompo(geometry.as<TCompo>()); });
    const TCompo& symbol = *geometry.as<TCompo>();

    std::deque<HostRegion> one = handleVariables(1);
    std::string call;
    const CallOutcome made = handOut(context, false, one.front(), call);
    const HBITMAP bitmap = valueOf(one.front());
    Pixels handed;
    // The pixels are read before SupImage below deletes the bitmap. From here on only this copy is
    // used.
    const bool handedOut = !made.raised() && readBitmapPixels(bitmap, handed);
    context.call(supImageCall(), [&] { e.SupImage(one.front().as<HBITMAP>()); });
    const std::vector<BitmapResource> resources = bitmapResources(context.module());
    if (!handedOut) {
        // A resource that cannot be loaded is the likely cause: name it.
        BITMAPINFOHEADER info{};
        // Only a sole resource can be blamed. With several there is no telling which one the
        // plug-in tried to load, so the message leaves them out.
        const std::string problem = resources.size() == 1 ? dibProblem(resources.front(), info) : "";
        context.fail(
            call,
            (made.raised() ? made.describe() : "no bitmap whose pixels can be read") +
                (problem.empty() ? "" : "; the module's bitmap resource " + resources.front().name + ": " + problem),
            "a bitmap, loaded from a bitmap resource of the module");
        return;
    }

    // The resource the handle was loaded from: the one with its pixels, else
    // the module's only bitmap resource.
    const BitmapResource* loaded = nullptr;
    std::string seen;
    // Runs through to the end even after a match, so that seen lists every name for the message
    // below. With several equal pictures the last one is taken.
    for (const BitmapResource& resource : resources) {
        BITMAPINFOHEADER info{};
        Pixels pixels;
        // The order matters: a resource with a broken header is never converted, since its rows
        // may reach past its end.
        const bool readable = dibProblem(resource, info).empty() ? resourcePixels(resource, info, pixels) : false;
        seen += (seen.empty() ? "" : ", ") + resource.name;
        // Width and height are compared as well as the colours, because 16 x 16 and 8 x 32 pixels
        // make lists of equal length.
        if (readable && pixels.width == handed.width && pixels.height == handed.height && pixels.rgb == handed.rgb)
            loaded = &resource;
    }
    // Noted before the fallback fills in loaded, so that the note can say which of the two ways
    // found the resource.
    const bool byPixels = loaded != nullptr;
    if (loaded == nullptr && resources.size() == 1)
        loaded = &resources.front();
    const std::string handle = "the " + sizeText(handed.width, handed.height) + " bitmap " + call + " gave";
    if (resources.empty())
        return context.fail(call, "the module has no RT_BITMAP resource behind " + handle,
                            "the symbol as a bitmap resource of the module, loaded as it is stored");
    // With several resources and no match, any choice would be a guess, and a fault found in the
    // wrong one would mislead. The rule is skipped instead of failed.
    if (loaded == nullptr)
        return context.skip("none of the module's bitmap resources (" + seen + ") holds the pixels of " + handle +
                            " as this host converts them: the one loaded cannot be told");
    context.note("the bitmap comes from the resource " + loaded->name +
                 (byPixels ? ", whose pixels it holds" : ", the module's only bitmap resource"));

    BITMAPINFOHEADER info{};
    const std::string problem = dibProblem(*loaded, info);
    const std::string resource =
        "the bitmap resource " + loaded->name + ", " + std::to_string(loaded->size) + " bytes, behind " + handle;
    // Can only happen for a resource taken because it was the only one: one found by its pixels
    // has already passed dibProblem.
    if (!problem.empty())
        return context.fail(resource, problem,
                            "a device-independent bitmap without file header: a 40-byte BITMAPINFOHEADER, 1 plane, "
                            "1, 4, 8, 16, 24 or 32 bits per pixel, BI_RGB, its palette and rows inside the resource");
    // Does not end the rule: a top-down bitmap is also measured below, so a wrong size is reported
    // in the same run.
    if (info.biHeight < 0)
        context.fail(resource, "its height is " + std::to_string(info.biHeight) + ": rows stored top-down",
                     "a positive height, rows stored bottom-up");
    // The change of sign cannot overflow, although long has 32 bits on Windows. The lowest height
    // would need at least 4 x 2^31 bytes of rows, more than a resource's 32-bit size can state,
    // and dibProblem has refused that.
    const long height = info.biHeight < 0 ? -long{info.biHeight} : long{info.biHeight};
    // A 32 x 32 resource shrunk to a 16 x 16 handle fails here, on the resource's own size. The
    // second branch is for a resource of the right size that was stretched on loading.
    if (info.biWidth != symbol.symbolWidth || height != symbol.symbolHeight)
        context.fail(resource, "it is " + sizeText(info.biWidth, height),
                     sizeText(symbol.symbolWidth, symbol.symbolHeight) + ", the symbol's size as PointCompo writes it");
    else if (handed.width != info.biWidth || handed.height != height)
        context.fail(resource, "it is " + sizeText(info.biWidth, height) + ", " + handle,
                     "the handle of the resource's own size, loaded as stored");
}

constexpr Rule ResourceRule = {
    .id = "bitmap.resource",
    .level = MUST,
    .contract = "Ferolinde.h: Writes a new 16 x 16 symbol bitmap handle to *bitmap (null if it cannot be loaded)",
    .summary =
        "the RT_BITMAP resource behind the handle is a plain DIB (40-byte header, 1 plane, BI_RGB), stored bottom-up, "
        "of the size PointCompo writes and the handle has",
    .run = checkBitmapResource,
    .does =
        "Hands out a bitmap with ImagCompo, finds the module's RT_BITMAP resource with its pixels (or the only "
        "one) through EnumResourceNamesW and LoadResource, and reads its header, palette and rows against "
        "PointCompo's geometry and the handle's size.",
    .failure =
        "FAILED naming the resource and its size in bytes, and what is wrong: a file header, another header, "
        "plane count, bit count or compression, a palette or rows past its end, a negative (top-down) height, a "
        "size other than the geometry's or the handle's; or that no resource holds the handle's picture.",
    .fixes =
        "A .bmp file's header kept in the resource, a top-down or compressed bitmap, a picture drawn at another "
        "size and stretched when loaded: store the symbol as a bottom-up BI_RGB DIB of the symbol's own size and "
        "load it with width and height 0.",
};

// Takes a picture of eight bitmaps when they are made, then calls the other exports over and over
// and compares. A plug-in that recycles old handles is caught when a held bitmap vanishes or
// changes, and the message names the call just before.
static void checkHeldHandles(RuleContext& context)
{
    if (!context.require({"ImagCompo", "DonneCompo", "SupImage"}))
        return;
    // Only exercises whose exports the module has are kept, so the rounds below can run them all
    // without asking again.
    std::vector<ExportExercise> exercises;
    for (ExportExercise& exercise : everyExportExercise())
        if (context.has(exercise.exports))
            exercises.push_back(std::move(exercise));
    // Every call once, before the first count: the platform's own first use.
    for (const ExportExercise& exercise : exercises)
        exercise.make(context);
    const std::optional<GdiObjectCount> before = countGdiObjects(context, "before the bitmaps are handed out");

    constexpr int Held = 8;
    std::deque<HostRegion> variables = handleVariables(Held);
    std::string calls[Held];
    BitmapFacts facts[Held];
    Pixels pixels[Held];
    for (int i = 0; i < Held; ++i) {
        const CallOutcome made = handOut(context, i % 2 == 1, variables[i], calls[i]);
        facts[i] = bitmapFacts(valueOf(variables[i]));
        // Facts and pixels read here are what every later comparison goes by, so a bitmap that
        // cannot be read at the start ends the rule.
        if (made.raised() || facts[i].objectType != OBJ_BITMAP || !readBitmapPixels(valueOf(variables[i]), pixels[i]))
            return context.fail(calls[i], made.raised() ? made.describe() : "no bitmap whose pixels can be read",
                                "a bitmap for the host to hold");
    }

    // Thousands of calls of every export while the host holds them.
    const int rounds = context.scaled(80);
    int callsMade = 0;
    // Whether each is still there after every call, its size and pixels
    // after every round.
    for (int round = 1; round <= rounds; ++round) {
        // Taken by reference on purpose: the end of a round is recognised by the element's
        // address, which a copy would never share.
        for (const ExportExercise& exercise : exercises) {
            exercise.make(context);
            ++callsMade;
            for (int i = 0; i < Held; ++i) {
                const bool last = &exercise == &exercises.back();
                const HBITMAP bitmap = valueOf(variables[i]);
                const BitmapFacts now = bitmapFacts(bitmap);
                Pixels nowPixels;
                std::string problem;
                // A vanished handle is looked for after each call, so the culprit is named
                // exactly. Size and pixels are compared only after the round's last call, so a
                // change there may come from any call of that round. The order also keeps the
                // pixel reading to live bitmaps of unchanged size.
                if (now.objectType != OBJ_BITMAP)
                    problem = "the handle " + hex(reinterpret_cast<uintptr_t>(bitmap)) + " names no bitmap any more";
                else if (last && (now.width != facts[i].width || now.height != facts[i].height))
                    problem = "it is " + sizeText(now.width, now.height) + " now";
                else if (last && (!readBitmapPixels(bitmap, nowPixels) || nowPixels.rgb != pixels[i].rgb))
                    problem = "its pixels changed";
                if (!problem.empty())
                    return context.fail(calls[i] + ", held by the host through " + std::to_string(callsMade) +
                                            " calls of every export, the last " + exercise.call,
                                        problem,
                                        "the bitmap, its size and pixels kept until the host gives it back through "
                                        "SupImage: the plug-in keeps no record of the handles it handed out");
            }
        }
    }
    context.note(std::to_string(Held) + " bitmaps held through " + std::to_string(callsMade) + " calls");

    // Every bitmap is released even if an earlier one failed, so each gets its own finding before
    // the objects are counted.
    for (int i = 0; i < Held; ++i) {
        const std::string released = release(context, variables[i]);
        if (!released.empty())
            context.fail(calls[i] + ", held through " + std::to_string(callsMade) + " calls, then " + supImageCall(),
                         released, "the bitmap deleted once, by its own SupImage");
    }
    const std::optional<GdiObjectCount> after = countGdiObjects(context, "after the bitmaps are given back");
    if (!before || !after) {
        context.note(std::string(NoGdiObjectCount) + ": each bitmap was judged gone after its own SupImage");
        return;
    }
    // The first count was taken before the eight were handed out, so with all of them released the
    // difference should be no more than the platform's own.
    const long long held = after->heldBeyond(*before);
    if (held > GdiObjectSlack)
        context.fail(std::to_string(Held) + " bitmaps held through " + std::to_string(callsMade) +
                         " calls of every export, then each given back through SupImage",
                     "the process holds " + std::to_string(held) + " more GDI objects (" + after->since(*before) + ")",
                     "the count back to its level, at most " + std::to_string(GdiObjectSlack) + " more");
}

constexpr Rule HeldHandlesRule = {
    .id = "bitmap.held-handles",
    .level = MUST,
    .contract = "Ferolinde.h: ImagCompo and DonneCompo create a handle that the host returns once through SupImage",
    .summary =
        "8 bitmaps held through about 2,600 calls of every export keep their size and pixels, then each goes back "
        "once through SupImage and the GDI count returns to its level",
    .run = checkHeldHandles,
    .scales = true,
    .levels = "rounds of every export's call while the bitmaps are held: 8 at level 1, 80 at level 5, 640 at level 10",
    .does =
        "Calls every export once, counts the GDI objects, hands out 8 bitmaps (ImagCompo and DonneCompo in "
        "turn), then calls every export with sound and failing arguments round after round, reading each held "
        "bitmap's size and pixels after each round; then gives each back through SupImage and counts again.",
    .failure =
        "FAILED naming the bitmap, how many calls it was held through and what changed (deleted, another size, "
        "other pixels), or a bitmap SupImage did not delete, or the GDI objects left.",
    .fixes =
        "Handles kept in a ring or cache of the plug-in and deleted or reused later, SupImage deleting another "
        "handle than the host's: create a new bitmap each call and delete only the one SupImage is given.",
    .ownProcess = true,
};

namespace {

// Only the rules listed here belong to the family; one that is merely defined above is not reached
// through it.
const Rule Rows[] = {
    NewEachCallRule, DeviceDependentRule, ReleaseRule, ReleaseNullRule, ResourceRule, HeldHandlesRule, CyclesRule,
};

}  // namespace

// Holds pointers to the first row and past the last, so Rows must stay an array that lives as long
// as the program.
const RuleFamily BitmapRules = {std::begin(Rows), std::end(Rows)};
