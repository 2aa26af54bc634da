/*
 * Runs a DLL's rules in turn, each on a HostThread of its own, while the calling thread looks
 * every 50 ms for an overdue call or Ctrl-C. RecordingChannel passes what a rule announces to the
 * CallTracker, which that loop reads, and its notes to the RuleResult. A rule that returns is
 * judged from its RuleContext. One that hangs or is interrupted ends the function early, with the
 * remaining results filled in by leaveTheRest.
 */
#include "InProcessRunner.h"

#include <windows.h>

#include <memory>

#include "CallTracker.h"
#include "HostThread.h"
#include "Interrupt.h"

namespace {

// What the rule announces goes into its result and its call tracker. Rules
// call from several threads at once.
class RecordingChannel : public CheckChannel {
public:
    // Keeps references, so `result` and `calls` must outlive the channel; `budget` is in
    // milliseconds.
    RecordingChannel(RuleResult& result, CallTracker& calls, ULONGLONG budget)
        : result_(result), calls_(calls), budget_(budget)
    {
        InitializeCriticalSection(&lock_);
    }
    ~RecordingChannel() override { DeleteCriticalSection(&lock_); }
    RecordingChannel(const RecordingChannel&) = delete;
    RecordingChannel& operator=(const RecordingChannel&) = delete;

    // Calls are recorded under the thread's ID, so that returned() ends the call of the thread it
    // runs on.
    void calling(const std::string& call) override { calls_.begin(GetCurrentThreadId(), call, budget_, false); }
    void holding(const std::string& call, unsigned waitMilliseconds) override
    {
        // An announced wait is added to the budget: a wait of 3000 ms under a budget of 10 seconds
        // is allowed 13000 ms.
        calls_.begin(GetCurrentThreadId(), call, waitMilliseconds + budget_, true);
    }
    void returned() override { calls_.end(GetCurrentThreadId()); }
    void note(const std::string& text) override
    {
        // Guards `notes`, since two threads appending to one vector at once would corrupt it.
        EnterCriticalSection(&lock_);
        result_.notes.push_back(text);
        LeaveCriticalSection(&lock_);
    }

private:
    RuleResult& result_;
    CallTracker& calls_;
    ULONGLONG budget_;
    CRITICAL_SECTION lock_;
};

// The rules after one that hung or was interrupted.
void leaveTheRest(DllRules& dll, size_t from, const Rule& stoppedAt, bool hung)
{
    for (size_t j = from; j < dll.rules.size(); ++j)
        dll.results[j] = hung ? resultWith(*dll.rules[j], Verdict::Skipped,
                                           std::string("not run: ") + stoppedAt.id +
                                               " hung inside plughost's own process (--in-process), which then ended")
                              : resultWith(*dll.rules[j], Verdict::Interrupted, InterruptedBeforeStart);
}

}  // namespace

void runInProcess(DllRules& dll, size_t dllIndex, const ExpectedAnswers* expected, Progress& progress, bool& stopped)
{
    const std::vector<const Rule*>& rules = dll.rules;
    const RunSettings& settings = dll.settings;
    std::vector<RuleResult>& results = dll.results;
    // One result a rule from the start, so that results[i] belongs to rules[i] however the loop is
    // left.
    results.assign(rules.size(), RuleResult());
    const ULONGLONG began = GetTickCount64();
    for (size_t i = 0; i < rules.size(); ++i) {
        // Reporting the previous rule here covers the turns that end in `continue` as well; the
        // last rule is reported after the loop.
        if (i > 0)
            progress.finished(dllIndex, results[i - 1]);
        const Rule& rule = *rules[i];
        const std::string skip = skipReasonFor(rule, settings);
        // Tested before the skip reason, so after Ctrl-C even a rule that would be skipped is
        // marked interrupted.
        if (interruptRequested) {
            results[i] = resultWith(rule, Verdict::Interrupted, InterruptedBeforeStart);
            continue;
        }
        if (!skip.empty()) {
            results[i] = resultWith(rule, Verdict::Skipped, skip);
            continue;
        }
        // Released, never destroyed, after a hang: the worker may still use them.
        auto result = std::make_unique<RuleResult>();
        result->rule = &rule;
        auto calls = std::make_unique<CallTracker>();
        auto channel = std::make_unique<RecordingChannel>(*result, *calls, 1000ull * settings.timeoutSeconds);
        auto context =
            std::make_unique<RuleContext>(settings.dllPath, settings.seed, settings.level, expected, *channel);
        const ULONGLONG started = GetTickCount64();
        RuleContext* checking = context.get();
        // unload() runs on the worker too, so the loop below keeps watching until the DLL has been
        // let go.
        auto worker = std::make_unique<HostThread>([&rule, checking] {
            rule.run(*checking);
            checking->unload();
        });
        CallTracker::Running late;
        bool hung = false, interrupted = false;
        while (!worker->returnedWithin(50)) {
            // Comes before the Ctrl-C test: a call past its budget counts as hung even if Ctrl-C
            // came in the same round.
            if (calls->overdue(GetTickCount64(), late)) {
                hung = true;
                break;
            }
            // The assignment is meant: it keeps the value that ended the loop for the verdict
            // below.
            if ((interrupted = interruptRequested))
                break;
            progress.tick({progress.ruleName(dllIndex, rule)});
        }
        result->seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
        if (hung || interrupted) {
            const std::string notUnloaded = "; plughost ends without unloading the DLL";
            result->verdict = hung ? Verdict::Hung : Verdict::Interrupted;
            result->lastCall = hung ? late.call : calls->current();
            result->reason = hung ? overdueText(late) + notUnloaded
                                  : "the run was interrupted (Ctrl-C) while the rule ran" + notUnloaded;
            results[i] = *result;
            leaveTheRest(dll, i + 1, rule, hung);
            stopped = true;
            dll.seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;
            worker.release();
            context.release();
            channel.release();
            calls.release();
            result.release();
            return;
        }
        // concludedResult starts from an empty result, so the notes and the time gathered during
        // the run are carried over by hand.
        RuleResult concluded = concludedResult(rule, *context);
        concluded.notes = std::move(result->notes);
        concluded.seconds = result->seconds;
        *result = std::move(concluded);
        results[i] = *result;
    }
    if (!results.empty())
        progress.finished(dllIndex, results.back());
    dll.seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;
}
