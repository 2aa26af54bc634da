/*
 * Posts running calls in shared memory, so that another process can see what each thread is doing.
 * One side makes the mapping with create, and the other maps the inherited handle with open. post
 * takes a slot from Free through Writing to Running; free changes only the state, so read can
 * still report the last call of a freed slot. read takes no lock and instead drops a slot that
 * changed while it was copied.
 */
#include "CallBoard.h"

#include <algorithm>
#include <cstring>

CallBoard::~CallBoard()
{
    release();
}

void CallBoard::release()
{
    if (memory_ != nullptr)
        UnmapViewOfFile(memory_);
    if (mapping_ != nullptr)
        CloseHandle(mapping_);
    memory_ = nullptr;
    mapping_ = nullptr;
}

bool CallBoard::create()
{
    release();  // a child started again gets a board of its own
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    mapping_ =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0, sizeof(CallBoardMemory), nullptr);
    if (mapping_ == nullptr)
        return false;
    memory_ = static_cast<CallBoardMemory*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    return memory_ != nullptr;  // a fresh mapping reads as zeros: every slot Free
}

void CallBoard::stopInheriting()
{
    if (mapping_ != nullptr)
        SetHandleInformation(mapping_, HANDLE_FLAG_INHERIT, 0);
}

bool CallBoard::open(HANDLE inherited, size_t slotsToUse)
{
    mapping_ = inherited;
    // Keeps post inside the slot array. With 0 slots the search in post does not run and it
    // returns -1.
    slotsToUse_ = std::min(slotsToUse, CallBoardSlots);
    memory_ = static_cast<CallBoardMemory*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    return memory_ != nullptr;
}

// Returns the slot to pass to free, or -1 when all usable slots are taken and the call goes
// unposted; free ignores -1.
int CallBoard::post(const std::string& call, unsigned waitMilliseconds, bool held)
{
    const DWORD thread = GetCurrentThreadId();
    // Visits each usable slot at most once, wrapping at the end: thread 4104 with 8 slots starts
    // at 1026 % 8 = 2 and ends at 1.
    for (size_t i = 0; i < slotsToUse_; ++i) {
        // Threads start their search apart, so that most find their first slot free.
        const size_t at = (thread / 4 + i) % slotsToUse_;
        CallSlot& slot = memory_->slots[at];
        // Set anew for each slot, because a failed exchange overwrites it with the state it found.
        uint32_t free = CallSlot::Free;
        if (!slot.state.compare_exchange_strong(free, CallSlot::Writing, std::memory_order_acquire))
            continue;
        slot.thread = thread;
        slot.since = GetTickCount64();
        slot.waitMilliseconds = waitMilliseconds;
        slot.held = held ? 1 : 0;
        const size_t length = std::min(call.size(), CallTextBytes - 1);
        std::memcpy(slot.text, call.data(), length);
        slot.text[length] = 0;
        // Numbers start at 1, which leaves 0 to mean a slot never posted to.
        slot.sequence.store(memory_->posts.fetch_add(1) + 1, std::memory_order_relaxed);
        // Raises the count of slots read must visit, never lowering it. A failed exchange reloads
        // `used`, and the loop ends once another thread has raised it far enough.
        uint32_t used = memory_->used.load();
        while (used < at + 1 && !memory_->used.compare_exchange_weak(used, static_cast<uint32_t>(at + 1))) {
        }
        // Must come last: the release makes the fields above visible to a reader that sees
        // Running.
        slot.state.store(CallSlot::Running, std::memory_order_release);
        return static_cast<int>(at);
    }
    return -1;
}

void CallBoard::free(int slot)
{
    if (slot >= 0 && static_cast<size_t>(slot) < CallBoardSlots)
        memory_->slots[slot].state.store(CallSlot::Free, std::memory_order_release);
}

std::vector<PostedCall> CallBoard::read() const
{
    std::vector<PostedCall> calls;
    if (memory_ == nullptr)
        return calls;
    const size_t used = std::min<size_t>(memory_->used.load(std::memory_order_acquire), CallBoardSlots);
    for (size_t i = 0; i < used; ++i) {
        const CallSlot& slot = memory_->slots[i];
        const uint32_t state = slot.state.load(std::memory_order_acquire);
        const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (state == CallSlot::Writing || sequence == 0)
            continue;
        PostedCall call;
        char text[CallTextBytes];
        call.thread = slot.thread;
        call.since = slot.since;
        call.waitMilliseconds = slot.waitMilliseconds;
        call.held = slot.held != 0;
        std::memcpy(text, slot.text, sizeof text);
        std::atomic_thread_fence(std::memory_order_acquire);
        // The state alone would miss a slot freed and posted again during the copy: it reads
        // Running both times, but its sequence differs.
        if (slot.state.load(std::memory_order_relaxed) != state ||
            slot.sequence.load(std::memory_order_relaxed) != sequence)
            continue;
        text[CallTextBytes - 1] = 0;
        call.sequence = sequence;
        call.running = state == CallSlot::Running;
        call.text = text;
        calls.push_back(std::move(call));
    }
    return calls;
}
