/*
 * Tracks which calls are in progress and how long each may take, from two sources: per-thread
 * stacks filled by begin and end, and the posts read from a followed board. The private running()
 * merges both into one list, from which the deadline, overdue and idle checks are answered. The
 * lock guards the tracker's own fields, and posted() copies the board pointer under it but reads
 * the board after releasing it.
 */
#include "CallTracker.h"

#include <algorithm>
#include <cstdio>

void CallTracker::follow(const CallBoard* board, ULONGLONG budget)
{
    EnterCriticalSection(&lock_);
    board_ = board;
    budget_ = budget;
    LeaveCriticalSection(&lock_);
}

void CallTracker::begin(DWORD thread, const std::string& call, ULONGLONG allowed, bool held)
{
    EnterCriticalSection(&lock_);
    const ULONGLONG now = GetTickCount64();
    // Calls nest, so each thread keeps a stack, and end() pops the innermost one.
    threads_[thread].push_back({call, now, allowed, held});
    last_ = call;
    lastSince_ = now;
    LeaveCriticalSection(&lock_);
}

void CallTracker::end(DWORD thread)
{
    EnterCriticalSection(&lock_);
    auto found = threads_.find(thread);
    // An end with no matching begin is ignored.
    if (found != threads_.end() && !found->second.empty()) {
        found->second.pop_back();
        if (found->second.empty())
            threads_.erase(found);
    }
    LeaveCriticalSection(&lock_);
}

std::vector<PostedCall> CallTracker::posted() const
{
    EnterCriticalSection(&lock_);
    const CallBoard* board = board_;
    LeaveCriticalSection(&lock_);
    return board != nullptr ? board->read() : std::vector<PostedCall>();
}

std::vector<CallTracker::Running> CallTracker::running(const std::vector<PostedCall>& posted) const
{
    std::vector<Running> calls;
    EnterCriticalSection(&lock_);
    for (const auto& thread : threads_)
        calls.insert(calls.end(), thread.second.begin(), thread.second.end());
    const ULONGLONG budget = budget_;
    LeaveCriticalSection(&lock_);
    // A posted call gets its own wait plus the budget: a wait of 500 with a budget of 2000 allows
    // 2500 ms. Calls from begin() keep the allowance they came with.
    for (const PostedCall& call : posted)
        if (call.running)
            calls.push_back({call.text, call.since, call.waitMilliseconds + budget, call.held});
    return calls;
}

bool CallTracker::overdue(ULONGLONG now, Running& call) const
{
    // Reaching the limit exactly counts as overdue, so a caller that sleeps until nextDeadline()
    // finds the call late on waking.
    for (const Running& running : running(posted()))
        if (now >= running.since + running.allowed) {
            call = running;
            return true;
        }
    return false;
}

ULONGLONG CallTracker::nextDeadline() const
{
    ULONGLONG deadline = ~0ull;
    for (const Running& running : running(posted()))
        deadline = std::min(deadline, running.since + running.allowed);
    return deadline;
}

bool CallTracker::anyRunning() const
{
    return !running(posted()).empty();
}

void CallTracker::clear()
{
    EnterCriticalSection(&lock_);
    threads_.clear();
    last_.clear();
    lastSince_ = 0;
    // Posts numbered up to this count are passed over when current() looks for the last call
    // begun.
    boardPostsBefore_ = board_ != nullptr ? board_->posts() : 0;
    LeaveCriticalSection(&lock_);
}

std::string CallTracker::current() const
{
    // One snapshot serves both loops below, so they judge the same posts.
    const std::vector<PostedCall> board = posted();
    EnterCriticalSection(&lock_);
    std::string last = last_;
    const ULONGLONG lastSince = lastSince_;
    uint64_t newestPost = boardPostsBefore_;
    LeaveCriticalSection(&lock_);
    // The last one begun, on the board or by a line.
    for (const PostedCall& call : board)
        if (call.sequence > newestPost && call.since >= lastSince) {
            newestPost = call.sequence;
            last = call.text;
        }
    std::string call = last;
    ULONGLONG newest = 0;
    // On equal start times the later entry wins, and running() lists posted calls last. With
    // nothing running, the last call begun stays.
    for (const Running& running : running(board))
        if (running.since >= newest) {
            newest = running.since;
            call = running.call;
        }
    return call;
}

std::string secondsText(ULONGLONG milliseconds)
{
    // 2000 gives "2 s", 1500 gives "1.5 s".
    char text[32];
    if (milliseconds % 1000 == 0)
        std::snprintf(text, sizeof text, "%llu s", milliseconds / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

std::string overdueText(const CallTracker::Running& call)
{
    if (call.held)
        return call.call + " did not end within its own wait of " + secondsText(call.allowed);
    return call.call + " did not return within " + secondsText(call.allowed) + ", the budget of one call (--timeout)";
}
