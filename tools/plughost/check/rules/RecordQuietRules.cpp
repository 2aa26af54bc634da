// The records family, after a call: the host memory a call was given stays
// as the call left it once it returned.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "LoadTraces.h"
#include "RuleFamily.h"
#include "WriteModel.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/WatchedMemory.h"

namespace {

// A piece of the host memory a call was given.
struct GivenMemory {
    // Opens the failure message, so it is written as the subject of a sentence, article included.
    const char* name;
    // Points at the host's live memory and does not own it. The memory has to outlive the wait,
    // because judge() reads it again through this pointer.
    const void* bytes;
    size_t count;
    size_t elementBytes = 0;  // a host array from its header: the size of its elements
};

// Waits until every thread of this process not in `before` has ended, at
// most the timeout: the component's threads that a late write may come from.
void awaitThreadsSince(const std::vector<DWORD>& before, DWORD timeoutMilliseconds)
{
    std::vector<HANDLE> started;
    // New threads are found by comparing the ids now with those taken earlier, so a thread that
    // existed before the calls is not waited for.
    for (const DWORD id : processThreads()) {
        // WaitForMultipleObjects fails outright when given more than MAXIMUM_WAIT_OBJECTS handles,
        // so the list stops at that number.
        if (std::find(before.begin(), before.end(), id) != before.end() || started.size() == MAXIMUM_WAIT_OBJECTS)
            continue;
        // A thread may end between the listing and this call. OpenThread then gives null, and
        // there is nothing left to wait for.
        if (const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id))
            started.push_back(thread);
    }
    // A wait on zero handles is an error, hence the test. TRUE waits for the threads together, so
    // the timeout bounds the whole wait and not each thread.
    if (!started.empty())
        WaitForMultipleObjects(static_cast<DWORD>(started.size()), started.data(), TRUE, timeoutMilliseconds);
    // The handles are closed even if the wait timed out; closing one does not stop its thread.
    for (const HANDLE thread : started)
        CloseHandle(thread);
}

// Export calls whose host memory, as each call left it, must stay so once
// it returned.
class QuietCalls {
public:
    // Keeps a reference, so the context must live as long as this object.
    explicit QuietCalls(RuleContext& context) : check_(context) {}

    // Runs the call and then copies each piece of memory as the call left it. What the call wrote
    // before returning is thus part of the copy and is not held against it.
    template <typename Call>
    void call(const std::string& description, std::initializer_list<GivenMemory> memory, const Call& body)
    {
        const CallOutcome outcome = check_.call(description, body);
        // A call that raised has no state at return to compare with, so its memory is not watched.
        if (outcome.raised()) {
            check_.fail(description, outcome.describe(), "it returns");
            return;
        }
        for (const GivenMemory& piece : memory) {
            const auto* first = static_cast<const uint8_t*>(piece.bytes);
            watched_.push_back({description, piece, std::vector<uint8_t>(first, first + piece.count)});
        }
    }

    // One failure for each call whose memory changed since it returned.
    void judge()
    {
        // The pieces of one call were added one after another, so remembering the last blamed text
        // is enough to skip the rest of them. Calls are told apart by that text, and two calls in
        // a row need different ones.
        std::string blamed;
        for (const Watched& each : watched_) {
            if (each.call == blamed)
                continue;
            const auto* now = static_cast<const uint8_t*>(each.memory.bytes);
            size_t first = 0, changed = 0;
            // Runs from the end to the start so that `first` finishes as the lowest changed index.
            // The form of the condition also copes with a count of 0, where the body is not
            // entered.
            for (size_t i = each.memory.count; i-- > 0;) {
                if (now[i] != each.atReturn[i]) {
                    first = i;
                    ++changed;
                }
            }
            if (changed == 0)
                continue;
            blamed = each.call;
            // The bytes from the first changed one to the last within 8 of it.
            size_t shown = 1;
            // With bytes 10, 12 and 30 changed, `first` is 10 and `shown` becomes 3, so the
            // message prints bytes 10 to 12 and counts 3 changed in all. Byte 30 lies outside the
            // window and appears in the count alone.
            for (size_t i = first + 1; i < std::min(first + 8, each.memory.count); ++i)
                if (now[i] != each.atReturn[i])
                    shown = i - first + 1;
            // An array is watched from its header, while placeInArray counts from element 0. The
            // header's size is taken off in signed arithmetic, so that a change inside the header
            // gives a negative offset instead of wrapping round.
            const std::string place = each.memory.elementBytes == 0
                                          ? "byte " + std::to_string(first)
                                          : placeInArray(static_cast<long>(first) - static_cast<long>(ArrayHeaderBytes),
                                                         each.memory.elementBytes);
            const std::string bytes = shown == 1 ? place + " holds " + bytesText(now + first, 1) + ", it held "
                                                 : place + " and the " + std::to_string(shown - 1) + " after it hold " +
                                                       bytesText(now + first, shown) + ", they held ";
            // The export's name is the call text up to its first parenthesis. A text without one
            // is used whole.
            check_.fail(each.call,
                        each.memory.name + std::string(" changed after ") + each.call.substr(0, each.call.find('(')) +
                            " returned, while no call was given it: " + bytes +
                            bytesText(each.atReturn.data() + first, shown) + " when the call returned (" +
                            std::to_string(changed) + (changed == 1 ? " byte" : " bytes") + " changed in all)",
                        "nothing changes once the call has returned: the component writes host memory during the "
                        "call and keeps no pointer to it");
        }
    }

private:
    // Pairs the copy made at return with the pointer to the live memory, which judge() compares
    // byte by byte.
    struct Watched {
        std::string call;
        GivenMemory memory;
        std::vector<uint8_t> atReturn;
    };
    RuleContext& check_;
    std::vector<Watched> watched_;
};

// Takes the whole array, header included, and passes the element size on so that a change can be
// named by element.
template <typename Element> GivenMemory arrayMemory(const char* name, const HostArray<Element>& array)
{
    return {name, array.bytes(), array.byteCount(), sizeof(Element)};
}

// Leaves elementBytes at 0, which makes judge() name a change by its plain byte number.
GivenMemory bufferMemory(const char* name, const FencedBuffer& buffer)
{
    return {name, buffer.data(), buffer.size()};
}

}  // namespace

static void checkQuietBetweenCalls(RuleContext& context)
{
    if (!context.require({"MakeCompo", "InitParCompo", "PointCompo", "InitFlag", "DonneCompo", "ImagCompo", "SupImage",
                          "GetCompo", "PrintCompo", "Identity"}))
        return;
    const TFerolindeExports& e = context.plugin();
    // Taken before the first call, so that a thread started by any of the calls below counts as
    // new.
    const std::vector<DWORD> threadsBefore = processThreads();
    QuietCalls calls(context);

    // Every piece of host memory lives until the wait is over: a late write
    // must land in memory the host still owns.
    // Records filled with a poison pattern, so a late write of any value shows.
    PoisonedArray<TCompo> made(1, 0);
    calls.call(makeCompoCall({.components = "array of 1 TCompo"}), {arrayMemory("the component array", made)},
               [&] { e.MakeCompo(0, 0, &made.variable, 0, 0, 0, EnglishLanguage); });

    // No memory is given to two of the watched calls. If InitParCompo were handed the array from
    // MakeCompo, its proper writes would look like late writes of the earlier call.
    PoisonedArray<TCompo> components(1, 0);
    PoisonedArray<TParCompo> parameters(1, 0);
    HostArray<double> values(2, 0x5A, 1);
    // The counter and the parameter index sit in buffers of their own instead of plain locals, so
    // they can be watched like the records.
    FencedBuffer counter(2), parameterIndex(2, 0);
    *counter.as<uint16_t>() = 7;
    calls.call(initParCompoCall({.arrays = "arrays of 1", .counter = 7, .values = "Double array of 2"}),
               {arrayMemory("the component array", components), arrayMemory("the parameter array", parameters),
                arrayMemory("the Double array", values), bufferMemory("the counter", counter),
                bufferMemory("the parameter index", parameterIndex)},
               [&] {
                   e.InitParCompo(0, 0, parameterIndex.as<uint16_t>(), &components.variable, &parameters.variable, 0,
                                  counter.as<uint16_t>(), 0, 0, values.variable);
               });

    FencedBuffer pointed(sizeof(TCompo)), flagged(sizeof(TCompo));
    poisonBytes(pointed.data(), pointed.size(), 0);
    poisonBytes(flagged.data(), flagged.size(), 0);
    calls.call(pointCompoCall("record"), {bufferMemory("the record", pointed)},
               [&] { e.PointCompo(pointed.as<TCompo>()); });
    calls.call(initFlagCall("record"), {bufferMemory("the record", flagged)},
               [&] { e.InitFlag(flagged.as<TCompo>()); });

    // Both bitmap variables start at 0 and are kept to the end of the function, where the bitmaps
    // are handed back.
    FencedBuffer donneHandle(sizeof(HBITMAP), 0), donneRecord(sizeof(TCompo)), imagHandle(sizeof(HBITMAP), 0);
    poisonBytes(donneRecord.data(), donneRecord.size(), 0);
    calls.call(donneCompoCall(),
               {bufferMemory("the bitmap variable", donneHandle), bufferMemory("the record", donneRecord)},
               [&] { e.DonneCompo(donneHandle.as<HBITMAP>(), donneRecord.as<TCompo>(), 1); });
    calls.call(imagCompoCall(), {bufferMemory("the bitmap variable", imagHandle)},
               [&] { e.ImagCompo(0, imagHandle.as<HBITMAP>(), 0); });

    constexpr int32_t TextUnits = 64;
    // The buffers are sized in bytes while the calls are told the size in characters, hence the
    // factor of sizeof(wchar_t).
    FencedBuffer title(TextUnits * sizeof(wchar_t)), line(TextUnits * sizeof(wchar_t));
    calls.call(getCompoCall({.buffer = TextUnits, .size = TextUnits}), {bufferMemory("the text buffer", title)},
               [&] { e.GetCompo(title.as<wchar_t>(), TextUnits, EnglishLanguage, 0); });
    FencedBuffer firstValue(8), secondValue(8), endOfLines(1, 0);
    calls.call(printCompoCall({.buffer = 64, .size = 64}),
               {bufferMemory("the text buffer", line), bufferMemory("the first value", firstValue),
                bufferMemory("the second value", secondValue), bufferMemory("the end marker", endOfLines)},
               [&] {
                   e.PrintCompo(0, line.as<wchar_t>(), TextUnits, 0, EnglishLanguage, 0, firstValue.as<int64_t>(),
                                secondValue.as<double>(), endOfLines.as<TBoolean>());
               });
    // Each buffer is one byte larger than the 255 passed with it, and the full 256 bytes are
    // watched.
    FencedBuffer identity[IdentityStringCount] = {FencedBuffer(256), FencedBuffer(256), FencedBuffer(256),
                                                  FencedBuffer(256), FencedBuffer(256)};
    calls.call(identityCall(),
               {bufferMemory("the description buffer", identity[0]), bufferMemory("the author buffer", identity[1]),
                bufferMemory("the version buffer", identity[2]), bufferMemory("the web site buffer", identity[3]),
                bufferMemory("the file name buffer", identity[4])},
               [&] {
                   e.Identity(identity[0].data(), 255, identity[1].data(), 255, identity[2].data(), 255,
                              identity[3].data(), 255, identity[4].data(), 255);
               });

    // One wait for all the calls, not one each; longer only while a thread
    // started during the calls still runs.
    constexpr DWORD QuietMilliseconds = 150, ThreadMilliseconds = 2000;
    // Announces the longest time the wait may take, 150 + 2000 ms, before it begins; returned()
    // below ends it. The text repeats both limits by hand.
    context.channel().holding(
        "no call: 150 ms, and until the threads started during the calls have ended (at most 2 s)",
        QuietMilliseconds + ThreadMilliseconds);
    // Runs in full even when no new thread exists, which gives threads that were there before the
    // calls time to write too.
    Sleep(QuietMilliseconds);
    awaitThreadsSince(threadsBefore, ThreadMilliseconds);
    context.channel().returned();
    // Has to come before the bitmaps are handed back, because SupImage is given the same two
    // variables and may change them.
    calls.judge();

    for (FencedBuffer* handle : {&donneHandle, &imagHandle})
        context.call(supImageCall("the bitmap handed out"), [&] { e.SupImage(handle->as<HBITMAP>()); });
}

// The wait of 150 ms is also written out in the summary and the description, so those texts change
// together with QuietMilliseconds.
constexpr Rule QuietBetweenCallsRule = {
    .id = "records.quiet-between-calls",
    .level = MUST,
    .contract = "Ferolinde.h: the plug-in writes into it during the call and keeps no pointer to it",
    .summary = "no byte of the host memory a call was given changes after the call returned (one quiet wait of 150 ms)",
    .run = checkQuietBetweenCalls,
    .does =
        "Makes each writing call, then watches the host memory it was given for 150 ms and waits for "
        "threads the call started.",
    .failure = "FAILED naming the call and the byte that changed after it returned.",
    .fixes =
        "A pointer to host memory kept for later, or work left to another thread: finish every write "
        "before returning.",
};

namespace {

// The family below spans this array from end to end, so its order is the order of the rules in the
// family.
const Rule Rows[] = {
    QuietBetweenCallsRule,
};

}  // namespace

const RuleFamily RecordQuietRules = {std::begin(Rows), std::end(Rows)};
