#include "CallTracker.h"

#include <algorithm>
#include <cstdio>

void CallTracker::begin(DWORD thread, const std::string& call, ULONGLONG allowed, bool held)
{
    EnterCriticalSection(&lock_);
    threads_[thread].push_back({call, GetTickCount64(), allowed, held});
    last_ = call;
    LeaveCriticalSection(&lock_);
}

void CallTracker::end(DWORD thread)
{
    EnterCriticalSection(&lock_);
    auto found = threads_.find(thread);
    if (found != threads_.end() && !found->second.empty()) {
        found->second.pop_back();
        if (found->second.empty())
            threads_.erase(found);
    }
    LeaveCriticalSection(&lock_);
}

bool CallTracker::overdue(ULONGLONG now, Running& call) const
{
    EnterCriticalSection(&lock_);
    bool found = false;
    for (const auto& thread : threads_)
        for (const Running& running : thread.second)
            if (!found && now >= running.since + running.allowed) {
                call = running;
                found = true;
            }
    LeaveCriticalSection(&lock_);
    return found;
}

ULONGLONG CallTracker::nextDeadline() const
{
    EnterCriticalSection(&lock_);
    ULONGLONG deadline = ~0ull;
    for (const auto& thread : threads_)
        for (const Running& running : thread.second)
            deadline = std::min(deadline, running.since + running.allowed);
    LeaveCriticalSection(&lock_);
    return deadline;
}

bool CallTracker::anyRunning() const
{
    EnterCriticalSection(&lock_);
    const bool any = !threads_.empty();
    LeaveCriticalSection(&lock_);
    return any;
}

void CallTracker::clear()
{
    EnterCriticalSection(&lock_);
    threads_.clear();
    last_.clear();
    LeaveCriticalSection(&lock_);
}

std::string CallTracker::current() const
{
    EnterCriticalSection(&lock_);
    std::string call = last_;
    ULONGLONG newest = 0;
    for (const auto& thread : threads_)
        for (const Running& running : thread.second)
            if (running.since >= newest) {
                newest = running.since;
                call = running.call;
            }
    LeaveCriticalSection(&lock_);
    return call;
}

std::string secondsText(ULONGLONG milliseconds)
{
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
