#include "RuleRunner.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Console.h"
#include "ModuleImage.h"

// The child reports to the parent one line per event on its standard output:
// a tag, a space and the text, with backslash and newline escaped.
//   start              first thing, before the DLL is touched
//   call TEXT          a call about to be made
//   note TEXT          a figure or a remark of the rule
//   crash TEXT         a fault inside a call: code, where, which call
//   fence TEXT         a call touched the guard page past host memory
//   failed-call TEXT, failed-happened TEXT, failed-expected TEXT, failures N
//   skipped TEXT
//   verdict NAME       last: PASSED, FAILED, WARNING or SKIPPED

const char* verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Passed: return "PASSED";
    case Verdict::Failed: return "FAILED";
    case Verdict::Warning: return "WARNING";
    case Verdict::Skipped: return "SKIPPED";
    case Verdict::Crashed: return "CRASHED";
    case Verdict::Hung: return "HUNG";
    }
    return "?";
}

namespace {

const Verdict AllVerdicts[] = {Verdict::Passed, Verdict::Failed,  Verdict::Warning,
                               Verdict::Skipped, Verdict::Crashed, Verdict::Hung};

// The verdict a child sent by name; null for none.
const Verdict* verdictNamed(const std::string& name)
{
    for (const Verdict& verdict : AllVerdicts)
        if (name == verdictName(verdict))
            return &verdict;
    return nullptr;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i] == 'r' ? '\r' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// A broken SHOULD rule is a warning.
Verdict failedVerdict(const Rule& rule)
{
    return rule.level == RuleLevel::Should ? Verdict::Warning : Verdict::Failed;
}

// What a finished rule concluded, into its result: in the child before it
// is sent, and in plughost's own process with --in-process.
void takeConclusion(const Check& check, RuleResult& result)
{
    switch (check.conclusion()) {
    case RuleConclusion::Passed:
        result.verdict = Verdict::Passed;
        break;
    case RuleConclusion::Skipped:
        result.verdict = Verdict::Skipped;
        result.reason = check.skipReason();
        break;
    case RuleConclusion::Failed:
        result.verdict = failedVerdict(*result.rule);
        result.called = check.failureCalled();
        result.happened = check.failureHappened();
        result.expected = check.failureExpected();
        result.failureCount = check.failureCount();
        break;
    }
}

// --- the child ---------------------------------------------------------------

HANDLE reportPipe = INVALID_HANDLE_VALUE;
CRITICAL_SECTION reportLock;

// What each thread of the child is calling, for the fault handler: plain
// storage, read on the faulting thread itself.
thread_local char currentCall[512];
thread_local bool insideCall = false;

void sendLine(const char* tag, const std::string& text)
{
    const std::string line = std::string(tag) + " " + escaped(text) + "\n";
    EnterCriticalSection(&reportLock);
    DWORD written = 0;
    WriteFile(reportPipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    LeaveCriticalSection(&reportLock);
}

class PipeChannel : public CheckChannel {
public:
    void calling(const std::string& call) override
    {
        const size_t length = std::min(call.size(), sizeof currentCall - 1);
        std::memcpy(currentCall, call.data(), length);
        currentCall[length] = 0;
        insideCall = true;
        sendLine("call", call);
    }
    void holding(const std::string& call, unsigned waitMilliseconds) override
    {
        (void)waitMilliseconds;
        calling(call);
    }
    void returned() override { insideCall = false; }
    void note(const std::string& text) override { sendLine("note", text); }
};

const char* exceptionName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow trap";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "continued a non-continuable exception";
    case 0xC0000409: return "stack buffer overrun (fail-fast)";
    case 0xC0000374: return "heap corruption";
    default: return nullptr;
    }
}

// "access violation (0xC0000005) writing 0x… at Ferolinde.dll+0x1A2B".
std::string describeFault(const EXCEPTION_RECORD& record)
{
    char text[256];
    const char* name = exceptionName(record.ExceptionCode);
    std::snprintf(text, sizeof text, "%s (0x%08lX)", name != nullptr ? name : "exception",
                  static_cast<unsigned long>(record.ExceptionCode));
    std::string out = text;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const char* how = record.ExceptionInformation[0] == 1 ? "writing" : record.ExceptionInformation[0] == 8 ? "executing" : "reading";
        std::snprintf(text, sizeof text, " %s 0x%llX", how,
                      static_cast<unsigned long long>(record.ExceptionInformation[1]));
        out += text;
    }
    const auto address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
    const HMODULE module = moduleHolding(address);
    if (module != nullptr)
        std::snprintf(text, sizeof text, " at %s+0x%llX", utf8(moduleFileName(module)).c_str(),
                      static_cast<unsigned long long>(address - reinterpret_cast<uintptr_t>(module)));
    else
        std::snprintf(text, sizeof text, " at 0x%llX, in no module", static_cast<unsigned long long>(address));
    return out + text;
}

// The guard page that ends a FencedBuffer or a HostArray: PAGE_NOACCESS
// memory of the process's own, right after committed read-write memory.
bool onGuardPage(uintptr_t address)
{
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != sizeof region)
        return false;
    return region.State == MEM_COMMIT && region.Type == MEM_PRIVATE && region.Protect == PAGE_NOACCESS;
}

[[noreturn]] void endChild(UINT status)
{
    FlushFileBuffers(reportPipe);
    TerminateProcess(GetCurrentProcess(), status);
    for (;;) {
    }
}

// Seen before any handler of the rule: a fault inside a call ends the
// child with a report. The plug-in's own error and every exception outside
// a call go on to their handlers.
LONG CALLBACK onFirstChanceFault(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const bool fault = (record.ExceptionCode & 0xF0000000u) == 0xC0000000u;
    if (!fault || !insideCall)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
        onGuardPage(record.ExceptionInformation[1]))
        sendLine("fence", std::string(record.ExceptionInformation[0] == 1 ? "wrote" : "read") +
                              " past the end of host memory: " + describeFault(record) + ", in " + currentCall);
    else
        sendLine("crash", describeFault(record) + ", in " + currentCall);
    endChild(3);
}

// Whatever no handler took, on any thread: reported, and the process ends
// before the platform's debugger can start.
LONG WINAPI onUnhandled(EXCEPTION_POINTERS* pointers)
{
    const std::string where = insideCall ? std::string(", in ") + currentCall : std::string(", outside any call");
    sendLine("crash", "unhandled " + describeFault(*pointers->ExceptionRecord) + where);
    endChild(3);
}

// --- the parent ----------------------------------------------------------------

std::wstring ownPath()
{
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    return std::wstring(path.data(), length);
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quotedArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

struct Child {
    const Rule* rule = nullptr;
    size_t index = 0;
    PROCESS_INFORMATION process{};
    HANDLE readEnd = nullptr;
    HANDLE reader = nullptr;
    std::string received;  // everything the child wrote, filled by the reader thread
    ULONGLONG started = 0;
    ULONGLONG budget = 0;
};

DWORD WINAPI readChild(void* parameter)
{
    Child* child = static_cast<Child*>(parameter);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(child->readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        child->received.append(buffer, got);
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
                           std::wstring(child.rule->id, child.rule->id + std::strlen(child.rule->id)) +
                           L" --seed " + std::to_wstring(settings.seed);
    if (!settings.expectPath.empty())
        command += L" --expect " + quotedArgument(settings.expectPath);
    command += L" -- " + quotedArgument(settings.dllPath);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = nothing;
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &child.process);
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE)
        CloseHandle(nothing);
    if (!started) {
        CloseHandle(child.readEnd);
        child.readEnd = nullptr;
        return false;
    }
    CloseHandle(child.process.hThread);
    child.started = GetTickCount64();
    child.reader = CreateThread(nullptr, 0, readChild, &child, 0, nullptr);
    return true;
}

// The child's lines turned into its rule's result.
RuleResult resultOf(const Child& child, bool hung, DWORD exitStatus)
{
    RuleResult result;
    result.rule = child.rule;
    result.seconds = static_cast<double>(GetTickCount64() - child.started) / 1000.0;
    bool started = false;
    std::string verdict, crash, fence;
    size_t at = 0;
    while (at < child.received.size()) {
        size_t end = child.received.find('\n', at);
        if (end == std::string::npos)
            end = child.received.size();
        const std::string line = child.received.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' ');
        const std::string tag = line.substr(0, space);
        const std::string text = space == std::string::npos ? "" : unescaped(line.substr(space + 1));
        if (tag == "start")
            started = true;
        else if (tag == "call")
            result.lastCall = text;
        else if (tag == "note")
            result.notes.push_back(text);
        else if (tag == "crash")
            crash = text;
        else if (tag == "fence")
            fence = text;
        else if (tag == "failed-call")
            result.called = text;
        else if (tag == "failed-happened")
            result.happened = text;
        else if (tag == "failed-expected")
            result.expected = text;
        else if (tag == "failures")
            result.failureCount = std::atoi(text.c_str());
        else if (tag == "skipped")
            result.reason = text;
        else if (tag == "verdict")
            verdict = text;
    }
    char status[64];
    std::snprintf(status, sizeof status, "exit status 0x%08lX", static_cast<unsigned long>(exitStatus));
    if (hung) {
        result.verdict = Verdict::Hung;
        result.reason = "no answer within " + std::to_string(child.budget / 1000) + " s" +
                        (result.lastCall.empty() ? std::string() : ", inside " + result.lastCall) +
                        "; the child was ended";
    } else if (!started) {
        result.verdict = Verdict::Crashed;
        result.reason = std::string("the host machine could not start the child (") + status +
                        "): an error of this machine, not of the component";
    } else if (!fence.empty()) {
        result.verdict = failedVerdict(*child.rule);
        result.called = result.lastCall;
        result.happened = fence;
        result.expected = "every write inside the host's buffer or record";
        result.failureCount = std::max(result.failureCount, 1);
    } else if (!crash.empty()) {
        result.verdict = Verdict::Crashed;
        result.reason = crash;
    } else if (const Verdict* sent = verdictNamed(verdict)) {
        result.verdict = *sent;
    } else {
        result.verdict = Verdict::Crashed;
        result.reason = std::string("the child ended without a verdict (") + status + ")" +
                        (result.lastCall.empty() ? std::string() : ", inside " + result.lastCall);
    }
    return result;
}

// --in-process: what the rule announces goes into its result. Rules call
// from several threads at once.
class RecordingChannel : public CheckChannel {
public:
    explicit RecordingChannel(RuleResult& result) : result_(result) { InitializeCriticalSection(&lock_); }
    ~RecordingChannel() override { DeleteCriticalSection(&lock_); }
    RecordingChannel(const RecordingChannel&) = delete;
    RecordingChannel& operator=(const RecordingChannel&) = delete;

    void calling(const std::string& call) override
    {
        EnterCriticalSection(&lock_);
        result_.lastCall = call;
        LeaveCriticalSection(&lock_);
    }
    void holding(const std::string& call, unsigned waitMilliseconds) override
    {
        (void)waitMilliseconds;
        calling(call);
    }
    void returned() override {}
    void note(const std::string& text) override
    {
        EnterCriticalSection(&lock_);
        result_.notes.push_back(text);
        LeaveCriticalSection(&lock_);
    }

private:
    RuleResult& result_;
    CRITICAL_SECTION lock_;
};

std::string skipReasonFor(const Rule& rule, const RunSettings& settings)
{
    for (const auto& skip : settings.skips)
        if (skip.first == rule.id)
            return skip.second;
    return "";
}

RuleResult skippedResult(const Rule& rule, const std::string& reason)
{
    RuleResult result;
    result.rule = &rule;
    result.verdict = Verdict::Skipped;
    result.reason = reason;
    return result;
}

}  // namespace

[[noreturn]] void runChildRule(const Rule& rule, const RunSettings& settings, const ExpectedAnswers* expected)
{
    InitializeCriticalSection(&reportLock);
    reportPipe = GetStdHandle(STD_OUTPUT_HANDLE);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(onUnhandled);
    AddVectoredExceptionHandler(0, onFirstChanceFault);
    sendLine("start", rule.id);

    PipeChannel channel;
    {
        Check check(settings.dllPath, settings.seed, expected, channel);
        rule.check(check);
        check.unload();
        RuleResult concluded;
        concluded.rule = &rule;
        takeConclusion(check, concluded);
        if (concluded.verdict == Verdict::Skipped)
            sendLine("skipped", concluded.reason);
        if (concluded.failureCount > 0) {
            sendLine("failed-call", concluded.called);
            sendLine("failed-happened", concluded.happened);
            sendLine("failed-expected", concluded.expected);
            sendLine("failures", std::to_string(concluded.failureCount));
        }
        sendLine("verdict", verdictName(concluded.verdict));
    }
    endChild(0);
}

std::vector<RuleResult> runRules(const std::vector<const Rule*>& rules, const RunSettings& settings,
                                 const ExpectedAnswers* expected)
{
    std::vector<RuleResult> results(rules.size());
    if (settings.inProcess) {
        for (size_t i = 0; i < rules.size(); ++i) {
            const Rule& rule = *rules[i];
            const std::string skip = skipReasonFor(rule, settings);
            if (!skip.empty()) {
                results[i] = skippedResult(rule, skip);
                continue;
            }
            RuleResult& result = results[i];
            result.rule = &rule;
            RecordingChannel channel(result);
            const ULONGLONG started = GetTickCount64();
            Check check(settings.dllPath, settings.seed, expected, channel);
            rule.check(check);
            check.unload();
            result.seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
            takeConclusion(check, result);
        }
        return results;
    }

    std::vector<std::unique_ptr<Child>> running;
    size_t next = 0;
    const unsigned jobs = std::max(1u, settings.jobs);
    for (;;) {
        while (running.size() < jobs && next < rules.size()) {
            const Rule& rule = *rules[next];
            const std::string skip = skipReasonFor(rule, settings);
            if (!skip.empty()) {
                results[next++] = skippedResult(rule, skip);
                continue;
            }
            auto child = std::make_unique<Child>();
            child->rule = &rule;
            child->index = next++;
            child->budget = 1000ull * settings.timeoutSeconds;
            if (!startChild(*child, settings)) {
                RuleResult failed = skippedResult(rule, "");
                failed.verdict = Verdict::Crashed;
                failed.reason = "the host machine could not start a child process (" + utf8(systemMessage(GetLastError())) +
                                "): an error of this machine, not of the component";
                results[child->index] = failed;
                continue;
            }
            running.push_back(std::move(child));
        }
        if (running.empty())
            break;

        std::vector<HANDLE> handles;
        ULONGLONG wait = INFINITE;
        const ULONGLONG now = GetTickCount64();
        for (const auto& child : running) {
            handles.push_back(child->process.hProcess);
            const ULONGLONG deadline = child->started + child->budget;
            wait = std::min(wait, deadline > now ? deadline - now : 0);
        }
        const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                  static_cast<DWORD>(std::min<ULONGLONG>(wait, 0x7FFFFFFF)));
        const ULONGLONG after = GetTickCount64();
        for (size_t i = 0; i < running.size();) {
            Child& child = *running[i];
            const bool ended = WaitForSingleObject(child.process.hProcess, 0) == WAIT_OBJECT_0;
            const bool overdue = !ended && after >= child.started + child.budget;
            if (!ended && !overdue) {
                ++i;
                continue;
            }
            if (overdue) {
                TerminateProcess(child.process.hProcess, 0xDEAD);
                WaitForSingleObject(child.process.hProcess, 5000);
            }
            // The pipe closes with the child: the reader has all it wrote.
            WaitForSingleObject(child.reader, 5000);
            DWORD status = 0;
            GetExitCodeProcess(child.process.hProcess, &status);
            results[child.index] = resultOf(child, overdue, status);
            CloseHandle(child.reader);
            CloseHandle(child.readEnd);
            CloseHandle(child.process.hProcess);
            running.erase(running.begin() + static_cast<long>(i));
        }
        (void)woke;
    }
    return results;
}

std::string repeatCommand(const std::wstring& dllAsTyped, const Rule& rule, const RunSettings& settings)
{
    std::string command = "plughost check --only " + std::string(rule.id) + " --seed " + std::to_string(settings.seed);
    if (!settings.expectPath.empty())
        command += " --expect " + utf8(quotedArgument(settings.expectPath));
    return command + " " + utf8(quotedArgument(dllAsTyped));
}
