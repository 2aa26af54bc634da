// The child's side of a rule: it runs the rule and shows the parent every
// call before it makes it and when it came back (on the call board), so
// that a fault or a hang names the export that was being called and its
// arguments.
#include "ChildCommand.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "CallBoard.h"
#include "Console.h"
#include "ModuleImage.h"
#include "ProcessSnapshot.h"
#include "RuleProtocol.h"

namespace {

HANDLE reportPipe = INVALID_HANDLE_VALUE;
CRITICAL_SECTION reportLock;

// What each thread of the child is calling, for the fault handler: plain
// storage, read on the faulting thread itself.
thread_local char currentCall[512];
thread_local int callDepth = 0;
// The calls running on every thread: a rule that ends with one still
// running on a thread of its own ends its batch.
std::atomic<int> callsRunning{0};

// Where the parent reads the calls running; a call that finds no slot on it
// is told by a line instead. The slots of each thread's calls, by depth.
CallBoard board;
constexpr int MostNestedPosts = 8;
thread_local int postedSlots[MostNestedPosts];

// The checked DLL's file name, for the frames of a fault; at most this many are sent.
wchar_t checkedDllName[MAX_PATH];
constexpr int MostFrames = 8;

// --dump-dir: the parent writes the child's minidump at a fault, from
// outside (a fault inside the DLL's load holds the loader lock, which a
// minidump written in the process itself would wait for), and ends it.
bool parentDumps = false;
constexpr DWORD DumpWaitMilliseconds = 60000;

void sendLine(const std::string& tagged)
{
    const std::string line = tagged + "\n";
    EnterCriticalSection(&reportLock);
    DWORD written = 0;
    WriteFile(reportPipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    LeaveCriticalSection(&reportLock);
}

void sendLine(ProtocolTag tag, const std::string& text)
{
    sendLine(std::string(protocolTagName(tag)) + " " + protocolEscaped(text));
}

std::string threadTag(ProtocolTag tag)
{
    return std::string(protocolTagName(tag)) + " " + std::to_string(GetCurrentThreadId());
}

class PipeChannel : public CheckChannel {
public:
    void calling(const std::string& call) override
    {
        if (!enterAndPost(call, 0, false))
            sendLine(threadTag(ProtocolTag::Call) + " " + protocolEscaped(call));
    }
    void holding(const std::string& call, unsigned waitMilliseconds) override
    {
        if (!enterAndPost(call, waitMilliseconds, true))
            sendLine(threadTag(ProtocolTag::Hold) + " " + std::to_string(waitMilliseconds) + " " +
                     protocolEscaped(call));
    }
    void returned() override
    {
        const int depth = callDepth - 1;
        callDepth = std::max(0, callDepth - 1);
        --callsRunning;
        if (depth >= 0 && depth < MostNestedPosts && postedSlots[depth] >= 0)
            board.free(postedSlots[depth]);
        else
            sendLine(threadTag(ProtocolTag::Return));
    }
    void note(const std::string& text) override { sendLine(ProtocolTag::Note, text); }

private:
    // False when the call could not be posted on the board.
    static bool enterAndPost(const std::string& call, unsigned waitMilliseconds, bool held)
    {
        const size_t length = std::min(call.size(), sizeof currentCall - 1);
        std::memcpy(currentCall, call.data(), length);
        currentCall[length] = 0;
        const int depth = callDepth++;
        ++callsRunning;
        if (depth >= MostNestedPosts)
            return false;
        postedSlots[depth] = board.ready() ? board.post(call, waitMilliseconds, held) : -1;
        return postedSlots[depth] >= 0;
    }
};

const char* exceptionName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "integer overflow trap";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_IN_PAGE_ERROR:
        return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned data";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
        return "continued a non-continuable exception";
    case 0xC0000409:
        return "stack buffer overrun (fail-fast)";
    case 0xC0000374:
        return "heap corruption";
    default:
        return nullptr;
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
        const char* how = record.ExceptionInformation[0] == 1   ? "writing"
                          : record.ExceptionInformation[0] == 8 ? "executing"
                                                                : "reading";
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

// Where a fault touched host memory: the guard page that ends a
// FencedBuffer or a HostArray (PAGE_NOACCESS memory of the process's own,
// right after committed read-write memory), or the uncommitted part of a
// sparse host array. Null for any other address.
const char* hostMemoryTouched(uintptr_t address)
{
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != sizeof region ||
        region.Type != MEM_PRIVATE)
        return nullptr;
    if (region.State == MEM_COMMIT && region.Protect == PAGE_NOACCESS)
        return "past the end of host memory";
    if (region.State == MEM_RESERVE)
        return "into host memory that holds no element the call was given";
    return nullptr;
}

[[noreturn]] void endChild(UINT status)
{
    FlushFileBuffers(reportPipe);
    TerminateProcess(GetCurrentProcess(), status);
    for (;;) {
    }
}

bool isCheckedDll(HMODULE module)
{
    return module != nullptr && _wcsicmp(moduleFileName(module).c_str(), checkedDllName) == 0;
}

// The checked DLL's frames on the faulting thread's stack, innermost first,
// unwound by each module's own unwind tables (RtlVirtualUnwind), down to
// the first frame of plughost's own.
void sendCheckedDllFrames(const CONTEXT& fault)
{
    static CONTEXT context;  // not on a stack that may be spent
    context = fault;
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    const HMODULE plughost = GetModuleHandleW(nullptr);
    int sent = 0;
    for (int depth = 0; depth < 64 && sent < MostFrames; ++depth) {
        const DWORD64 at = context.Rip;
        const HMODULE module = moduleHolding(at);
        if (depth > 0 && module == plughost)
            break;
        if (isCheckedDll(module)) {
            // A caller's frame by its call, whose last byte is the one before the return address.
            char offset[32];
            std::snprintf(
                offset, sizeof offset, "0x%llX",
                static_cast<unsigned long long>(at - (depth == 0 ? 0 : 1) - reinterpret_cast<DWORD64>(module)));
            sendLine(ProtocolTag::Frame, offset);
            ++sent;
        }
        DWORD64 imageBase = 0;
        RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(at, &imageBase, nullptr);
        if (function == nullptr) {
            // A leaf function, or no code at all (a call through a null pointer): the return address is on top.
            if (context.Rsp < low || context.Rsp + 8 > high)
                break;
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, at, function, &context, &handlerData, &establisher, nullptr);
        }
        if (context.Rip == 0 || context.Rsp < low || context.Rsp >= high)
            break;
    }
}

// The first fault ends the child with its report: its line, the checked
// DLL's frames and, with --dump-dir, the minidump. A fault of another
// thread meanwhile waits for that end; one of the reporting thread itself
// ends the child at once.
[[noreturn]] void reportFault(EXCEPTION_POINTERS* pointers, ProtocolTag tag, const std::string& text)
{
    static LONG reportingThread = 0;
    const LONG thread = static_cast<LONG>(GetCurrentThreadId());
    const LONG first = InterlockedCompareExchange(&reportingThread, thread, 0);
    if (first == thread)
        endChild(3);
    if (first != 0) {
        Sleep(INFINITE);
        endChild(3);
    }
    sendLine(tag, text);
    sendCheckedDllFrames(*pointers->ContextRecord);
    if (parentDumps) {
        char fault[64];
        std::snprintf(fault, sizeof fault, "%lu 0x%llX", GetCurrentThreadId(),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointers)));
        sendLine(ProtocolTag::Faulted, fault);
        FlushFileBuffers(reportPipe);
        Sleep(DumpWaitMilliseconds);
    }
    endChild(3);
}

// Seen before any handler of the rule: a fault inside a call ends the
// child with a report. The plug-in's own error and every exception outside
// a call go on to their handlers.
LONG CALLBACK onFirstChanceFault(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const bool fault = (record.ExceptionCode & 0xF0000000u) == 0xC0000000u;
    if (!fault || callDepth == 0)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* touched = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2
                              ? hostMemoryTouched(record.ExceptionInformation[1])
                              : nullptr;
    if (touched != nullptr)
        reportFault(pointers, ProtocolTag::Fence,
                    std::string(record.ExceptionInformation[0] == 1 ? "wrote " : "read ") + touched + ": " +
                        describeFault(record) + ", in " + currentCall);
    reportFault(pointers, ProtocolTag::Crash, describeFault(record) + ", in " + currentCall);
}

// Whatever no handler took, on any thread: reported, and the process ends
// before the platform's debugger can start.
LONG WINAPI onUnhandled(EXCEPTION_POINTERS* pointers)
{
    const std::string where = callDepth > 0 ? std::string(", in ") + currentCall : std::string(", outside any call");
    reportFault(pointers, ProtocolTag::Crash, "unhandled " + describeFault(*pointers->ExceptionRecord) + where);
}

}  // namespace

namespace {

// One rule, from its start line to its verdict line; the DLL loaded afresh for it.
void runOneRule(const Rule& rule, const RunSettings& settings, const ExpectedAnswers* expected)
{
    sendLine(ProtocolTag::Start, rule.id);
    PipeChannel channel;
    RuleContext context(settings.dllPath, settings.seed, settings.level, expected, channel);
    try {
        rule.run(context);
    } catch (const std::bad_alloc&) {
        context.machineShort("memory ran out");
    }
    context.unload();
    const RuleResult result = concludedResult(rule, context);
    if (result.drewSeed)
        sendLine(ProtocolTag::Seeded, std::to_string(settings.seed));
    for (const RuleFailure& failure : result.failures) {
        sendLine(ProtocolTag::FailureCalled, failure.called);
        sendLine(ProtocolTag::FailureHappened, failure.happened);
        sendLine(ProtocolTag::FailureExpected, failure.expected);
    }
    if (result.failureCount > 0)
        sendLine(ProtocolTag::Failures, std::to_string(result.failureCount));
    if (!result.reason.empty())
        sendLine(ProtocolTag::Reason, result.reason);
    sendLine(ProtocolTag::Verdict, verdictName(result.verdict));
}

}  // namespace

[[noreturn]] void runChildRules(const std::vector<const Rule*>& rules, const RunSettings& settings,
                                const ExpectedAnswers* expected, const ChildBoard& childBoard)
{
    InitializeCriticalSection(&reportLock);
    reportPipe = GetStdHandle(STD_OUTPUT_HANDLE);
    if (childBoard.handle != nullptr)
        board.open(childBoard.handle, childBoard.slots);
    const std::wstring& dll = settings.dllPath;
    wcsncpy(checkedDllName, dll.c_str() + dll.find_last_of(L"\\/") + 1, MAX_PATH - 1);
    parentDumps = !settings.dumpDir.empty();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(onUnhandled);
    AddVectoredExceptionHandler(0, onFirstChanceFault);
    // The platform's first use of the screen and of GDI sets up its GUI
    // libraries, which may take a second on a loaded machine: paid here,
    // not by the first call of the component that draws.
    ReleaseDC(nullptr, GetDC(nullptr));

    // Each rule of a batch finds the process as the one before found it,
    // or runs in a fresh child. A rule alone needs no snapshot, whose look
    // at the windows costs Wine a start of its desktop process.
    std::optional<ProcessSnapshot> before;
    if (rules.size() > 1)
        before.emplace(checkedDllName);
    for (size_t i = 0; i < rules.size(); ++i) {
        runOneRule(*rules[i], settings, expected);
        if (i + 1 == rules.size())
            break;
        ProcessSnapshot after(checkedDllName);
        const std::string left = callsRunning > 0 ? "a call still running on another thread" : before->leftIn(after);
        if (!left.empty()) {
            sendLine(ProtocolTag::Left, left);
            break;
        }
        before = std::move(after);
    }
    endChild(0);
}
