// Threads: calls made on threads of their own, one stopped inside the component at a trap, and the lock's probe.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AccessTraps.h"
#include "HostThread.h"
#include "RuleContext.h"

// A call made on a thread of its own that stops at its first touch of a
// range of `traps` and stands there until let go, to look at the component
// from other threads while it stands there. The trapped memory and `traps`
// must outlive it. Made with catchingSeh, not RuleContext::call: the channel
// belongs to the rule's own thread.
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

// What a rule says when a LockProbe's lockIsFree() answered false.
class LockProbe;
std::string lockProbeFailure(const LockProbe& probe);
