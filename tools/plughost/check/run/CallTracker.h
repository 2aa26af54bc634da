// The calls running on each thread of a rule, with what each may take:
// read from the child's board (and from its lines, for a call the full board
// had no slot for), or filled by the rule itself with --in-process.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "CallBoard.h"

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

    // The child's board, read at every look; a call may take `budget`, a
    // hold its own wait and `budget`.
    void follow(const CallBoard* board, ULONGLONG budget);
    void begin(DWORD thread, const std::string& call, ULONGLONG allowed, bool held);
    void end(DWORD thread);
    // The call that has run past what it may take, if one has.
    bool overdue(ULONGLONG now, Running& call) const;
    // When the next running call runs out; none: ~0.
    ULONGLONG nextDeadline() const;
    bool anyRunning() const;
    // Forgets every call: the next rule of a batch begins (what the board
    // still shows running is the child's to free).
    void clear();
    // The newest call still running, else the last one begun.
    std::string current() const;

private:
    // The calls announced by lines, and those of `posted` (read from the board), running.
    std::vector<Running> running(const std::vector<PostedCall>& posted) const;
    std::vector<PostedCall> posted() const;

    mutable CRITICAL_SECTION lock_;
    std::map<DWORD, std::vector<Running>> threads_;
    std::string last_;
    ULONGLONG lastSince_ = 0;
    const CallBoard* board_ = nullptr;
    ULONGLONG budget_ = 0;
    uint64_t boardPostsBefore_ = 0;  // at the last clear: older posts are another rule's
};

// "2 s", "0.5 s".
std::string secondsText(ULONGLONG milliseconds);

// "GetCompo(…) did not return within 1 s, the budget of one call (--timeout)".
std::string overdueText(const CallTracker::Running& call);
