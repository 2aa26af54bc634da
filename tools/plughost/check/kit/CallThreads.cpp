#include "CallThreads.h"

#include <utility>

#include "LockProbe.h"

std::string lockProbeFailure(const LockProbe& probe)
{
    const std::string calls = lockedExportList();
    return probe.raised() ? "one of " + calls + " raised on another thread"
                          : "another thread's " + calls + " did not return within 5 s";
}

TrappedCall::TrappedCall(AccessTraps& traps, std::function<void()> call) : traps_(traps), call_(std::move(call))
{
    thread_ = std::make_unique<HostThread>([this] { outcome_.caught = catchingSeh(call_); });
}

TrappedCall::~TrappedCall()
{
    traps_.releaseAll();
    thread_.reset();
}

const char* TrappedCall::waitForStop(DWORD timeoutMilliseconds)
{
    return traps_.waitForStop(thread_->handle(), timeoutMilliseconds);
}

bool TrappedCall::release(DWORD timeoutMilliseconds)
{
    traps_.releaseAll();
    return thread_->returnedWithin(timeoutMilliseconds);
}

CallsOnThreads::CallsOnThreads(std::vector<Entry> calls) : entries_(std::move(calls)), outcomes_(entries_.size())
{
    for (size_t i = 0; i < entries_.size(); ++i)
        threads_.push_back(
            std::make_unique<HostThread>([this, i] { outcomes_[i].caught = catchingSeh(entries_[i].call); }));
}

CallsOnThreads::~CallsOnThreads()
{
    // One bound for all of them, not one each: whatever is still stuck is ended.
    allReturnedWithin(5000);
    for (const auto& thread : threads_)
        if (!thread->returnedWithin(0))
            TerminateThread(thread->handle(), 1);
}

std::vector<HANDLE> CallsOnThreads::threads() const
{
    std::vector<HANDLE> handles;
    for (const auto& thread : threads_)
        handles.push_back(thread->handle());
    return handles;
}

bool CallsOnThreads::allReturnedWithin(DWORD timeoutMilliseconds) const
{
    const std::vector<HANDLE> handles = threads();
    return handles.empty() || WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                                                     timeoutMilliseconds) == WAIT_OBJECT_0;
}
