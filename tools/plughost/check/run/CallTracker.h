// The calls running on each thread of a rule, with what each may take:
// filled from the child's lines, or by the rule itself with --in-process.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

class CallTracker {
public:
    struct Running {
        std::string call;
        ULONGLONG since = 0;
        ULONGLONG allowed = 0;
        bool held = false;
    };

    CallTracker() { InitializeCriticalSection(&lock_); }
    ~CallTracker() { DeleteCriticalSection(&lock_); }
    CallTracker(const CallTracker&) = delete;
    CallTracker& operator=(const CallTracker&) = delete;

    void begin(DWORD thread, const std::string& call, ULONGLONG allowed, bool held);
    void end(DWORD thread);
    // The call that has run past what it may take, if one has.
    bool overdue(ULONGLONG now, Running& call) const;
    // When the next running call runs out; none: ~0.
    ULONGLONG nextDeadline() const;
    bool anyRunning() const;
    // Forgets every call: the next rule of a batch begins.
    void clear();
    // The newest call still running, else the last one begun.
    std::string current() const;

private:
    mutable CRITICAL_SECTION lock_;
    std::map<DWORD, std::vector<Running>> threads_;
    std::string last_;
};

// "2 s", "0.5 s".
std::string secondsText(ULONGLONG milliseconds);

// "GetCompo(…) did not return within 1 s, the budget of one call (--timeout)".
std::string overdueText(const CallTracker::Running& call);
