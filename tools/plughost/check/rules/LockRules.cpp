// The lock family. The component's lock is a recursive critical section, so
// whether it is held can only be seen from another thread. A writer thread
// is stopped inside a locked record write, at its first touch of the host's
// record (an access trap); while it stands there, other threads call the
// exports and are watched with events and bounded waits, never sleeps. Only
// absence can be shown by a bounded wait: that a call does not return while
// the writer stands.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AccessTraps.h"
#include "RuleContext.h"
#include "HostBuffers.h"
#include "LockProbe.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/CallThreads.h"
#include "kit/Errors.h"
#include "kit/Exercises.h"
#include "kit/WatchedMemory.h"

namespace {

// Long past any call that does not wait for the lock.
constexpr DWORD StillWaitingMilliseconds = 500;
// Long past any call that has nothing to wait for.
constexpr DWORD ReturnMilliseconds = 5000;

// The writer: thread A, stopped inside MakeCompo or InitParCompo at its
// first touch of its component record, holding the lock (if the component
// takes it there). Everything the other threads use lives here too, so that
// it outlives them.
class LockedWrite {
public:
    // Only stores its arguments; no thread exists until stopWriter. The export table is kept by
    // reference, so it must outlive this object.
    LockedWrite(const TFerolindeExports& e, bool initParCompo) : e_(e), initParCompo_(initParCompo) {}
    // The traps are lifted before the thread objects go, because a thread stopped at a trapped
    // page cannot end by itself, and the others may in turn wait for the lock the writer holds.
    // Left to the member order alone, others_ and writer_ would be destroyed while the traps still
    // stood.
    ~LockedWrite()
    {
        traps.releaseAll();
        others_.reset();
        writer_.reset();
    }

    // The writer's call, as the failure messages name it.
    std::string writerCall() const { return initParCompo_ ? initParCompoCall() : makeCompoCall(); }
    // Starts the writer; true when it stands at its record, else false with
    // the failure recorded.
    bool stopWriter(RuleContext& context)
    {
        // writerStops does the work and answers with a text; an empty text means the writer
        // stands. On failure the caller must not go on to startOthers, as no thread is then known
        // to hold the lock.
        const std::string stopped = writerStops();
        if (!stopped.empty())
            context.fail(writerCall() + " on another thread, its component record trapped", stopped,
                         "it writes its component record while it holds the lock");
        return stopped.empty();
    }
    // Starts the other threads' calls while the writer stands.
    CallsOnThreads& startOthers(std::vector<CallsOnThreads::Entry> calls)
    {
        // The threads' object is owned here, so the returned reference is valid until this
        // LockedWrite is destroyed or startOthers is called again, which replaces it.
        others_ = std::make_unique<CallsOnThreads>(std::move(calls));
        return *others_;
    }
    // Lets the writer go on; a failure when it then did not return as it should.
    void releaseWriter(RuleContext& context)
    {
        std::string problem;
        // Needs an earlier stopWriter, which creates writer_. The outcome is read only when
        // release says the call came back; before that there is no result to read.
        if (!writer_->release(ReturnMilliseconds))
            problem = "the writer did not return within 5 s once let go on";
        else if (writer_->outcome().raised())
            problem = "the writer raised: " + writer_->outcome().describe();
        if (!problem.empty())
            context.fail(writerCall(), problem, "it returns once let go on");
    }

private:
    // "" when the writer stands at its record, else what it did.
    std::string writerStops()
    {
        // The trap has to be set before the writer's thread exists, otherwise the call could write
        // the record and return without being stopped.
        if (!traps.add("the writer's component record", components_.variable, sizeof(TCompo)))
            return "the record's page could not be protected";
        // The call captures this and uses the members as host memory, which is why the destructor
        // drops writer_ while those members still exist.
        writer_ = std::make_unique<TrappedCall>(traps, [this] {
            if (initParCompo_)
                e_.InitParCompo(0, 0, &parameterIndex_, &components_.variable, &parameters_.variable, 0, &counter_, 0,
                                0, nullptr);
            else
                e_.MakeCompo(0, 0, &components_.variable, 0, 0, 0, EnglishLanguage);
        });
        // A pointer other than null means that the writer was stopped at a trap.
        if (writer_->waitForStop(ReturnMilliseconds) != nullptr)
            return "";
        // A wait of zero only asks whether the call is already over. If so, it raised or came back
        // without touching the record; if not, it is still running or blocked somewhere, and the
        // last text applies.
        if (writer_->release(0))
            return writer_->outcome().raised() ? writer_->outcome().describe()
                                               : "it returned without touching its component record";
        return "it did not reach its component record within 5 s";
    }

    const TFerolindeExports& e_;
    bool initParCompo_;
    // One record on pages of its own, so that protecting it does not also stop accesses to the
    // neighbouring members.
    PageAlignedHostArray<TCompo> components_{1, 0xAB};
    // Plain host memory: the writer is to be stopped at its component record, not here.
    HostArray<TParCompo> parameters_{1};
    // Handed to InitParCompo by address, like the counter below, so both must live as long as the
    // writer's thread.
    uint16_t parameterIndex_ = 0;
    uint16_t counter_ = 0;

public:
    // After the memory it traps, before the threads that touch it.
    AccessTraps traps;

private:
    std::unique_ptr<TrappedCall> writer_;
    std::unique_ptr<CallsOnThreads> others_;
};

// Host memory of the other threads' calls. A locked export's lies in pages
// of its own, so that a touch before the call has the lock is seen: the call
// stops there. The others get plain host memory.
struct OtherCallMemory {
    // Room for 64 wide characters, which is 128 bytes with the two-byte wchar_t of Windows.
    static constexpr int32_t TextUnits = 64;
    Pages title{TextUnits * sizeof(wchar_t), 0xCC};
    // With 128 bytes of text the block is 192 bytes long, and the outputs start at bytes 128, 144
    // and 160. One trap over the block covers the text and the three outputs together.
    Pages printed{TextUnits * sizeof(wchar_t) + 64, 0xCC};  // the line, then the three outputs
    PageAlignedHostArray<TCompo> madeComponents{1, 0xAB};
    PageAlignedHostArray<TCompo> components{1, 0xAB};
    PageAlignedHostArray<TParCompo> parameters{1, 0xCD};
    Pages counter{sizeof(uint16_t), 0};
    Pages bitmap{sizeof(HBITMAP), 0};  // a null handle
    // Not on a trapped page, so an InitParCompo that reads its index before it has the lock is not
    // stopped for that.
    uint16_t parameterIndex = 0;
    // One buffer for each text Identity returns. The call states 255 as the size of each, one byte
    // less than there is.
    uint8_t strings[5][256];
    // One record each for PointCompo, InitFlag and DonneCompo, in that order. These calls run at
    // the same time, so a shared record would be written by several threads at once.
    HostArray<TCompo> records{3};
    // Slot 0 belongs to ImagCompo and slot 1 to DonneCompo. They start as null so that a handle
    // found here afterwards was put there by the component and has to be given back.
    HBITMAP bitmaps[2] = {nullptr, nullptr};

    wchar_t* printedLine() const { return reinterpret_cast<wchar_t*>(printed.data()); }
    // Outputs lie 16 bytes apart, which keeps the 64-bit integer and the double aligned: at = 1
    // gives byte 128 + 16 = 144.
    uint8_t* printedOutput(size_t at) const { return printed.data() + TextUnits * sizeof(wchar_t) + at * 16; }
};

// An export's call on another thread, with the trap on its host memory
// (null: it has none).
struct ExportCall {
    // Also the key that takesPluginLock is asked with, so it must be spelled exactly like the
    // export.
    const char* name;
    // The name under which the range is added to the traps and later looked up with touched; the
    // same text appears in the failure message.
    const char* trap;
    const void* memory;
    size_t bytes;
    // Holds references to the export table and to the OtherCallMemory, so both must outlive every
    // thread that runs it.
    std::function<void()> call;
};

// The calls of the exports that take the lock (FEROLINDE_LOCKED_EXPORTS),
// or of all the others.
std::vector<ExportCall> exportCalls(const TFerolindeExports& e, OtherCallMemory& m, bool locked)
{
    // Builds the table of all seventeen calls first and then drops the half that was not asked
    // for. A new export therefore needs one entry here, whichever half it belongs to.
    constexpr int32_t units = OtherCallMemory::TextUnits;
    std::vector<ExportCall> calls = {
        {"PElectro", nullptr, nullptr, 0, [&e] { e.PElectro(nullptr, 0, EnglishLanguage, 0); }},
        {"GetCompo", "GetCompo's text buffer", m.title.data(), units * sizeof(wchar_t),
         [&e, &m] { e.GetCompo(reinterpret_cast<wchar_t*>(m.title.data()), units, EnglishLanguage, 0); }},
        {"MakeCompo", "MakeCompo's component record", m.madeComponents.variable, sizeof(TCompo),
         [&e, &m] { e.MakeCompo(0, 0, &m.madeComponents.variable, 0, 0, 0, EnglishLanguage); }},
        {"ChangeCompo", nullptr, nullptr, 0, [&e] { e.ChangeCompo(0, 0, 0, 0, 0, 0, EnglishLanguage); }},
        {"CtlValCompo", nullptr, nullptr, 0, [&e] { e.CtlValCompo(0, 0, 0, EnglishLanguage); }},
        {"InitParCompo", "InitParCompo's records and counter", m.components.variable, sizeof(TCompo),
         [&e, &m] {
             e.InitParCompo(0, 0, &m.parameterIndex, &m.components.variable, &m.parameters.variable, 0,
                            reinterpret_cast<uint16_t*>(m.counter.data()), 0, 0, nullptr);
         }},
        {"SupImage", "SupImage's bitmap variable", m.bitmap.data(), sizeof(HBITMAP),
         [&e, &m] { e.SupImage(reinterpret_cast<HBITMAP*>(m.bitmap.data())); }},
        {"PrintCompo", "PrintCompo's text buffer and outputs", m.printed.data(), units * sizeof(wchar_t) + 64,
         [&e, &m] {
             // The buffer size passed is in characters, while the trap above is given in bytes and
             // also spans the 64 bytes of outputs.
             e.PrintCompo(0, m.printedLine(), units, 0, EnglishLanguage, 0,
                          reinterpret_cast<int64_t*>(m.printedOutput(0)), reinterpret_cast<double*>(m.printedOutput(1)),
                          m.printedOutput(2));
         }},
        {"GetTypOp", nullptr, nullptr, 0, [&e] { e.GetTypOp(); }},
        {"RInCompo", nullptr, nullptr, 0, [&e] { e.RInCompo(0, 0, 0, 0); }},
        {"MemDonDll", nullptr, nullptr, 0, [&e] { e.MemDonDll(); }},
        {"CalCompo", nullptr, nullptr, 0, [&e] { e.CalCompo(0, 0, 0, 0); }},
        {"Identity", nullptr, nullptr, 0,
         [&e, &m] {
             auto& s = m.strings;
             e.Identity(s[0], 255, s[1], 255, s[2], 255, s[3], 255, s[4], 255);
         }},
        {"PointCompo", nullptr, nullptr, 0, [&e, &m] { e.PointCompo(&m.records[0]); }},
        {"InitFlag", nullptr, nullptr, 0, [&e, &m] { e.InitFlag(&m.records[1]); }},
        {"ImagCompo", nullptr, nullptr, 0, [&e, &m] { e.ImagCompo(0, &m.bitmaps[0], 0); }},
        {"DonneCompo", nullptr, nullptr, 0, [&e, &m] { e.DonneCompo(&m.bitmaps[1], &m.records[2], 1); }},
    };
    // An entry stays when takesPluginLock agrees with the flag, so the lists for true and false
    // share no export and together make up the table. The entries that stay keep their order.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [locked](const ExportCall& each) { return takesPluginLock(each.name) != locked; }),
                calls.end());
    return calls;
}

}  // namespace

static void checkLockFreeAfterFailure(RuleContext& context)
{
    // Without the exports needed for the failing calls and for the probe there is nothing to
    // judge, and the rule ends here.
    if (!context.require({FAILING_CALL_EXPORTS, LOCKED_EXPORT_CALLS}))
        return;
    LockProbe probe(context.plugin());
    // A first probe before any failure, so that a lock which is already taken is not blamed on the
    // first failing call.
    if (!probe.lockIsFree(ReturnMilliseconds)) {
        context.fail("the lock probe's calls on another thread, before any failure", lockProbeFailure(probe),
                     "the lock is free: they return at once");
        return;
    }
    for (const FailingCall& failing : failingCalls()) {
        // The failing call runs on the rule's own thread. Since the lock is recursive, this thread
        // could enter a lock it had left taken, so the question has to be put by the probe's other
        // thread.
        failing.make(context, failing.call);
        if (probe.lockIsFree(ReturnMilliseconds))
            continue;
        context.fail(failing.call, "afterwards, " + lockProbeFailure(probe),
                     "the failure gives the lock back: another thread takes it at once");
        return;  // the probe thread is stuck for good
    }
}

// The texts repeat values from the code: the 5 s here is ReturnMilliseconds. Change them together.
constexpr Rule FreeAfterFailureRule = {
    .id = "lock.free-after-failure",
    .level = MUST,
    .contract = "Ferolinde.h: the plug-in's lock is free again",
    .summary = "after every failure another thread takes the lock at once",
    .run = checkLockFreeAfterFailure,
    .does = "After every failing call, another thread takes the plug-in's lock, within 5 s.",
    .failure = "FAILED naming the failing call after which the lock stayed taken.",
    .fixes = "A lock not released when an error is raised: release it before raising, or on every path.",
};

static void checkLockedExportsWait(RuleContext& context)
{
    // The writer's two exports are themselves looked for among the locked ones, so this one
    // requirement covers both sides.
    if (!context.require({LOCKED_EXPORT_CALLS}))
        return;
    const TFerolindeExports& e = context.plugin();
    // The writer in MakeCompo, then in InitParCompo; once the first has
    // failed, the second adds only time.
    for (const bool initParCompo : {false, true}) {
        // Also ends the loop when stopWriter failed in the pass before, since it records its
        // failure in the same context.
        if (context.failed())
            break;
        // Declared before the LockedWrite so that it is destroyed after it: the threads write into
        // this memory, and the LockedWrite's destructor is what disposes of them.
        OtherCallMemory memory;
        LockedWrite write(e, initParCompo);
        const std::string standing =
            "while another thread stands inside " + write.writerCall() + " at its first touch of the component record";
        const std::vector<ExportCall> exports = exportCalls(e, memory, true);
        // The ranges are trapped before any thread starts, so even the first access of a call is
        // seen. Entries without host memory have no trap and are judged by their return alone.
        for (const ExportCall& each : exports)
            if (each.trap != nullptr && !write.traps.add(each.trap, each.memory, each.bytes)) {
                // Without page protection the rule cannot tell an early touch, so it is skipped
                // rather than failed, and the second writer is not tried either.
                context.skip("host memory pages cannot be protected here");
                return;
            }
        if (!write.stopWriter(context))
            continue;
        // Filled in the order of exports, so that index i means the same export in calls and in
        // exports below.
        std::vector<CallsOnThreads::Entry> entries;
        for (const ExportCall& each : exports)
            entries.push_back({each.name, each.call});
        CallsOnThreads& calls = write.startOthers(entries);

        // Only absence can be shown: a bounded wait, cut short by any of
        // them returning or touching its memory.
        write.traps.waitForStop(calls.threads(), StillWaitingMilliseconds);
        // Judged while the writer still stands; once it is let go, returning would be the right
        // behaviour. A correct component uses up the full 500 ms in each pass, so the two writers
        // cost about one second together.
        for (size_t i = 0; i < calls.size(); ++i) {
            const std::string call = std::string(exports[i].name) + " on a thread of its own, " + standing;
            // A call that raised counts as returned too, and its outcome is then the more telling
            // text. A call stopped at its trap has not returned and is caught by the second test.
            if (calls.returned(i))
                context.fail(call, calls.outcome(i).raised() ? calls.outcome(i).describe() : "it returned",
                             "it waits for the lock until the writer has left");
            else if (exports[i].trap != nullptr && write.traps.touched(exports[i].trap))
                context.fail(call, "it touched " + std::string(exports[i].trap),
                             "it waits for the lock before it touches host memory");
        }

        // The writer has to go first: the others are expected to be waiting for the lock it holds,
        // and could not return before.
        write.releaseWriter(context);
        // One limit of 5 s for all the calls together, not for each in turn.
        const bool allBack = calls.allReturnedWithin(ReturnMilliseconds);
        for (size_t i = 0; i < calls.size(); ++i) {
            const std::string call = std::string(exports[i].name) + " on a thread of its own, after the writer left";
            // When some call is late, each one is asked again, so only those still out are
            // reported as late. Those that came back are still checked for having raised.
            if (!allBack && !calls.returned(i))
                context.fail(call, "it did not return within 5 s", "it returns once the lock is free");
            else if (calls.outcome(i).raised())
                context.fail(call, calls.outcome(i).describe(), "it returns");
        }
    }
}

// The eight exports, the 500 ms and the 5 s named in the texts follow the lock list and the two
// wait constants at the top; they do not change by themselves.
constexpr Rule LockedExportsWaitRule = {
    .id = "lock.locked-exports-wait",
    .level = MUST,
    .contract = "Ferolinde.h: calls may come from any thread",
    .summary = "the eight exports that take the lock wait while another thread stands inside a locked record write",
    .run = checkLockedExportsWait,
    .does =
        "Traps a record write inside the lock on one thread, then calls each of the eight locking "
        "exports on others and sees them wait 500 ms, then return within 5 s once let go.",
    .failure =
        "FAILED naming the export that returned while the lock was held, or that did not return "
        "after.",
    .fixes = "An export that writes without taking the lock: take the plug-in's lock in each of the eight.",
};

static void checkUnlockedExportsNeverWait(RuleContext& context)
{
    // The writers, SupImage for the bitmaps handed out, and the others: the
    // whole table.
#define EXPORT_NAME(name, ordinal) #name,
    // The macro turns each row of the table into its quoted name and a comma, so the list of
    // required exports grows with the table.
    if (!context.require({FEROLINDE_EXPORT_TABLE(EXPORT_NAME)}))
        return;
#undef EXPORT_NAME
    const TFerolindeExports& e = context.plugin();
    for (const bool initParCompo : {false, true}) {
        if (context.failed())
            break;
        // Outlives the threads for the same reason as in the rule before, and also keeps the
        // bitmap handles until they are given back at the end of the pass.
        OtherCallMemory memory;
        LockedWrite write(e, initParCompo);
        // Without a writer known to stand inside the lock, a call that returns would prove
        // nothing.
        if (!write.stopWriter(context))
            continue;
        std::vector<CallsOnThreads::Entry> entries;
        // Each entry takes a copy of the call, so the list made by exportCalls may go once the
        // loop is done.
        for (const ExportCall& each : exportCalls(e, memory, false))
            entries.push_back({each.name, each.call});
        CallsOnThreads& calls = write.startOthers(entries);
        // The answer is not used, because the loop below asks each call by itself and can so name
        // the one that waited. The wait ends early when all have returned.
        calls.allReturnedWithin(ReturnMilliseconds);
        for (size_t i = 0; i < calls.size(); ++i) {
            const std::string call = std::string(calls.name(i)) +
                                     " on a thread of its own, while another thread "
                                     "stands inside " +
                                     write.writerCall() + " at its first touch of the record";
            // Has to be asked before the writer is released. An export that wrongly waits for the
            // lock would return soon afterwards and look as if it had never waited.
            if (!calls.returned(i))
                context.fail(call, "it did not return within 5 s",
                             "it takes no lock: it returns while another thread holds it");
            else if (calls.outcome(i).raised())
                context.fail(call, calls.outcome(i).describe(), "it returns");
        }
        write.releaseWriter(context);
        // Gives a call that did wait for the lock time to finish, so that its bitmap slot is no
        // longer being written when the handles are read.
        calls.allReturnedWithin(ReturnMilliseconds);
        // Handles from ImagCompo and DonneCompo are given back only now that the writer has left,
        // since SupImage takes the lock and would otherwise wait on the rule's own thread. A slot
        // still null was never filled.
        for (HBITMAP& bitmap : memory.bitmaps)
            if (bitmap != nullptr)
                context.call(supImageCall("a bitmap handed out while the lock was held"), [&] { e.SupImage(&bitmap); });
    }
}

constexpr Rule UnlockedExportsNeverWaitRule = {
    .id = "lock.unlocked-exports-never-wait",
    .level = MUST,
    .contract = "Ferolinde.h: Every call is answered at once on the caller's thread",
    .summary = "the nine exports that take no lock return while another thread holds the lock",
    .run = checkUnlockedExportsNeverWait,
    .does =
        "Holds the lock on one thread and calls each of the nine exports that take none; each returns "
        "within 5 s.",
    .failure = "FAILED naming the export that waited for the lock.",
    .fixes = "A lock taken where the contract takes none: take it only in the eight locking exports.",
};

namespace {

// The most threads the language rule starts; its list of languages is filled up to this number.
constexpr int LanguageThreads = 8;
constexpr int RoundsPerThread = 150;
constexpr int MostPrintLines = 8;
constexpr DWORD AllRoundsMilliseconds = 30000;

// One answer of PrintCompo, kept whole so that two threads' answers can be compared.
struct PrintedLine {
    std::wstring text;  // up to its zero; the whole buffer when there is none
    uint8_t result = 0;
    uint8_t outputs[17] = {};  // the 8-byte value, the Double, the end marker
    bool operator==(const PrintedLine& other) const
    {
        // The outputs are compared as bytes, not as numbers: a NaN equals the same NaN, while 0.0
        // and -0.0 differ. Outputs the component left alone still hold the same fill on both sides
        // and compare equal.
        return text == other.text && result == other.result && std::memcmp(outputs, other.outputs, 17) == 0;
    }
};

// What the component answers for one language: its title, its print lines
// up to the first end marker, and the records MakeCompo and InitParCompo
// write. `raised` names the first call that raised.
struct LanguageAnswers {
    std::wstring title;
    std::vector<PrintedLine> lines;
    // Raw bytes of the records. Each stays empty when the call that should have written it raised.
    std::vector<uint8_t> made, component, parameter;
    uint16_t counter = 0;
    std::string raised;
};

// How a call is made: through RuleContext::call on the rule's thread, through
// catchingSeh on the others.
using CallMaker = std::function<CallOutcome(const std::string& call, const std::function<void()>& body)>;

// Gathers a language's answers into host memory of its own, the same way
// on every thread, so that they compare byte for byte.
class AnswerCollector {
public:
    // The text buffer is allocated once and used again by every call, so one collector must not
    // serve two threads at a time.
    explicit AnswerCollector(const TFerolindeExports& e) : e_(e), text_(LargeTextUnits) {}

    // lineCount < 0: the lines up to the first end marker.
    LanguageAnswers collect(uint16_t language, int lineCount, const CallMaker& make)
    {
        LanguageAnswers answers;
        // Keeps the first raise only and returns true when the call's answer may be stored.
        // Gathering goes on after a raise, but the later answers are then of no interest to
        // answersDiffer.
        auto note = [&](const std::string& call, const CallOutcome& outcome) {
            if (outcome.raised() && answers.raised.empty())
                answers.raised = call + " " + outcome.describe();
            return !outcome.raised();
        };
        // Filled again before each text call, so that characters left from the call before cannot
        // pass for an answer.
        fillText();
        std::string call = getCompoCall({.language = language});
        if (note(call, make(call, [&] { e_.GetCompo(text_.data(), LargeTextUnits, language, 0); })))
            answers.title = textRead();

        for (int line = 0; line < (lineCount < 0 ? MostPrintLines : lineCount); ++line) {
            PrintedLine printed;
            fillText();
            // Fills the value and the Double only. Byte 16, the end marker, keeps the zero from
            // PrintedLine, so a marker the component does not write reads as not the end.
            std::memset(printed.outputs, 0xAB, 16);
            call = printCompoCall({.line = line, .language = language});
            if (!note(call, make(call, [&] {
                          printed.result =
                              e_.PrintCompo(0, text_.data(), LargeTextUnits, line, language, 0,
                                            reinterpret_cast<int64_t*>(printed.outputs),
                                            reinterpret_cast<double*>(printed.outputs + 8), printed.outputs + 16);
                      })))
                break;
            printed.text = textRead();
            answers.lines.push_back(printed);
            if (lineCount < 0 && printed.outputs[16] != 0)
                break;
        }

        // The same fill before every call: bytes the component leaves unwritten compare equal
        // between threads, and a record from the round before cannot hide a write that did not
        // happen.
        std::memset(made_.elements(), 0xAB, sizeof(TCompo));
        call = makeCompoCall({.language = language});
        if (note(call, make(call, [&] { e_.MakeCompo(0, 0, &made_.variable, 0, 0, 0, language); })))
            answers.made = bytesOf(made_.elements());

        std::memset(components_.elements(), 0xAB, sizeof(TCompo));
        std::memset(parameters_.elements(), 0xCD, sizeof(TParCompo));
        // Starts from zero in each round, so the counter InitParCompo leaves can be compared with
        // that of the single thread.
        uint16_t counter = 0;
        const uint16_t parameterIndex = 0;
        call = initParCompoCall();
        if (note(call, make(call, [&] {
                     e_.InitParCompo(0, 0, &parameterIndex, &components_.variable, &parameters_.variable, 0, &counter,
                                     0, 0, nullptr);
                 }))) {
            answers.component = bytesOf(components_.elements());
            answers.parameter = bytesOf(parameters_.elements());
            answers.counter = counter;
        }
        return answers;
    }

private:
    // The fill has no zero in it, so a text the component does not end comes back as the whole
    // buffer and shows up in the comparison.
    void fillText() { std::fill(text_.begin(), text_.end(), static_cast<wchar_t>(0xCCCC)); }
    std::wstring textRead() const { return textBeforeZero(text_.data(), text_.size()); }

    const TFerolindeExports& e_;
    std::vector<wchar_t> text_;
    HostArray<TCompo> made_{1};
    HostArray<TCompo> components_{1};
    HostArray<TParCompo> parameters_{1};
};

// "" when `got` is `alone`, else the first answer that differs.
std::string answersDiffer(const LanguageAnswers& got, const LanguageAnswers& alone)
{
    // Comes first, because a raise leaves the other answers incomplete and any difference in them
    // would only be its consequence.
    if (!got.raised.empty())
        return got.raised;
    if (got.title != alone.title)
        return "GetCompo gave " + shortQuoted(got.title) + ", one thread alone " + shortQuoted(alone.title);
    // Going through the lines of alone is enough: the worker asked for exactly that many, so got
    // can be shorter but not longer.
    for (size_t line = 0; line < alone.lines.size(); ++line)
        if (line >= got.lines.size() || !(got.lines[line] == alone.lines[line]))
            return "PrintCompo line " + std::to_string(line) + " gave " +
                   (line < got.lines.size() ? shortQuoted(got.lines[line].text) : std::string("nothing")) +
                   ", one thread alone " + shortQuoted(alone.lines[line].text) + " (text, result and outputs compared)";
    // Compares the whole record, so one assembled from two threads' writes is found even if its
    // single fields look plausible.
    if (got.made != alone.made)
        return "MakeCompo wrote another record than one thread alone";
    if (got.component != alone.component || got.parameter != alone.parameter || got.counter != alone.counter)
        return "InitParCompo wrote other records or another counter than one thread alone";
    return "";
}

}  // namespace

static void checkThreadsLanguages(RuleContext& context)
{
    if (!context.require({"GetCompo", "PrintCompo", "MakeCompo", "InitParCompo"}))
        return;
    const TFerolindeExports& e = context.plugin();

    // The languages whose titles the component tells apart, English, and
    // ids it gives no title of their own.
    std::vector<uint16_t> languages;
    // Asks for five languages at most, which leaves room for English and two of the ids below.
    for (const auto& own : languagesWithOwnTitles(context, LanguageThreads - 3))
        languages.push_back(own.first);
    languages.push_back(EnglishLanguage);
    // With five languages and English there are six, and the first two ids not yet in the list
    // make eight. A language already present is passed over, so no two threads share one.
    for (const uint16_t other : {1036, 65535, 0, 2, 58, 3, 4096})
        if (languages.size() < LanguageThreads &&
            std::find(languages.begin(), languages.end(), other) == languages.end())
            languages.push_back(other);

    // What one thread alone gets for each.
    AnswerCollector mainCollector(e);
    const CallMaker onThisThread = [&context](const std::string& call, const std::function<void()>& body) {
        return context.call(call, body);
    };
    // Must be complete before the workers are made, as they keep pointers to its elements and a
    // growing vector would move them.
    std::vector<LanguageAnswers> alone;
    for (const uint16_t language : languages) {
        alone.push_back(mainCollector.collect(language, -1, onThisThread));
        // A call that raises with no other thread about is no matter of threads, and it leaves
        // nothing to compare with, so the rule stops here.
        if (!alone.back().raised.empty()) {
            context.fail(alone.back().raised + ", on one thread alone", "it raised", "every call returns");
            return;
        }
    }

    // What one thread needs and what it finds out. Each thread writes only its own Worker, so the
    // results need no lock of their own.
    struct Worker {
        uint16_t language;
        const LanguageAnswers* alone;
        // A collector for each thread gives each its own host buffers; any mixing of answers then
        // comes from the component and not from the test.
        std::unique_ptr<AnswerCollector> collector;
        // Counts the rounds that differed, while round and first describe the earliest of them.
        int mismatches = 0;
        int round = 0;
        std::string first;
    };
    std::vector<Worker> workers;
    for (size_t i = 0; i < languages.size(); ++i)
        workers.push_back({languages[i], &alone[i], std::make_unique<AnswerCollector>(e), 0, 0, {}});
    // A manual-reset event, not yet set: a single SetEvent releases every waiting thread, so that
    // their calls overlap from the first round on.
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Captures nothing, so all the threads can use this one object at the same time.
    const CallMaker onOwnThread = [](const std::string&, const std::function<void()>& body) {
        CallOutcome outcome;
        outcome.caught = catchingSeh(body);
        return outcome;
    };
    const int rounds = context.scaled(RoundsPerThread);
    const DWORD allRoundsWait = context.scaledWait(AllRoundsMilliseconds);
    std::string languageList;
    {
        // The inner scope makes the threads' object go before the event is closed and before the
        // workers' results are read.
        std::vector<CallsOnThreads::Entry> entries;
        for (Worker& worker : workers) {
            languageList += (languageList.empty() ? "" : ", ") + std::to_string(worker.language);
            // Refers to the element in workers, which must not grow from here on. The event handle
            // and the number of rounds are copied.
            entries.push_back({"a language's thread", [&worker, start, rounds, &onOwnThread] {
                                   // A bounded wait: after 5 s a thread begins its rounds even
                                   // without the signal.
                                   WaitForSingleObject(start, ReturnMilliseconds);
                                   for (int round = 0; round < rounds; ++round) {
                                       const LanguageAnswers got = worker.collector->collect(
                                           worker.language, static_cast<int>(worker.alone->lines.size()), onOwnThread);
                                       const std::string difference = answersDiffer(got, *worker.alone);
                                       // The increment happens in every round that differs, but
                                       // the test sees the value before it. If rounds 7 and 9
                                       // differ, round 7 sees 0 and stores its text; round 9 sees
                                       // 1 and only raises the count to 2.
                                       if (!difference.empty() && worker.mismatches++ == 0) {
                                           worker.first = difference;
                                           worker.round = round;
                                       }
                                   }
                               }});
        }
        CallsOnThreads threads(std::move(entries));
        SetEvent(start);
        if (!threads.allReturnedWithin(allRoundsWait))
            context.fail(std::to_string(workers.size()) + " threads at once, languages " + languageList,
                         "not all of them were done within " + std::to_string(allRoundsWait / 1000) + " s",
                         "each call returns at once");
    }
    CloseHandle(start);

    int mismatches = 0;
    for (const Worker& worker : workers) {
        mismatches += worker.mismatches;
        // One failure for each language that differed, each with its own first difference, since
        // they may have different causes.
        if (worker.mismatches != 0)
            context.fail(std::to_string(workers.size()) + " threads at once, each with its own language (" +
                             languageList + "), " + std::to_string(rounds) +
                             " rounds of GetCompo, PrintCompo, MakeCompo and InitParCompo each",
                         "the thread of language " + std::to_string(worker.language) + ", round " +
                             std::to_string(worker.round) + ": " + worker.first + " (" +
                             std::to_string(worker.mismatches) + " rounds of it differed)",
                         "every thread gets what one thread alone gets in its language, and whole records");
    }
    // Written after a failure too; it tells how much was tried at the chosen level.
    context.note(std::to_string(workers.size()) + " threads (languages " + languageList + "), " +
                 std::to_string(rounds) + " rounds each, " + std::to_string(mismatches) + " rounds differed");
}

// The figures in the texts come from LanguageThreads, RoundsPerThread and AllRoundsMilliseconds
// and have to be kept in step with them. The scales flag goes with the scaled rounds and wait in
// the check.
constexpr Rule ThreadsLanguagesRule = {
    .id = "lock.threads-languages",
    .level = MUST,
    .contract = "Ferolinde.h: calls may come from any thread, in any order",
    .summary = "8 threads at once, each in its own language, get the one-thread answers and whole records",
    .run = checkThreadsLanguages,
    .scales = true,
    .levels =
        "rounds a thread: 15 at level 1, 150 at level 5, 1,200 at level 10; the wait for all grows "
        "with them above level 5",
    .does =
        "Eight threads at once, each in its own language, ask for titles, print lines, and records, "
        "the rounds each; all within 30 s; each answer is compared with what one thread alone gets.",
    .failure = "FAILED naming the thread's language, the round and the first difference.",
    .fixes =
        "A language or a buffer shared between threads: keep the language per call, guard shared "
        "state with the lock.",
};
static void checkLockFreeAfterEveryCall(RuleContext& context)
{
    if (!context.require({LOCKED_EXPORT_CALLS}))
        return;
    LockProbe probe(context.plugin());
    // As before the failing calls, a lock that is taken from the start must not be charged to the
    // first call.
    if (!probe.lockIsFree(ReturnMilliseconds))
        return context.fail("the lock probe's calls on another thread, before any other call", lockProbeFailure(probe),
                            "the lock is free: they return at once");
    std::vector<ExportExercise> calls = everyExportExercise();
    // Cuts off the failing calls, which have a rule of their own. This relies on
    // everyExportExercise listing them last: of 30 entries with 8 failing ones, the first 22 stay.
    calls.erase(calls.begin() + static_cast<long>(calls.size() - failingCalls().size()), calls.end());
    // Every language path: the supported ones and the fall-back to English.
    for (const uint16_t language : {uint16_t{0}, uint16_t{2}, uint16_t{58}, uint16_t{1036}, uint16_t{65535}}) {
        // The language is captured by value, because these calls run only after this loop is over.
        // Five languages with five exports each add 25 calls to the list.
        calls.push_back({getCompoCall({.language = language}), {"GetCompo"}, [language](RuleContext& c) {
                             askTitle(c, language);
                         }});
        calls.push_back({printCompoCall({.language = language}), {"PrintCompo"}, [language](RuleContext& c) {
                             askPrintLine(c, 0, language);
                         }});
        calls.push_back(plainCall(pElectroCall({.language = language}), "PElectro",
                                  [language](const TFerolindeExports& e) { e.PElectro(nullptr, 0, language, 0); }));
        calls.push_back(
            plainCall(changeCompoCall({.language = language}), "ChangeCompo",
                      [language](const TFerolindeExports& e) { e.ChangeCompo(0, 0, 0, 0, 0, 0, language); }));
        calls.push_back(plainCall(ctlValCompoCall({.language = language}), "CtlValCompo",
                                  [language](const TFerolindeExports& e) { e.CtlValCompo(0, 0, 0, language); }));
    }
    for (const ExportExercise& call : calls) {
        // A call whose exports the plug-in does not have is passed over, and the rest are still
        // tried.
        if (!context.has(call.exports))
            continue;
        call.make(context);
        // Probed after each single call and not once at the end, so that the failure can name the
        // call that kept the lock.
        if (probe.lockIsFree(ReturnMilliseconds))
            continue;
        context.fail(call.call, "afterwards, " + lockProbeFailure(probe),
                     "the call gives the lock back when it returns: another thread takes it at once");
        return;  // the probe thread is stuck for good
    }
}

// The languages listed in the texts are those of the loop above; a change there has to be made
// here too.
constexpr Rule FreeAfterEveryCallRule = {
    .id = "lock.free-after-every-call",
    .level = MUST,
    .contract =
        "Ferolinde.h: those that do (FEROLINDE_LOCKED_EXPORTS in FerolindeExports.h) wait while another thread is "
        "inside one of them",
    .summary = "after every call that returns, in every language, another thread takes the lock at once",
    .run = checkLockFreeAfterEveryCall,
    .does =
        "Makes every export's call with sound arguments, then GetCompo, PrintCompo, PElectro, ChangeCompo and "
        "CtlValCompo in languages 0, 2, 58, 1036 and 65535, which fall back to English; after each, another "
        "thread takes the plug-in's lock, within 5 s.",
    .failure = "FAILED naming the call after which the lock stayed taken.",
    .fixes =
        "A path that returns with the lock held (an early return on the English fall-back, a missed "
        "LeaveCriticalSection): release the lock on every path out of the export.",
};

namespace {

// Holds copies of the rules. A rule belongs to the family only when it is listed here.
const Rule Rows[] = {
    FreeAfterFailureRule,         FreeAfterEveryCallRule, LockedExportsWaitRule,
    UnlockedExportsNeverWaitRule, ThreadsLanguagesRule,
};

}  // namespace

// Takes its bounds from the array, so a new row needs no change here. Rows has static storage and
// stays valid for as long as the family is used.
const RuleFamily LockRules = {std::begin(Rows), std::end(Rows)};
