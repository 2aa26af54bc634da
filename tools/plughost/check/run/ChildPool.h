// The pool: the rules of every DLL in children, -j at a time: each rule
// that needs a process of its own alone (Rule::ownProcess), the others in
// batches, a child for several rules;
// a child whose call outlives its budget is ended, one that never began is
// started again, and a DLL whose load never returned or faulted has its
// other rules skipped.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Progress.h"
#include "RuleRunner.h"

class ChildPool {
public:
    ChildPool(std::vector<DllRules>& dlls, Progress& progress);
    // Runs until every rule has its result, or Ctrl-C ends the run.
    void run();

private:
    // Every rule a waiting child, those that wait on purpose first; --skip's results stored.
    void queue();
    // Starts waiting children while the pool has room.
    void launch();
    // Until a child ends, or the next deadline of one.
    void waitForChildren();
    // Takes the children that ended, or have to be ended, out of the pool.
    void reap();
    // Why a running child has to be ended ("" while it may go on); `neverBegan`: it never said "start".
    std::string whyEnd(const Child& child, ULONGLONG now, bool& neverBegan) const;
    // A child that never began runs no code of the component: started again, or the machine's error.
    void restartNeverBegan(const Child& done, DWORD status);
    // A batch's verdicts so far: PASSED and SKIPPED stored, the others
    // confirmed by the rule alone in a child of its own.
    void storeBatchResults(Child& batch);
    // A batch that ended, by itself or ended for a hang: what it never got to runs in fresh children.
    void endBatch(Child& done, bool endedItself);
    // The results of a child's rules from the one running on, each the same.
    void storeRest(const Child& child, Verdict verdict, const std::string& reason);
    // A load that never returned or faulted: the DLL's other rules are skipped.
    void spreadLoadFailure(const Child& done, RuleResult& result);
    // Ctrl-C: every child is ended, every rule left INTERRUPTED.
    void interruptAll();
    void store(size_t dll, size_t index, RuleResult result);

    std::vector<DllRules>& dlls_;
    Progress& progress_;
    std::deque<std::unique_ptr<Child>> waiting_;
    std::vector<std::unique_ptr<Child>> running_;
    std::vector<ULONGLONG> firstLaunch_, lastEnd_;
    // Per DLL: set once its load never returned or faulted.
    std::vector<std::string> loadFailure_;
    unsigned jobs_ = 1;
    unsigned childrenStarted_ = 0;
    ULONGLONG ruleLimit_ = 0;
    size_t heavyAtOnce_ = 1;
};
