// The parent's side: starts a child per rule, -j at a time, follows each
// child's calls from its lines, and ends a child whose call outlives its
// budget. The child's side is RuleChild.cpp.
#include "RuleRunner.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "Console.h"
#include "HostThread.h"
#include "RuleProtocol.h"

const char* verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Passed: return "PASSED";
    case Verdict::Failed: return "FAILED";
    case Verdict::Warning: return "WARNING";
    case Verdict::Skipped: return "SKIPPED";
    case Verdict::Crashed: return "CRASHED";
    case Verdict::Hung: return "HUNG";
    case Verdict::Error: return "ERROR";
    case Verdict::Interrupted: return "INTERRUPTED";
    case Verdict::Xfail: return "XFAIL";
    case Verdict::Xpass: return "XPASS";
    }
    return "?";
}

namespace {

Verdict failedVerdict(const Rule& rule)
{
    // The child applies the same mapping when it sends its verdict, so a Should rule ends as a
    // warning on either path.
    return rule.level == RuleLevel::Should ? Verdict::Warning : Verdict::Failed;
}

}  // namespace

RuleResult concludedResult(const Rule& rule, const Check& check)
{
    RuleResult result;
    result.rule = &rule;
    result.drewSeed = check.seedUsed();
    switch (check.conclusion()) {
    case RuleConclusion::Passed:
        result.verdict = Verdict::Passed;
        break;
    case RuleConclusion::Skipped:
        result.verdict = Verdict::Skipped;
        result.reason = check.skipReason();
        break;
    case RuleConclusion::Failed:
        result.verdict = failedVerdict(rule);
        result.failures = check.failures();
        result.failureCount = check.failureCount();
        break;
    case RuleConclusion::MachineShort:
        result.verdict = Verdict::Error;
        result.reason = "this machine could not give the rule what it needs: " + check.machineShortReason() +
                        "; an error of this machine, not of the component";
        break;
    }
    return result;
}

std::string skipReasonFor(const Rule& rule, const RunSettings& settings)
{
    // The first matching entry wins, so the order of the skips matters. Callers use the returned
    // reason itself as the flag: empty means that the rule runs.
    for (const auto& skip : settings.skips)
        if (ruleMatches(skip.first, rule))
            return skip.second;
    return "";
}

namespace {

// A child that has not said "start" by then never began: no code of the
// component ran in it. Wine may take seconds to start a process on a
// loaded machine, so this is no budget of a call.
constexpr ULONGLONG ChildStartMilliseconds = 30000;
// A child that never began is started again, at most this many times.
constexpr int MostChildStarts = 3;
// The budget of a whole rule, when no call is running that a budget of
// its own would end: plughost's own work between calls.
ULONGLONG ruleLimitMilliseconds(const RunSettings& settings)
{
    // Six call budgets, but at least a minute: a timeout of 5 s gives 60 s, one of 20 s gives 120
    // s.
    return std::max<ULONGLONG>(60000, 6000ull * settings.timeoutSeconds);
}

// The rules that start many threads at once (lifecycle.threads 256 at the
// default level), each more at a higher level. The pool runs at most
// ThreadHeavyAtDefaultLevel of them together at the default level, fewer as
// their threads grow (two at level 10): some 4,000 threads at once, which a
// machine holds, where one rule's count for each of many DLLs is too many.
const char* const ThreadHeavyRules[] = {"lifecycle.threads", "stress.*"};
constexpr int ThreadHeavyAtDefaultLevel = 16;

bool threadHeavy(const Rule& rule)
{
    for (const char* glob : ThreadHeavyRules)
        if (ruleMatches(glob, rule))
            return true;
    return false;
}

size_t threadHeavyAtOnce(int level)
{
    return static_cast<size_t>(std::max(1, ThreadHeavyAtDefaultLevel * 100 / DepthPercent[level - 1]));
}

// Set by Ctrl-C (CTRL_C_EVENT, as Wine makes of SIGINT), or when the console
// closes: the run ends its children and reports what it has.
std::atomic<bool> interruptRequested{false};

BOOL WINAPI onConsoleControl(DWORD)
{
    interruptRequested = true;
    return TRUE;
}

const char InterruptedWhileRunning[] = "the run was interrupted (Ctrl-C) while the rule ran; its child was ended";
const char InterruptedBeforeStart[] = "not run: the run was interrupted (Ctrl-C) before the rule started";

// Every child sits in this job, which ends them all when plughost ends,
// however it ends: its one handle is plughost's own, closed by the system
// with the process (Ctrl-C, a signal, a crash or TerminateProcess alike).
// plughost is in it too, so that a child is in it from its creation on, and
// one being created when plughost is killed goes with it.
HANDLE childJob()
{
    static const HANDLE job = [] {
        const HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr) {
            SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
            AssignProcessToJobObject(made, GetCurrentProcess());
        }
        return made;
    }();
    return job;
}

std::string secondsText(ULONGLONG milliseconds)
{
    // Whole seconds print without a fraction: 30000 gives "30 s", 1500 gives "1.5 s".
    char text[32];
    if (milliseconds % 1000 == 0)
        std::snprintf(text, sizeof text, "%llu s", milliseconds / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

// The calls running on each thread of a rule, with what each may take:
// filled from the child's lines, or by the rule itself with --in-process.
class CallTracker {
public:
    // Times are milliseconds of GetTickCount64. A call is overdue from since + allowed on; held
    // marks a wait the rule makes on purpose and changes the wording of the message.
    struct Running {
        std::string call;
        ULONGLONG since = 0;
        ULONGLONG allowed = 0;
        bool held = false;
    };

    CallTracker() { InitializeCriticalSection(&lock_); }
    ~CallTracker() { DeleteCriticalSection(&lock_); }
    CallTracker(const CallTracker&) = delete;
    CallTracker& operator=(const CallTracker&) = delete;

    void begin(DWORD thread, const std::string& call, ULONGLONG allowed, bool held)
    {
        EnterCriticalSection(&lock_);
        // The clock starts when the announcement arrives here, so a line delayed in the pipe
        // starts its budget late, not early. Calls made inside a call stack up behind it on the
        // same thread.
        threads_[thread].push_back({call, GetTickCount64(), allowed, held});
        last_ = call;
        LeaveCriticalSection(&lock_);
    }
    void end(DWORD thread)
    {
        EnterCriticalSection(&lock_);
        auto found = threads_.find(thread);
        // A return with no call open on that thread is ignored. Otherwise the innermost call is
        // taken off, as nested calls come back in reverse order.
        if (found != threads_.end() && !found->second.empty()) {
            found->second.pop_back();
            // Threads without a call must leave the map, because anyRunning only asks whether the
            // map is empty.
            if (found->second.empty())
                threads_.erase(found);
        }
        LeaveCriticalSection(&lock_);
    }
    // The call that has run past what it may take, if one has.
    bool overdue(ULONGLONG now, Running& call) const
    {
        // Looks at every nesting level, since an outer call can run out while the inner one is
        // still within its budget. With several overdue, the lowest thread id and its outermost
        // call win. The output argument is left alone when the answer is false.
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
    // When the next running call runs out; none: ~0.
    ULONGLONG nextDeadline() const
    {
        EnterCriticalSection(&lock_);
        // The largest value stands for no deadline, so callers can take the minimum with other
        // limits without a special case.
        ULONGLONG deadline = ~0ull;
        for (const auto& thread : threads_)
            for (const Running& running : thread.second)
                deadline = std::min(deadline, running.since + running.allowed);
        LeaveCriticalSection(&lock_);
        return deadline;
    }
    bool anyRunning() const
    {
        EnterCriticalSection(&lock_);
        const bool any = !threads_.empty();
        LeaveCriticalSection(&lock_);
        return any;
    }
    // The newest call still running, else the last one begun.
    std::string current() const
    {
        EnterCriticalSection(&lock_);
        std::string call = last_;
        ULONGLONG newest = 0;
        // The comparison accepts equal times because the tick count is coarse: of two nested calls
        // begun in the same tick, the inner one, visited later, is named. With nothing running,
        // last_ still names the call that came before a crash or a silent end.
        for (const auto& thread : threads_)
            for (const Running& running : thread.second)
                if (running.since >= newest) {
                    newest = running.since;
                    call = running.call;
                }
        LeaveCriticalSection(&lock_);
        return call;
    }

private:
    // Mutable so that the const queries can take it: with a child, the reader thread changes the
    // map while the scheduling loop reads it.
    mutable CRITICAL_SECTION lock_;
    std::map<DWORD, std::vector<Running>> threads_;
    std::string last_;
};

// "GetCompo(…) did not return within 1 s, the budget of one call (--timeout)".
std::string overdueText(const CallTracker::Running& call)
{
    if (call.held)
        return call.call + " did not end within its own wait of " + secondsText(call.allowed);
    return call.call + " did not return within " + secondsText(call.allowed) +
           ", the budget of one call (--timeout)";
}

// --- progress --------------------------------------------------------------------

// A pipe gets a line per finished rule, and while none finishes, one every
// QuietMilliseconds on what is running: a hang under a long budget is
// never silent for minutes.
constexpr ULONGLONG QuietMilliseconds = 15000;

class Progress {
public:
    Progress(ProgressShown shown, const Console& console, const std::vector<DllRules>& dlls)
        : shown_(shown), console_(console), named_(dlls.size() > 1)
    {
        for (const DllRules& dll : dlls) {
            // The total includes rules that will be skipped, as these are reported through
            // finished as well.
            total_ += dll.rules.size();
            // Keeps what follows the last slash of either kind; a path without a slash is used
            // whole.
            const size_t slash = dll.settings.dllPath.find_last_of(L"\\/");
            names_.push_back(utf8(dll.settings.dllPath.substr(slash == std::wstring::npos ? 0 : slash + 1)));
        }
    }
    ~Progress()
    {
        // Blanks the redrawn line, so that what is printed next starts on a clean row.
        if (shown_ == ProgressShown::Line && width_ > 0)
            console_.error("\r" + std::string(width_, ' ') + "\r");
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    std::string ruleName(size_t dll, const Rule& rule) const
    {
        return named_ ? names_[dll] + " " + rule.id : std::string(rule.id);
    }
    void finished(size_t dll, const RuleResult& result)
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
    // `running`: what runs now, one entry a rule.
    void tick(const std::vector<std::string>& running)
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

// --- children --------------------------------------------------------------------

std::wstring ownPath()
{
    // GetModuleFileNameW returns the full buffer size when the path did not fit, so the buffer
    // doubles (260, 520, ...) until the answer is shorter than it. A failure returns 0 and gives
    // an empty path.
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    return std::wstring(path.data(), length);
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quotedArgument(const std::wstring& argument)
{
    // An empty argument has to be quoted too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. There each is doubled and one more
        // escapes the quote, so one backslash and a quote become three backslashes and a quote;
        // before any other character the run is copied as it is.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// One argument as a POSIX shell reads it back.
std::string shellQuoted(const std::string& argument)
{
    // Only characters on this list go unquoted; a blank, a backslash or a byte outside ASCII leads
    // to single quotes.
    if (!argument.empty() && argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                        "0123456789_-+=./:,@%") == std::string::npos)
        return argument;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the text, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : argument)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One launch of a rule's process. The reader thread holds a plain pointer to this object, so it
// must stay at its address until closeChild has run; that is why the scheduler keeps it in a
// unique_ptr. While the child runs, the scheduler reads only the atomics, the locked tracker and
// the fields that the reader does not write.
struct Child {
    const Rule* rule = nullptr;
    size_t dll = 0;  // in the run's DLLs
    size_t index = 0;
    // Processes created for this rule so far; carried over to the new Child when a launch is
    // repeated.
    int starts = 0;
    PROCESS_INFORMATION process{};
    HANDLE readEnd = nullptr;
    HANDLE reader = nullptr;
    ULONGLONG launched = 0;
    ULONGLONG budget = 0;
    // Set after startedAt, so whoever sees true also finds a valid start time.
    std::atomic<bool> started{false};
    std::atomic<ULONGLONG> startedAt{0};
    CallTracker calls;
    // Filled by the reader thread; read once the child has ended.
    std::string pending;  // a line not yet whole
    RuleResult report;
    // Gathers the three lines that describe one failure, until the last of them completes it.
    RuleFailure failure;
    std::string verdict, crash, fence;
};

void takeLine(Child& child, const std::string& line)
{
    const size_t space = line.find(' ');
    const std::string tag = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (tag == "call" || tag == "hold" || tag == "return") {
        const size_t split = rest.find(' ');
        const DWORD thread = static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10));
        rest = split == std::string::npos ? "" : rest.substr(split + 1);
        if (tag == "return") {
            child.calls.end(thread);
        } else if (tag == "call") {
            child.calls.begin(thread, protocolUnescaped(rest), child.budget, false);
        } else {
            const size_t wait = rest.find(' ');
            const ULONGLONG allowed = std::strtoull(rest.c_str(), nullptr, 10) + child.budget;
            child.calls.begin(thread, protocolUnescaped(wait == std::string::npos ? "" : rest.substr(wait + 1)),
                              allowed, true);
        }
        return;
    }
    const std::string text = protocolUnescaped(rest);
    RuleResult& report = child.report;
    if (tag == "start") {
        child.startedAt = GetTickCount64();
        child.started = true;
    } else if (tag == "note") {
        report.notes.push_back(text);
    } else if (tag == "crash") {
        child.crash = text;
    } else if (tag == "fence") {
        child.fence = text;
    } else if (tag == "failure-called") {
        child.failure.called = text;
    } else if (tag == "failure-happened") {
        child.failure.happened = text;
    } else if (tag == "failure-expected") {
        child.failure.expected = text;
        report.failures.push_back(child.failure);
    } else if (tag == "failures") {
        report.failureCount = std::atoi(text.c_str());
    } else if (tag == "seeded") {
        report.drewSeed = true;
    } else if (tag == "reason") {
        report.reason = text;
    } else if (tag == "verdict") {
        child.verdict = text;
    }
}

// Thread body that drains one child's pipe. It ends when ReadFile fails, which happens once the
// last write handle is closed and the pipe is empty. Reading steadily also keeps the child from
// blocking on a full pipe.
DWORD WINAPI readChild(void* parameter)
{
    Child& child = *static_cast<Child*>(parameter);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(child.readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        // A read can end in the middle of a line or bring several. Whole lines are taken at once
        // and the tail waits for the next read; a last piece without its newline is not taken.
        child.pending.append(buffer, got);
        size_t end;
        while ((end = child.pending.find('\n')) != std::string::npos) {
            takeLine(child, child.pending.substr(0, end));
            child.pending.erase(0, end + 1);
        }
    }
    return 0;
}

bool startChild(Child& child, const RunSettings& settings)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&child.readEnd, &writeEnd, &inheritable, 0))
        return false;
    SetHandleInformation(child.readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);

    std::wstring command = quotedArgument(ownPath()) + L" check --child " +
                           std::wstring(child.rule->id, child.rule->id + std::strlen(child.rule->id)) + L" --start " +
                           std::to_wstring(child.starts + 1) + L" --seed " + std::to_wstring(settings.seed) +
                           L" --level " + std::to_wstring(settings.level);
    if (!settings.expectPath.empty())
        command += L" --expect " + quotedArgument(settings.expectPath);
    command += L" -- " + quotedArgument(settings.dllPath);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = nothing;
    // Suspended until it is in the job: no moment when plughost's end would leave it behind.
    const BOOL created = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                                        &child.process);
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE)
        CloseHandle(nothing);
    if (!created) {
        CloseHandle(child.readEnd);
        child.readEnd = nullptr;
        return false;
    }
    if (childJob() != nullptr)
        AssignProcessToJobObject(childJob(), child.process.hProcess);
    ResumeThread(child.process.hThread);
    CloseHandle(child.process.hThread);
    ++child.starts;
    child.launched = GetTickCount64();
    child.reader = CreateThread(nullptr, 0, readChild, &child, 0, nullptr);
    return true;
}

// Ends a child (when `end`), waits for its last lines and lets its handles go.
DWORD closeChild(Child& child, bool end)
{
    // TerminateProcess only asks for the end, so the process is waited for; its exit code is not
    // final before that.
    if (end) {
        TerminateProcess(child.process.hProcess, 0xDEAD);
        WaitForSingleObject(child.process.hProcess, 5000);
    }
    // The pipe closes with the child: the reader has all it wrote.
    WaitForSingleObject(child.reader, 5000);
    DWORD status = 0;
    // Read after the waits and before the process handle is closed, which the query needs.
    GetExitCodeProcess(child.process.hProcess, &status);
    CloseHandle(child.reader);
    CloseHandle(child.readEnd);
    CloseHandle(child.process.hProcess);
    return status;
}

// For outcomes that do not come from a child's report: skips, machine errors and rules that were
// not run.
RuleResult resultWith(const Rule& rule, Verdict verdict, const std::string& reason)
{
    RuleResult result;
    result.rule = &rule;
    result.verdict = verdict;
    result.reason = reason;
    return result;
}

const char MachineError[] = "this machine could not start a child process";

// The child's lines, and how it ended, as its rule's result. `hung` holds
// why it was ended, or is empty when it ended by itself.
RuleResult resultOf(Child& child, const std::string& hung, DWORD exitStatus)
{
    RuleResult result = std::move(child.report);
    result.rule = child.rule;
    result.seconds = static_cast<double>(GetTickCount64() - child.launched) / 1000.0;
    result.lastCall = child.calls.current();
    char status[64];
    std::snprintf(status, sizeof status, "exit status 0x%08lX", static_cast<unsigned long>(exitStatus));
    if (!hung.empty()) {
        result.verdict = Verdict::Hung;
        result.reason = hung + "; the child was ended";
    } else if (!child.fence.empty()) {
        result.verdict = failedVerdict(*child.rule);
        result.failures.insert(result.failures.begin(),
                               {result.lastCall, child.fence, "every write inside the host's buffer or record"});
        result.failureCount = std::max<int>(result.failureCount + 1, static_cast<int>(result.failures.size()));
    } else if (!child.crash.empty()) {
        result.verdict = Verdict::Crashed;
        result.reason = child.crash;
    } else if (child.verdict == verdictName(Verdict::Failed) || child.verdict == verdictName(Verdict::Warning)) {
        result.verdict = failedVerdict(*child.rule);
    } else if (child.verdict == verdictName(Verdict::Passed)) {
        result.verdict = Verdict::Passed;
    } else if (child.verdict == verdictName(Verdict::Skipped)) {
        result.verdict = Verdict::Skipped;
    } else if (child.verdict == verdictName(Verdict::Error)) {
        result.verdict = Verdict::Error;
    } else {
        result.verdict = Verdict::Crashed;
        result.reason = std::string("the child ended without a verdict (") + status + ")" +
                        (result.lastCall.empty() ? std::string() : ", inside " + result.lastCall);
    }
    return result;
}

// A rule whose load of the DLL never returned or faulted: every other rule
// would only load it again.
bool loadFailed(const RuleResult& result)
{
    // Relies on lastCall being exactly the text with which the load is announced. A hang or crash
    // in any later call says nothing about the other rules.
    return (result.verdict == Verdict::Hung || result.verdict == Verdict::Crashed) && result.lastCall == LoadCall;
}

std::string loadFailureReason(const RuleResult& result)
{
    return std::string("not run: the DLL's load ") + (result.verdict == Verdict::Hung ? "never returned" : "faulted") +
           " (" + result.rule->id + " " + verdictName(result.verdict) + " in " + LoadCall + ")";
}

void runInChildren(std::vector<DllRules>& dlls, Progress& progress)
{
    std::deque<std::unique_ptr<Child>> waiting;
    std::vector<ULONGLONG> firstLaunch(dlls.size(), 0), lastEnd(dlls.size(), 0);
    auto store = [&](size_t dll, size_t index, RuleResult result) {
        RuleResult& slot = dlls[dll].results[index];
        if (slot.rule != nullptr)
            return;
        slot = std::move(result);
        lastEnd[dll] = GetTickCount64();
        progress.finished(dll, slot);
    };
    for (size_t d = 0; d < dlls.size(); ++d) {
        const std::vector<const Rule*>& rules = dlls[d].rules;
        dlls[d].results.assign(rules.size(), RuleResult());
        for (size_t i = 0; i < rules.size(); ++i) {
            const std::string skip = skipReasonFor(*rules[i], dlls[d].settings);
            if (!skip.empty()) {
                store(d, i, resultWith(*rules[i], Verdict::Skipped, skip));
                continue;
            }
            auto child = std::make_unique<Child>();
            child->rule = rules[i];
            child->dll = d;
            child->index = i;
            child->budget = 1000ull * dlls[d].settings.timeoutSeconds;
            waiting.push_back(std::move(child));
        }
    }
    if (dlls.empty())
        return;
    // The rules that wait on purpose (the lock rules' bounded waits, the
    // lifecycle's threads and cycles) start first, so that their waits
    // overlap the others' work; --shuffle keeps the order it drew.
    if (!dlls.front().settings.shuffle)
        std::stable_partition(waiting.begin(), waiting.end(), [](const std::unique_ptr<Child>& child) {
            const std::string family = familyOf(*child->rule);
            return family == "lock" || family == "lifecycle";
        });

    std::vector<std::unique_ptr<Child>> running;
    // Per DLL: set once its load never returned or faulted.
    std::vector<std::string> loadFailure(dlls.size());
    const RunSettings& shared = dlls.front().settings;
    const unsigned jobs = std::max(1u, std::min(shared.jobs, static_cast<unsigned>(MAXIMUM_WAIT_OBJECTS)));
    const ULONGLONG ruleLimit = ruleLimitMilliseconds(shared);
    const size_t heavyAtOnce = threadHeavyAtOnce(shared.level);
    for (;;) {
        if (interruptRequested) {
            for (auto& child : running) {
                closeChild(*child, true);
                store(child->dll, child->index, resultWith(*child->rule, Verdict::Interrupted, InterruptedWhileRunning));
            }
            for (auto& child : waiting)
                store(child->dll, child->index, resultWith(*child->rule, Verdict::Interrupted, InterruptedBeforeStart));
            break;
        }
        size_t heavyRunning = 0;
        for (const auto& child : running)
            heavyRunning += threadHeavy(*child->rule) ? 1 : 0;
        while (running.size() < jobs && !waiting.empty()) {
            // The first in line, past the thread-heavy ones while the machine holds no more of them.
            auto next = waiting.begin();
            while (next != waiting.end() && heavyRunning >= heavyAtOnce && threadHeavy(*(*next)->rule))
                ++next;
            if (next == waiting.end())
                break;
            std::unique_ptr<Child> child = std::move(*next);
            waiting.erase(next);
            if (threadHeavy(*child->rule))
                ++heavyRunning;
            if (!loadFailure[child->dll].empty()) {
                store(child->dll, child->index, resultWith(*child->rule, Verdict::Skipped, loadFailure[child->dll]));
                continue;
            }
            if (!startChild(*child, dlls[child->dll].settings)) {
                store(child->dll, child->index,
                      resultWith(*child->rule, Verdict::Error,
                                 std::string(MachineError) + " (" + utf8(systemMessage(GetLastError())) +
                                     "): an error of this machine, not of the component"));
                continue;
            }
            if (firstLaunch[child->dll] == 0)
                firstLaunch[child->dll] = child->launched;
            running.push_back(std::move(child));
        }
        if (running.empty())
            break;

        std::vector<HANDLE> handles;
        std::vector<std::string> names;
        ULONGLONG deadline = ~0ull;
        for (const auto& child : running) {
            handles.push_back(child->process.hProcess);
            names.push_back(progress.ruleName(child->dll, *child->rule));
            deadline = std::min(deadline, child->started ? std::min(child->calls.nextDeadline(), child->startedAt + ruleLimit)
                                                         : child->launched + ChildStartMilliseconds);
        }
        progress.tick(names);
        const ULONGLONG now = GetTickCount64();
        // Calls begin as their lines arrive: a deadline is never far away.
        const ULONGLONG wait = std::min<ULONGLONG>(deadline > now ? deadline - now : 0, 100);
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, static_cast<DWORD>(wait));

        const ULONGLONG after = GetTickCount64();
        for (size_t i = 0; i < running.size();) {
            Child& child = *running[i];
            const bool ended = WaitForSingleObject(child.process.hProcess, 0) == WAIT_OBJECT_0;
            std::string hung;
            CallTracker::Running late;
            bool neverBegan = false;
            if (!ended) {
                if (!child.started)
                    neverBegan = after >= child.launched + ChildStartMilliseconds;
                else if (child.calls.overdue(after, late))
                    hung = overdueText(late);
                else if (after >= child.startedAt + ruleLimit && !child.calls.anyRunning())
                    hung = "the rule did not end within " + secondsText(ruleLimit) +
                           ", with no call of the component running";
                if (!neverBegan && hung.empty()) {
                    ++i;
                    continue;
                }
            }
            const DWORD status = closeChild(child, !ended);
            neverBegan = neverBegan || !child.started;
            std::unique_ptr<Child> done = std::move(running[i]);
            running.erase(running.begin() + static_cast<long>(i));
            const size_t d = done->dll;
            if (neverBegan) {
                // No code of the component ran: this machine's trouble.
                if (done->starts < MostChildStarts) {
                    auto again = std::make_unique<Child>();
                    again->rule = done->rule;
                    again->dll = d;
                    again->index = done->index;
                    again->budget = done->budget;
                    again->starts = done->starts;
                    waiting.push_front(std::move(again));
                } else {
                    char text[64];
                    std::snprintf(text, sizeof text, "exit status 0x%08lX", static_cast<unsigned long>(status));
                    store(d, done->index,
                          resultWith(*done->rule, Verdict::Error,
                                     std::string(MachineError) + ": started " + std::to_string(done->starts) +
                                         " times, it never began (the last " + text +
                                         "); an error of this machine, not of the component"));
                }
                continue;
            }
            RuleResult result = resultOf(*done, hung, status);
            if (!loadFailure[d].empty() && result.verdict != Verdict::Passed && loadFailed(result)) {
                result = resultWith(*done->rule, Verdict::Skipped, loadFailure[d]);
            } else if (loadFailure[d].empty() && loadFailed(result)) {
                // The others inside the same load are ended now, not a budget
                // later; the verdict goes to the first of them in the table's
                // order, whichever load ran out first.
                size_t first = done->index;
                for (auto& other : running)
                    if (other->dll == d && other->calls.current() == LoadCall) {
                        TerminateProcess(other->process.hProcess, 0xDEAD);
                        first = std::min(first, other->index);
                    }
                result.rule = dlls[d].rules[first];
                loadFailure[d] = loadFailureReason(result);
                store(d, first, result);
                if (first != done->index)
                    result = resultWith(*done->rule, Verdict::Skipped, loadFailure[d]);
            }
            store(d, done->index, std::move(result));
        }
    }
    for (size_t d = 0; d < dlls.size(); ++d)
        dlls[d].seconds = firstLaunch[d] == 0 ? 0 : static_cast<double>(lastEnd[d] - firstLaunch[d]) / 1000.0;
}

// --- in plughost's own process -------------------------------------------------------

// What the rule announces goes into its result and its call tracker. Rules
// call from several threads at once.
class RecordingChannel : public CheckChannel {
public:
    // Keeps references to the result and the tracker, so both must outlive the channel and any
    // thread that still reports through it.
    RecordingChannel(RuleResult& result, CallTracker& calls, ULONGLONG budget)
        : result_(result), calls_(calls), budget_(budget)
    {
        InitializeCriticalSection(&lock_);
    }
    ~RecordingChannel() override { DeleteCriticalSection(&lock_); }
    RecordingChannel(const RecordingChannel&) = delete;
    RecordingChannel& operator=(const RecordingChannel&) = delete;

    // Gives calls and holds the same allowances as takeLine does for a child, so the budgets mean
    // the same in both modes. The tracker locks itself; lock_ guards only the notes.
    void calling(const std::string& call) override { calls_.begin(GetCurrentThreadId(), call, budget_, false); }
    void holding(const std::string& call, unsigned waitMilliseconds) override
    {
        calls_.begin(GetCurrentThreadId(), call, waitMilliseconds + budget_, true);
    }
    void returned() override { calls_.end(GetCurrentThreadId()); }
    void note(const std::string& text) override
    {
        EnterCriticalSection(&lock_);
        result_.notes.push_back(text);
        LeaveCriticalSection(&lock_);
    }

private:
    RuleResult& result_;
    CallTracker& calls_;
    ULONGLONG budget_;
    CRITICAL_SECTION lock_;
};

// Runs the rules one after another on a worker thread, each call within
// its budget. A call past it ends the run: the worker is left where it
// stands, as nothing can take it out of the component.
void runInProcess(DllRules& dll, size_t dllIndex, const ExpectedAnswers* expected, Progress& progress,
                  bool& stopped)
{
    const std::vector<const Rule*>& rules = dll.rules;
    const RunSettings& settings = dll.settings;
    std::vector<RuleResult>& results = dll.results;
    results.assign(rules.size(), RuleResult());
    const ULONGLONG began = GetTickCount64();
    for (size_t i = 0; i < rules.size(); ++i) {
        if (i > 0)
            progress.finished(dllIndex, results[i - 1]);
        const Rule& rule = *rules[i];
        const std::string skip = skipReasonFor(rule, settings);
        if (interruptRequested) {
            results[i] = resultWith(rule, Verdict::Interrupted, InterruptedBeforeStart);
            continue;
        }
        if (!skip.empty()) {
            results[i] = resultWith(rule, Verdict::Skipped, skip);
            continue;
        }
        // Released, never destroyed, after a hang: the worker may still use them.
        auto result = std::make_unique<RuleResult>();
        result->rule = &rule;
        auto calls = std::make_unique<CallTracker>();
        auto channel = std::make_unique<RecordingChannel>(*result, *calls, 1000ull * settings.timeoutSeconds);
        auto check = std::make_unique<Check>(settings.dllPath, settings.seed, settings.level, expected, *channel);
        const ULONGLONG started = GetTickCount64();
        Check* checking = check.get();
        auto worker = std::make_unique<HostThread>([&rule, checking] {
            rule.check(*checking);
            checking->unload();
        });
        CallTracker::Running late;
        bool hung = false, interrupted = false;
        while (!worker->returnedWithin(50)) {
            if (calls->overdue(GetTickCount64(), late)) {
                hung = true;
                break;
            }
            if ((interrupted = interruptRequested))
                break;
            progress.tick({progress.ruleName(dllIndex, rule)});
        }
        result->seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
        if (hung || interrupted) {
            const std::string notUnloaded = "; plughost ends without unloading the DLL";
            result->verdict = hung ? Verdict::Hung : Verdict::Interrupted;
            result->lastCall = hung ? late.call : calls->current();
            result->reason = hung ? overdueText(late) + notUnloaded
                                  : "the run was interrupted (Ctrl-C) while the rule ran" + notUnloaded;
            results[i] = *result;
            for (size_t j = i + 1; j < rules.size(); ++j)
                results[j] = hung ? resultWith(*rules[j], Verdict::Skipped,
                                               std::string("not run: ") + rule.id +
                                                   " hung inside plughost's own process (--in-process), which then ended")
                                  : resultWith(*rules[j], Verdict::Interrupted, InterruptedBeforeStart);
            stopped = true;
            dll.seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;
            worker.release();
            check.release();
            channel.release();
            calls.release();
            result.release();
            return;
        }
        RuleResult concluded = concludedResult(rule, *check);
        concluded.notes = std::move(result->notes);
        concluded.seconds = result->seconds;
        *result = std::move(concluded);
        results[i] = *result;
    }
    if (!results.empty())
        progress.finished(dllIndex, results.back());
    dll.seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;
}

}  // namespace

void runAllRules(std::vector<DllRules>& dlls, const ExpectedAnswers* expected, ProgressShown shown,
                 const Console& console, bool& stopped, bool& interrupted)
{
    stopped = false;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    Progress progress(shown, console, dlls);
    if (dlls.empty() || !dlls.front().settings.inProcess) {
        runInChildren(dlls, progress);
        interrupted = interruptRequested;
        return;
    }
    for (size_t d = 0; d < dlls.size(); ++d) {
        runInProcess(dlls[d], d, expected, progress, stopped);
        interrupted = interruptRequested;
        if (stopped && !interrupted) {
            // The DLLs after it are not run: a call is still inside a component.
            dlls.resize(d + 1);
            return;
        }
        // Interrupted: the DLLs after it are still listed, their rules not run.
    }
}

std::string repeatCommand(const std::wstring& dllAsTyped, const Rule& rule, const RunSettings& settings)
{
    // Through run.sh the line goes to a POSIX shell; plughost's own words
    // are quoted as its command line reads them.
    const bool shell = settings.command != "plughost";
    // Quotes for whichever reader gets the line: a POSIX shell with any command other than
    // plughost, else the rules of the Windows command line.
    auto quoted = [shell](const std::wstring& word) {
        return shell ? shellQuoted(utf8(word)) : utf8(quotedArgument(word));
    };
    // The seed is printed even when the user gave none, since the run cannot be repeated without
    // it. The options below appear only where they differ from the defaults, which keeps the line
    // short.
    std::string command = (shell ? shellQuoted(settings.command) : settings.command) + " check --only " + rule.id +
                          " --seed " + std::to_string(settings.seed);
    if (settings.level != DefaultDepthLevel)
        command += " --level " + std::to_string(settings.level);
    if (settings.timeoutSeconds != DefaultCallBudgetSeconds)
        command += " --timeout " + std::to_string(settings.timeoutSeconds);
    // Uses the path as the user typed it, unlike startChild, which passes expectPath on to the
    // child.
    if (!settings.expectAsTyped.empty())
        command += " --expect " + quoted(settings.expectAsTyped);
    if (settings.inProcess)
        command += " --in-process";
    return command + " " + quoted(dllAsTyped);
}
