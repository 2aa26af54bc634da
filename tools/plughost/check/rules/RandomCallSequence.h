// The random family's call sequence: seeded calls to every export into
// host memory with canaries and guard pages, each judged by what its
// contract lets it write (RandomRules.cpp says how).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostBuffers.h"
#include "RuleContext.h"
#include "SeededRandom.h"
#include "WideExports.h"
#include "WriteModel.h"

// A record inside a placed object, predicted by the write model.
struct PlacedRecord {
    size_t offset;
    bool parameter;     // a TParCompo, else a TCompo
    std::string where;  // "element 1", "the record"
};

// One host object placed for a call, and the bytes the call may write into
// it when it returns and when it fails; `predict` puts what the write model
// predicts of its records into the expected image.
struct Placed {
    std::string name;
    HostRegion* region;
    std::vector<std::pair<size_t, size_t>> mayWrite, mayWriteFailing;
    std::vector<PlacedRecord> records;
    std::function<void(bool raised)> predict;
};

class CallSequence {
public:
    CallSequence(RuleContext& context, const TFerolindeExports& e, const WriteModel& model, uint64_t seed);
    ~CallSequence() { returnBitmaps(); }

    // Makes call `number`; false (with the failure recorded) when it, or
    // the call before it after it returned, wrote where it may not.
    bool run(int number);
    std::string summary() const
    {
        return std::to_string(returned_) + " returned, " + std::to_string(raised_) + " raised";
    }

private:
    uint64_t narrow(uint64_t value, unsigned bits)
    {
        const uint64_t low = (uint64_t{1} << bits) - 1;
        return junk_ ? withJunkAbove(random_.next(), bits, value) : value & low;
    }
    std::string shown(uint64_t passed, int64_t value)
    {
        return junk_ ? hex(passed) + " (" + std::to_string(value) + ")" : std::to_string(value);
    }
    void argument(const char* name, const std::string& value)
    {
        call_ += (call_.back() == '(' ? "" : ", ") + std::string(name) + " " + value;
    }
    Placed& place(const char* name, size_t bytes, size_t unit, uint8_t fill)
    {
        HostRegion& region = *regions_[used_++];
        region.place(bytes, drawTail(random_, unit), fill);
        placed_.push_back({name, &region, {}, {}, {}, nullptr});
        return placed_.back();
    }

    uint16_t drawLanguage();
    int32_t drawSize();
    int32_t drawMaximum();
    // A text buffer for `size`, and what the call may write into it.
    wchar_t* textBuffer(int32_t size);
    // A host array as a host may hand it over; its variable, and the element
    // a call may write at `index` (if any) into mayWrite.
    template <typename Element>
    Element* const* hostArray(const char* name, uint16_t& index, std::vector<std::pair<size_t, size_t>>& writable,
                              Placed*& array, int64_t& count);

    void fixedAnswer(int which);
    void languageStore(int which);
    void getCompo();
    void printCompo();
    void identity();
    void recordWriter(bool initFlag);
    void makeCompo();
    void initParCompo();
    void bitmap(bool donne);
    void supImage();
    void returnBitmaps();
    // True when the memory of the call before `number` is still as that
    // call was judged to have left it.
    bool unchangedSinceJudged(int number);

    // Fills the records of a placed object with a poison pattern, one time in
    // two (else they keep its fill), and notes them for the messages.
    void poisonRecords(Placed& placed, size_t first, size_t count, size_t bytes, bool parameter);
    // The expected image of the TCompo at `offset` of `region`, after `writer`.
    void predictCompo(HostRegion& region, size_t offset, CompoWriter writer) const
    {
        const std::vector<uint8_t> after = model_.compoAfter(writer, region.expected() + offset);
        std::memcpy(region.expected() + offset, after.data(), after.size());
    }

    RuleContext& check_;
    const TFerolindeExports& e_;
    const WriteModel& model_;
    WideExports wide_;
    SeededRandom random_;
    std::unique_ptr<HostRegion> regions_[8];
    size_t used_ = 0;
    std::vector<Placed> placed_;
    std::string call_;
    std::function<void()> invoke_;
    std::function<void()> afterwards_;  // on return: keeps the bitmaps handed out
    bool junk_ = false;
    std::vector<HBITMAP> live_;
    int returned_ = 0, raised_ = 0;
};
