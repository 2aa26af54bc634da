#include "ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Interrupt.h"
#include "RuleProtocol.h"
#include "child/ChildCommand.h"

const char MachineError[] = "this machine could not start a child process";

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

namespace {

// "call THREAD TEXT", "hold THREAD MS TEXT", "return THREAD".
void takeCallLine(Child& child, ProtocolTag tag, std::string rest)
{
    const size_t split = rest.find(' ');
    const DWORD thread = static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10));
    rest = split == std::string::npos ? "" : rest.substr(split + 1);
    if (tag == ProtocolTag::Return) {
        child.calls.end(thread);
    } else if (tag == ProtocolTag::Call) {
        child.calls.begin(thread, protocolUnescaped(rest), child.budget, false);
    } else {
        const size_t wait = rest.find(' ');
        const ULONGLONG allowed = std::strtoull(rest.c_str(), nullptr, 10) + child.budget;
        child.calls.begin(thread, protocolUnescaped(wait == std::string::npos ? "" : rest.substr(wait + 1)),
                          allowed, true);
    }
}

void takeLine(Child& child, const std::string& line)
{
    const size_t space = line.find(' ');
    const ProtocolTag tag = protocolTagNamed(line.substr(0, space));
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (tag == ProtocolTag::Call || tag == ProtocolTag::Hold || tag == ProtocolTag::Return) {
        takeCallLine(child, tag, rest);
        return;
    }
    const std::string text = protocolUnescaped(rest);
    RuleResult& report = child.report;
    switch (tag) {
    case ProtocolTag::Start:
        child.startedAt = GetTickCount64();
        child.started = true;
        break;
    case ProtocolTag::Note: report.notes.push_back(text); break;
    case ProtocolTag::Crash: child.crash = text; break;
    case ProtocolTag::Fence: child.fence = text; break;
    case ProtocolTag::FailureCalled: child.failure.called = text; break;
    case ProtocolTag::FailureHappened: child.failure.happened = text; break;
    case ProtocolTag::FailureExpected:
        child.failure.expected = text;
        report.failures.push_back(child.failure);
        break;
    case ProtocolTag::Failures: report.failureCount = std::atoi(text.c_str()); break;
    case ProtocolTag::Seeded: report.drewSeed = true; break;
    case ProtocolTag::Reason: report.reason = text; break;
    case ProtocolTag::Verdict: child.verdict = text; break;
    default: break;
    }
}

DWORD WINAPI readChild(void* parameter)
{
    Child& child = *static_cast<Child*>(parameter);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(child.readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        child.pending.append(buffer, got);
        size_t end;
        while ((end = child.pending.find('\n')) != std::string::npos) {
            takeLine(child, child.pending.substr(0, end));
            child.pending.erase(0, end + 1);
        }
    }
    return 0;
}

}  // namespace

bool startChild(Child& child, const RunSettings& settings)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&child.readEnd, &writeEnd, &inheritable, 0))
        return false;
    SetHandleInformation(child.readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
    std::wstring command = childCommandLine(*child.rule, static_cast<unsigned>(child.starts + 1), settings);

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

DWORD closeChild(Child& child, bool end)
{
    if (end) {
        TerminateProcess(child.process.hProcess, 0xDEAD);
        WaitForSingleObject(child.process.hProcess, 5000);
    }
    // The pipe closes with the child: the reader has all it wrote.
    WaitForSingleObject(child.reader, 5000);
    DWORD status = 0;
    GetExitCodeProcess(child.process.hProcess, &status);
    CloseHandle(child.reader);
    CloseHandle(child.readEnd);
    CloseHandle(child.process.hProcess);
    return status;
}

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
        result.verdict = brokenVerdict(*child.rule);
        result.failures.insert(result.failures.begin(),
                               {result.lastCall, child.fence, "every write inside the host's buffer or record"});
        result.failureCount = std::max<int>(result.failureCount + 1, static_cast<int>(result.failures.size()));
    } else if (!child.crash.empty()) {
        result.verdict = Verdict::Crashed;
        result.reason = child.crash;
    } else if (!concludedVerdict(*child.rule, child.verdict, result.verdict)) {
        result.verdict = Verdict::Crashed;
        result.reason = std::string("the child ended without a verdict (") + status + ")" +
                        (result.lastCall.empty() ? std::string() : ", inside " + result.lastCall);
    }
    return result;
}
