// How far a run has got, on standard error (ProgressShown): a line per
// finished rule, or one line rewritten in place.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Console.h"
#include "RuleRunner.h"

class Progress {
public:
    Progress(ProgressShown shown, const Console& console, const std::vector<DllRules>& dlls);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The rule's ID, after its DLL's file name when the run has several.
    std::string ruleName(size_t dll, const Rule& rule) const;
    void finished(size_t dll, const RuleResult& result);
    // `running`: what runs now, one entry a rule.
    void tick(const std::vector<std::string>& running);

private:
    ProgressShown shown_;
    const Console& console_;
    bool named_;
    std::vector<std::string> names_;
    size_t total_ = 0;
    size_t done_ = 0;
    ULONGLONG lastLine_ = GetTickCount64();
    size_t width_ = 0;
};
