// Calls that rules of several families make: every call that the contract
// says must fail, with the error it must raise; and a call stopped inside
// the component at its first touch of a host range, to look at the
// component from other threads while it stands there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "AccessTraps.h"
#include "RuleContext.h"
#include "HostThread.h"

struct FailingCall {
    const char* call;  // what is called, and with what
    uint32_t kind;     // the error it must raise: PluginErrorRangeCheck ...
    int32_t listIndex; // the list index that error carries (0 unless kind is PluginErrorListIndex)
    // Sets up host memory of its own and makes the call through check.call.
    CallOutcome (*make)(RuleContext& context, const char* call);
};

// One call for every failure the contract gives: a text size below 1
// (GetCompo, PrintCompo), a negative line index, a component index at the
// count or into an empty array (MakeCompo, InitParCompo), the counter at
// 65535 and a parameter index at the count or into an empty array.
const std::vector<FailingCall>& failingCalls();
// The exports those calls need.
#define FAILING_CALL_EXPORTS "GetCompo", "PrintCompo", "MakeCompo", "InitParCompo"

// One call, or a bitmap's hand-out and its return through SupImage as the
// host gives it back, each made through RuleContext::call with host memory of
// its own, so that it can be made again and again.
struct ExportExercise {
    std::string call;
    std::vector<const char*> exports;
    std::function<void(RuleContext&)> make;
};
// One call, announced under `call`, into no host memory of its own.
ExportExercise plainCall(const std::string& call, const char* name,
                         std::function<void(const TFerolindeExports&)> body);
// Every export with sound arguments, then every call of failingCalls():
// for the rules that make each call and look at what it left behind.
std::vector<ExportExercise> everyExportExercise();

// "the component's error of this kind" as the class library names it:
// "ERangeError" ...; null for a kind the contract does not give.
const char* errorClassName(uint32_t kind);

// A call made on a thread of its own that stops at its first touch of a
// range of `traps` and stands there until let go. The trapped memory and
// `traps` must outlive it. Made with catchingSeh, not RuleContext::call: the
// channel belongs to the rule's own thread.
class TrappedCall {
public:
    TrappedCall(AccessTraps& traps, std::function<void()> call);
    ~TrappedCall();
    TrappedCall(const TrappedCall&) = delete;
    TrappedCall& operator=(const TrappedCall&) = delete;

    // The trap it stands at; null when it returned first or did not stop
    // within the timeout.
    const char* waitForStop(DWORD timeoutMilliseconds);
    // Lets it (and every other stopped thread) go on; true when it then
    // returned within the timeout.
    bool release(DWORD timeoutMilliseconds);
    const CallOutcome& outcome() const { return outcome_; }

private:
    AccessTraps& traps_;
    std::function<void()> call_;
    CallOutcome outcome_;
    std::unique_ptr<HostThread> thread_;
};

// Calls made on threads of their own at once, each under the host's handler.
class CallsOnThreads {
public:
    struct Entry {
        const char* name;
        std::function<void()> call;
    };
    explicit CallsOnThreads(std::vector<Entry> calls);
    ~CallsOnThreads();
    CallsOnThreads(const CallsOnThreads&) = delete;
    CallsOnThreads& operator=(const CallsOnThreads&) = delete;

    size_t size() const { return entries_.size(); }
    const char* name(size_t i) const { return entries_[i].name; }
    std::vector<HANDLE> threads() const;
    bool returned(size_t i) const { return threads_[i]->returnedWithin(0); }
    // Waits until every call is back, at most the timeout; true when all are.
    bool allReturnedWithin(DWORD timeoutMilliseconds) const;
    const CallOutcome& outcome(size_t i) const { return outcomes_[i]; }

private:
    std::vector<Entry> entries_;
    std::vector<CallOutcome> outcomes_;
    std::vector<std::unique_ptr<HostThread>> threads_;
};
