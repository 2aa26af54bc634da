// plughost check: the host's contract, checked against any component DLL.
//
// Each rule is one function that plays the host against the component and
// judges it only by what the component answers: its own answers to other
// calls, the host's records and buffers after each call. A rule never knows
// one component's texts, numbers or picture; those are judged by the expect
// family, against a report of a trusted build (--expect).
//
// Every rule runs in a child process, alone or in a batch (RuleRunner.h). The child
// tells the parent each call before it makes it, so a fault or a hang names
// the export that was being called and its arguments.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "ExpectedAnswers.h"
#include "FerolindeExports.h"
#include "Rule.h"
#include "SehCatch.h"

// What one rule concluded, before the runner turns it into a verdict
// (a failed SHOULD rule is a WARNING; MachineShort: this machine could not
// give the rule what it needs, threads or memory, an ERROR).
enum class RuleConclusion { Passed, Failed, Skipped, MachineShort };

class WriteModel;

// One failure of a rule: the call, what happened, what the contract expected.
struct RuleFailure {
    std::string called, happened, expected;
};
constexpr size_t MostKeptFailures = 100;

// How much work a rule does: --level 1 to 10. At DefaultDepthLevel the rules
// do what their lines say; RuleContext::scaled() turns that amount into another
// level's (DepthPercent: level 1 a tenth, level 10 eight times as much).
constexpr int LowestDepthLevel = 1, DefaultDepthLevel = 5, HighestDepthLevel = 10;
constexpr int DepthPercent[HighestDepthLevel] = {10, 20, 40, 70, 100, 150, 200, 300, 500, 800};

// How RuleContext announces the DLL's load.
constexpr const char LoadCall[] = "LoadLibraryW";

// Where a running rule sends what it does: to the parent through a pipe, or
// into plughost's own report with --in-process. Any thread of the rule may
// use it, so RuleContext::call works on the rule's own threads too.
class CheckChannel {
public:
    virtual ~CheckChannel() = default;
    // The call about to be made on this thread, e.g. "GetCompo(buffer of 5,
    // size 5, language 9, 0)"; returned() when it came back (or raised). It
    // must return within the budget of one call (--timeout).
    virtual void calling(const std::string& call) = 0;
    // The same for what the rule holds on purpose (a trapped writer, the
    // attach of many threads, a wait for other threads): measured against
    // its own wait, never against the budget of one call.
    virtual void holding(const std::string& call, unsigned waitMilliseconds) = 0;
    virtual void returned() = 0;
    // A line worth keeping in the rule's output, e.g. a figure measured.
    virtual void note(const std::string& text) = 0;
};

// What an export call did, read as a host built on the class library reads
// it. The error object's parts are read only where they are readable.
struct CallOutcome {
    CaughtException caught{};
    bool raised() const { return caught.raised != 0; }
    bool isPluginError() const { return caught.raised && caught.code == FEROLINDE_ERROR_CODE && caught.hasErrorObject; }
    // "raised ERangeError (kind 1): <message>", "raised exception 0xC0000005", "returned".
    std::string describe() const;
};

// The context a rule runs in.
class RuleContext {
public:
    RuleContext(const std::wstring& dllPath, uint64_t seed, int level, const ExpectedAnswers* expected,
                CheckChannel& channel);
    ~RuleContext();
    RuleContext(const RuleContext&) = delete;
    RuleContext& operator=(const RuleContext&) = delete;

    const std::wstring& dllPath() const { return dllPath_; }
    // The seed of the random draws; a rule that reads it draws from it, and
    // --repeat then names the seeds of the runs that failed.
    uint64_t seed() const
    {
        seedUsed_ = true;
        return seed_;
    }
    bool seedUsed() const { return seedUsed_; }
    // The depth level (--level), and an amount of work at the default level
    // (calls, cycles, threads, rounds) scaled to it; never below 1.
    int level() const { return level_; }
    int scaled(int defaultLevelAmount) const;
    // A wait for scaled work: longer at higher levels, never shorter than
    // the default level's, which a loaded machine needs already.
    unsigned scaledWait(unsigned defaultLevelMilliseconds) const;
    // The trusted build's answers (--expect), or null.
    const ExpectedAnswers* expected() const { return expected_; }

    // Loads the DLL (once; later calls give the same) and binds every export
    // by name, whatever its ordinal. A rule that needs an export the DLL
    // lacks is skipped: require() skips the rule and returns false.
    const TFerolindeExports& plugin();
    HMODULE module();
    bool require(std::initializer_list<const char*> exportNames);
    // True when the DLL loads and has every named export, and skips nothing:
    // for a rule that makes the calls it can and leaves the rest to
    // binary.exports.
    bool has(const std::vector<const char*>& exportNames);
    // Unloads what plugin() loaded, and loads it afresh on the next plugin().
    void unload();
    // The component's own record answers (WriteModel.h), learned once for
    // the rule from its own calls; null where it lacks a writer they are
    // learned from, or where they could not be learned (with the failures
    // recorded).
    const WriteModel* writeModel();

    // Tells the parent about the call, then makes it under the host's
    // structured-exception handler. A fault (access violation and the like)
    // never comes back here: the child's handler reports it as CRASHED with
    // this call, or as FAILED when it touched a fence page of host memory.
    template <typename Call> CallOutcome call(const std::string& description, const Call& body)
    {
        channel_.calling(description);
        CallOutcome outcome;
        outcome.caught = catchingSeh(body);
        channel_.returned();
        return outcome;
    }

    // The rest is for the rule's own thread.
    //
    // A broken rule: what was called and with what, what happened, and
    // what the contract expected. The first MostKeptFailures are kept, each
    // with its own text; past them only the count goes on.
    void fail(const std::string& called, const std::string& happened, const std::string& expected);
    // The rule cannot be judged here (the platform does not give a figure,
    // an export is missing): skipped, with the reason.
    void skip(const std::string& reason);
    // This machine could not give the rule what it needs (threads that will
    // not start, memory), as measured without the DLL: ERROR, never HUNG or
    // FAILED, whatever else the rule saw. The reason says what was short.
    void machineShort(const std::string& reason);
    void note(const std::string& text) { channel_.note(text); }
    CheckChannel& channel() { return channel_; }

    RuleConclusion conclusion() const;
    bool failed() const { return failureCount_ > 0; }
    const std::vector<RuleFailure>& failures() const { return failures_; }
    int failureCount() const { return failureCount_; }
    const std::string& skipReason() const { return skipReason_; }
    const std::string& machineShortReason() const { return machineShortReason_; }

private:
    std::wstring dllPath_;
    uint64_t seed_;
    mutable bool seedUsed_ = false;
    int level_;
    const ExpectedAnswers* expected_;
    CheckChannel& channel_;
    HMODULE module_ = nullptr;
    TFerolindeExports exports_{};
    std::unique_ptr<WriteModel> writeModel_;
    bool writeModelTried_ = false;
    std::vector<RuleFailure> failures_;
    int failureCount_ = 0;
    bool skipped_ = false;
    std::string skipReason_;
    std::string machineShortReason_;
};

// How the rules quote a text in their messages (hex() is in Hex.h).
std::string quoted(const std::wstring& text);  // "…" in UTF-8, \uXXXX for control characters
