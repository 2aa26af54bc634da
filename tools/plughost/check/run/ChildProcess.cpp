/*
 * Starts a child process of plughost, reads what it reports and turns that into a rule's result.
 * startChild makes a pipe, starts the child suspended through startInJob and hands the pipe's read
 * end to a thread; there readChild cuts the bytes into lines and takeLine files each one in the
 * Child by its tag. In a batch each verdict line moves the report so far into `finished`, which
 * takeFinished empties from another thread under finishedLock. The other report fields have no
 * lock, so closeChild, which waits for the reader, has to come before resultOf.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "FaultSource.h"
#include "Interrupt.h"
#include "RuleProtocol.h"
#include "child/ChildCommand.h"

const char MachineError[] = "this machine could not start a child process";

// Backslashes are only counted until the next character tells what they mean, because
// CommandLineToArgvW treats them as escapes only before a quote. An empty argument still gets its
// pair of quotes, or it would vanish from the command line.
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
        // Two backslashes before a quote become 2 * 2 + 1 = 5, read back as two backslashes and a
        // literal quote; before another character they stay two.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

namespace {

// "DIR\\Probe.buffers.text-sizes.dmp", with ".seed-N" for a seed other than
// 0; a DLL of the same name in another folder gets ".2.dmp", ".3.dmp" ...
std::wstring dumpPathOf(const Rule& rule, const RunSettings& settings)
{
    static std::map<std::wstring, std::wstring> dllOfName;  // the pool starts every child from one thread
    std::wstring name = settings.dllPath.substr(settings.dllPath.find_last_of(L"\\/") + 1);
    // The length test keeps a name that is nothing but ".dll" from becoming empty.
    if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".dll") == 0)
        name.resize(name.size() - 4);
    name += L"." + std::wstring(rule.id, rule.id + std::strlen(rule.id));
    if (settings.seed != 0)
        name += L".seed-" + std::to_wstring(settings.seed);
    std::wstring unique = name;
    // emplace leaves an existing entry alone and returns it, so the loop stops at the first name
    // that is new or already belongs to this DLL path. A child started again therefore gets its
    // earlier name back, while Probe.dll of a second folder moves on to ".2".
    for (int other = 2; dllOfName.emplace(unique, settings.dllPath).first->second != settings.dllPath; ++other)
        unique = name + L"." + std::to_wstring(other);
    return settings.dumpDir + L"\\" + unique + L".dmp";
}

// "call THREAD TEXT", "hold THREAD MS TEXT", "return THREAD".
void takeCallLine(Child& child, ProtocolTag tag, std::string rest)
{
    const size_t split = rest.find(' ');
    // strtoul stops at the space, so the thread is read before the next line cuts it off.
    const DWORD thread = static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10));
    rest = split == std::string::npos ? "" : rest.substr(split + 1);
    if (tag == ProtocolTag::Return) {
        child.calls.end(thread);
    } else if (tag == ProtocolTag::Call) {
        child.calls.begin(thread, protocolUnescaped(rest), child.budget, false);
    } else {
        const size_t wait = rest.find(' ');
        // A hold waits on purpose, so its own wait is added to the budget: "hold 7 2000 TEXT" with
        // a budget of 10000 may take 12000 ms.
        const ULONGLONG allowed = std::strtoull(rest.c_str(), nullptr, 10) + child.budget;
        child.calls.begin(thread, protocolUnescaped(wait == std::string::npos ? "" : rest.substr(wait + 1)), allowed,
                          true);
    }
}

// "faulted THREAD ADDRESS": the minidump of the child, which waits for it,
// written from outside; then the child is ended.
void writeDump(Child& child, const std::string& fault)
{
    // `end` is left just behind the thread number; strtoull skips the space there and reads the
    // address as hexadecimal.
    char* end = nullptr;
    const DWORD thread = static_cast<DWORD>(std::strtoul(fault.c_str(), &end, 10));
    const uint64_t pointers = std::strtoull(end, nullptr, 16);
    if (!child.dumpPath.empty() && writeMinidump(child.process.dwProcessId, thread, pointers, child.dumpPath))
        child.dumpWritten = utf8(child.dumpPath);
    // The child is ended whether or not a minidump was asked for or written, since it waits after
    // its report. The crash or fence line it sent decides the verdict in resultOf, not this exit
    // status.
    TerminateProcess(child.process.hProcess, 3);
}

// A batch's rule gave its verdict: its result kept for the pool, and the
// next rule begins with nothing of it. A fault ends the batch before any
// verdict: its rule runs again alone.
void finishBatchRule(Child& child)
{
    const ULONGLONG now = GetTickCount64();
    RuleResult result = std::move(child.report);
    result.rule = child.rule();
    result.seconds = static_cast<double>(now - child.ruleBegan) / 1000.0;
    // Has to be read before calls.clear() below, which forgets the call.
    result.lastCall = child.calls.current();
    if (!concludedVerdict(*result.rule, child.verdict, result.verdict)) {
        result.verdict = Verdict::Crashed;
        result.reason = "the child gave no verdict a rule concludes (\"" + child.verdict + "\")";
    }
    // The result is built before the lock is taken, so the pool waits no longer than one append.
    EnterCriticalSection(&child.finishedLock);
    child.finished.emplace_back(child.index(), std::move(result));
    LeaveCriticalSection(&child.finishedLock);
    // The report was moved from, so a fresh one replaces whatever is left in it.
    child.report = RuleResult();
    child.failure = RuleFailure();
    child.verdict.clear();
    child.calls.clear();
    child.ruleBegan = now;
    child.startedAt = now;
    // Raised last: a thread that sees the new `at` then finds the result stored and the times
    // renewed. After the last verdict of three rules `at` is 3, and current() stays on the rule at
    // place 2.
    ++child.at;
}

// Runs on the reader thread, once for each whole line without its newline. A line with no space is
// all tag and has an empty text.
void takeLine(Child& child, const std::string& line)
{
    const size_t space = line.find(' ');
    const ProtocolTag tag = protocolTagNamed(line.substr(0, space));
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    // These go on still escaped, because takeCallLine splits off the numbers first and unescapes
    // only the text behind them.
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
    case ProtocolTag::Note:
        report.notes.push_back(text);
        break;
    case ProtocolTag::Crash:
        child.crash = text;
        child.faultedAt = GetTickCount64();
        break;
    case ProtocolTag::Fence:
        child.fence = text;
        child.faultedAt = GetTickCount64();
        break;
    case ProtocolTag::FailureCalled:
        child.failure.called = text;
        break;
    case ProtocolTag::FailureHappened:
        child.failure.happened = text;
        break;
    // Has to come last of a failure's three lines, as it stores what the called and happened lines
    // have set.
    case ProtocolTag::FailureExpected:
        child.failure.expected = text;
        report.failures.push_back(child.failure);
        break;
    case ProtocolTag::Failures:
        report.failureCount = std::atoi(text.c_str());
        break;
    case ProtocolTag::Seeded:
        report.drewSeed = true;
        break;
    case ProtocolTag::Reason:
        report.reason = text;
        break;
    // A child of one rule only keeps the text here, and resultOf judges it once the child has
    // ended; in a batch the next rule's lines follow at once, so the result is closed now.
    case ProtocolTag::Verdict:
        child.verdict = text;
        if (child.batch())
            finishBatchRule(child);
        break;
    case ProtocolTag::Left:
        child.left = text;
        break;
    case ProtocolTag::Frame:
        child.frames.push_back(std::strtoull(text.c_str(), nullptr, 16));
        break;
    case ProtocolTag::Faulted:
        writeDump(child, text);
        break;
    default:
        break;
    }
}

// The loop ends when ReadFile fails, which it does once the last write end of the pipe is closed.
// A read may stop inside a line: after "start\nno" the first line is taken and "no" waits in
// `pending` for the rest.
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

// `command` is taken by value because CreateProcessW may write into the buffer it is given.
bool startInJob(std::wstring command, HANDLE output, PROCESS_INFORMATION& process)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdError = nothing;
    startup.hStdOutput = output;
    // No console: its standard handles are given, and a hidden console
    // would cost Wine a conhost process for each child.
    const BOOL created = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE,
                                        DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    // The child holds its own inherited copy by now, so plughost's can go even while the child
    // runs.
    if (nothing != INVALID_HANDLE_VALUE)
        CloseHandle(nothing);
    if (!created)
        return false;
    // Without a job the child still runs, but is then not tied to plughost's end.
    if (childJob() != nullptr)
        AssignProcessToJobObject(childJob(), process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    process.hThread = nullptr;
    return true;
}

bool startChild(Child& child, const RunSettings& settings)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&child.readEnd, &writeEnd, &inheritable, 0))
        return false;
    // CreatePipe made both ends inheritable, but only the write end is meant for the child; the
    // read end stays with plughost.
    SetHandleInformation(child.readEnd, HANDLE_FLAG_INHERIT, 0);
    std::vector<const Rule*> rules;
    for (const ChildRule& rule : child.rules)
        rules.push_back(rule.rule);
    RunSettings childSettings = settings;
    if (child.batch())
        childSettings.dumpDir.clear();
    // Without a board, the child tells its calls by lines.
    const HANDLE board = child.board.create() ? child.board.handle() : nullptr;
    child.calls.follow(board != nullptr ? &child.board : nullptr, child.budget);
    // The child is told which start this is, counted from 1; `starts` itself goes up only after a
    // start that worked.
    std::wstring command = childCommandLine(rules, static_cast<unsigned>(child.starts + 1), childSettings, board);
    if (!childSettings.dumpDir.empty())
        child.dumpPath = dumpPathOf(*child.rule(), settings);

    const bool started = startInJob(command, writeEnd, child.process);
    // Has to be closed here: while plughost held a write end, ReadFile in readChild would go on
    // waiting after the child's exit, and a child started later would inherit it too.
    CloseHandle(writeEnd);
    child.board.stopInheriting();
    if (!started) {
        CloseHandle(child.readEnd);
        child.readEnd = nullptr;
        return false;
    }
    ++child.starts;
    // The times are set before the reader thread exists, because finishBatchRule on that thread
    // reads and renews ruleBegan.
    child.launched = GetTickCount64();
    child.ruleBegan = child.launched;
    child.reader = CreateThread(nullptr, 0, readChild, &child, 0, nullptr);
    return true;
}

// Needs a child that startChild started, as it uses its process, reader and pipe handles.
DWORD closeChild(Child& child, bool end)
{
    // TerminateProcess returns before the process is gone, so its end is waited for, at most 5
    // seconds.
    if (end) {
        TerminateProcess(child.process.hProcess, 0xDEAD);
        WaitForSingleObject(child.process.hProcess, 5000);
    }
    // The pipe closes with the child: the reader has all it wrote.
    WaitForSingleObject(child.reader, 5000);
    // Read while the process handle is still open; 0xDEAD for a child ended here, unless it had
    // exited before.
    DWORD status = 0;
    GetExitCodeProcess(child.process.hProcess, &status);
    CloseHandle(child.reader);
    CloseHandle(child.readEnd);
    CloseHandle(child.process.hProcess);
    return status;
}

std::vector<std::pair<size_t, RuleResult>> takeFinished(Child& child)
{
    std::vector<std::pair<size_t, RuleResult>> taken;
    EnterCriticalSection(&child.finishedLock);
    // The swap leaves an empty list behind, so each result is handed out once.
    taken.swap(child.finished);
    LeaveCriticalSection(&child.finishedLock);
    return taken;
}

// What ended a rule, for the text to show once across the rules it ended:
// the faulting instruction ("Component.dll+0x1E70"), or the export whose
// call never returned.
std::string causeOf(const RuleResult& result)
{
    // Takes what stands between " at " and the next ", ": "access violation at Probe.dll+0x1E70,
    // reading 0x0" gives "a fault at Probe.dll+0x1E70". With no comma the rest of the reason is
    // taken.
    if (result.verdict == Verdict::Crashed) {
        const size_t at = result.reason.find(" at ");
        return at == std::string::npos
                   ? ""
                   : "a fault at " + result.reason.substr(at + 4, result.reason.find(", ", at) - at - 4);
    }
    // rfind with position 0 tests whether the reason begins with the call, so a hang told in other
    // words gets no cause. The arguments are cut at "(", which lets calls of one export with
    // different arguments share a cause.
    if (result.verdict == Verdict::Hung && !result.lastCall.empty() && result.lastCall != LoadCall &&
        result.reason.rfind(result.lastCall, 0) == 0)
        return "a call of " + result.lastCall.substr(0, result.lastCall.find('(')) + " that never returned";
    return "";
}

RuleResult resultOf(Child& child, const std::string& hung, DWORD exitStatus, const std::wstring& dllPath)
{
    RuleResult result = std::move(child.report);
    result.rule = child.rule();
    result.seconds = static_cast<double>(GetTickCount64() - child.launched) / 1000.0;
    result.lastCall = child.calls.current();
    char status[64];
    std::snprintf(status, sizeof status, "exit status 0x%08lX", static_cast<unsigned long>(exitStatus));
    const bool faulted = !child.fence.empty() || !child.crash.empty();
    // The order of the cases matters: a reported fault outranks the hang, a broken fence outranks
    // a crash, and the child's own verdict counts only when none of these happened.
    if (!hung.empty() && !faulted) {
        result.verdict = Verdict::Hung;
        result.reason = hung + "; the child was ended";
    } else if (!child.fence.empty()) {
        result.verdict = brokenVerdict(*child.rule());
        result.failures.insert(result.failures.begin(),
                               {result.lastCall, child.fence, "every write inside the host's buffer or record"});
        // One more for the fence, but never fewer than are listed: with two failures listed and no
        // count sent, max(0 + 1, 3) gives 3.
        result.failureCount = std::max<int>(result.failureCount + 1, static_cast<int>(result.failures.size()));
    } else if (!child.crash.empty()) {
        result.verdict = Verdict::Crashed;
        result.reason = child.crash;
    } else if (!concludedVerdict(*child.rule(), child.verdict, result.verdict)) {
        result.verdict = Verdict::Crashed;
        result.reason = std::string("the child ended without a verdict (") + status + ")" +
                        (result.lastCall.empty() ? std::string() : ", inside " + result.lastCall);
    }
    if (faulted) {
        FaultSource source = faultSource(dllPath, child.frames);
        result.backtrace = std::move(source.frames);
        result.noSource = std::move(source.problem);
        result.dumpPath = child.dumpWritten;
    }
    // Comes last, as it reads the verdict, reason and last call settled above.
    result.cause = causeOf(result);
    return result;
}
