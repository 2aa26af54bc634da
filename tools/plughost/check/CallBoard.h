// The calls running in a rule's child, in memory that the child and its
// parent share. The child posts each call of the component on a slot before
// it makes it and frees the slot when the call came back; the parent reads
// the board when it looks for a call past its budget, or for the call a
// child ended in. A line on the pipe for each call and each return would
// cost the prefix's one Wine server two requests, more than most calls cost
// themselves; a post costs none.
//
// A slot is read as a sequence lock: `sequence` and `state` read the same
// before and after a copy, or the copy is dropped and read at the next look.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t CallBoardSlots = 256;
constexpr size_t CallTextBytes = 512;  // with its ending zero; a longer text is cut

struct CallSlot {
    enum State : uint32_t { Free, Writing, Running };
    std::atomic<uint32_t> state;
    uint32_t thread;
    std::atomic<uint64_t> sequence;  // the board's count of posts, at this one
    uint64_t since;                  // GetTickCount64() at the post
    uint32_t waitMilliseconds;       // held: what the rule waits on purpose
    uint32_t held;                   // 0: a call within the budget of one call
    char text[CallTextBytes];
};

struct CallBoardMemory {
    std::atomic<uint64_t> posts;
    std::atomic<uint32_t> used;  // slots ever taken: the parent looks no further
    uint32_t unused;
    CallSlot slots[CallBoardSlots];
};

// Both processes are 64-bit plughost: the layout only has to agree with itself.
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the board's counters are shared between processes");
static_assert(offsetof(CallSlot, text) == 32 && sizeof(CallSlot) == 32 + CallTextBytes, "CallSlot layout");
static_assert(offsetof(CallBoardMemory, slots) == 16, "CallBoardMemory layout");

// A call read from the board.
struct PostedCall {
    DWORD thread = 0;
    uint64_t sequence = 0;
    ULONGLONG since = 0;
    unsigned waitMilliseconds = 0;
    bool held = false;
    bool running = false;  // false: it came back, and is the last posted on its slot
    std::string text;
};

class CallBoard {
public:
    CallBoard() = default;
    ~CallBoard();
    CallBoard(const CallBoard&) = delete;
    CallBoard& operator=(const CallBoard&) = delete;

    // The parent's side: a fresh board, whose handle a child started next
    // inherits (and no child after it, once `stopInheriting`).
    bool create();
    void stopInheriting();
    // The child's side: the board of the handle it inherited, of which it
    // takes the first `slotsToUse` slots.
    bool open(HANDLE inherited, size_t slotsToUse = CallBoardSlots);
    HANDLE handle() const { return mapping_; }
    bool ready() const { return memory_ != nullptr; }

    // Posts a call of the calling thread: its slot, or -1 when the board is full.
    int post(const std::string& call, unsigned waitMilliseconds, bool held);
    void free(int slot);

    // Every slot that a consistent copy could be read from, running or not.
    std::vector<PostedCall> read() const;
    // How many calls were posted so far: the sequence of the newest.
    uint64_t posts() const { return memory_ != nullptr ? memory_->posts.load() : 0; }

private:
    void release();

    HANDLE mapping_ = nullptr;
    CallBoardMemory* memory_ = nullptr;
    size_t slotsToUse_ = CallBoardSlots;
};
