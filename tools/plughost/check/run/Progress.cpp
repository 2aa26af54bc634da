#include "Progress.h"

#include <algorithm>
#include <cstdio>

namespace {

// A pipe gets a line per finished rule, and while none finishes, one every
// QuietMilliseconds on what is running: a hang under a long budget is
// never silent for minutes.
constexpr ULONGLONG QuietMilliseconds = 15000;

}  // namespace

Progress::Progress(ProgressShown shown, const Console& console, const std::vector<DllRules>& dlls)
    : shown_(shown), console_(console), named_(dlls.size() > 1)
{
    for (const DllRules& dll : dlls) {
        total_ += dll.rules.size();
        const size_t slash = dll.settings.dllPath.find_last_of(L"\\/");
        names_.push_back(utf8(dll.settings.dllPath.substr(slash == std::wstring::npos ? 0 : slash + 1)));
    }
}

Progress::~Progress()
{
    if (shown_ == ProgressShown::Line && width_ > 0)
        console_.error("\r" + std::string(width_, ' ') + "\r");
}

std::string Progress::ruleName(size_t dll, const Rule& rule) const
{
    return named_ ? names_[dll] + " " + rule.id : std::string(rule.id);
}

void Progress::finished(size_t dll, const RuleResult& result)
{
    ++done_;
    // The rules an interruption leaves are in the results, not a line each here.
    if (shown_ != ProgressShown::Lines || result.verdict == Verdict::Interrupted)
        return;
    char line[64];
    std::snprintf(line, sizeof line, "[%zu/%zu] %-8s ", done_, total_, verdictName(result.verdict));
    console_.error("plughost check: " + std::string(line) + ruleName(dll, *result.rule) + "\n");
    lastLine_ = GetTickCount64();
}

void Progress::tick(const std::vector<std::string>& running)
{
    const ULONGLONG now = GetTickCount64();
    std::string list;
    for (const std::string& rule : running)
        list += (list.empty() ? "" : ", ") + rule;
    char count[48];
    std::snprintf(count, sizeof count, "[%zu/%zu] ", done_, total_);
    if (shown_ == ProgressShown::Lines && now >= lastLine_ + QuietMilliseconds && !running.empty()) {
        console_.error("plughost check: " + std::string(count) + "running: " + list + "\n");
        lastLine_ = now;
    } else if (shown_ == ProgressShown::Line && now >= lastLine_ + 200) {
        std::string line = count + (list.empty() ? std::string() : "running: " + list);
        if (line.size() > 78)
            line = line.substr(0, 75) + "...";
        const size_t width = std::max(width_, line.size());
        console_.error("\r" + line + std::string(width - line.size(), ' '));
        width_ = line.size();
        lastLine_ = now;
    }
}
