/*
 * Gets frame names and minidumps by running plughost again as `check-fault` and reading back what
 * that process says. faultSource sends the DLL and offsets on a command line, and runFaultProcess
 * starts it with a pipe as its standard output. In the new process runCheckFaultCommand hands the
 * words to readFaultSource and prints "frame " and "problem " lines, which faultSource turns back
 * into a FaultSource and remembers. writeMinidump takes the same road with "dump" but looks at the
 * exit status alone. The words written by one side and parsed by the other must change together.
 */
#include "FaultSource.h"

#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Console.h"
#include "HostProgram.h"
#include "Interrupt.h"
#include "RuleProtocol.h"

namespace {
FaultSource readFaultSource(const std::wstring& dllPath, const std::vector<uint64_t>& offsets);

// A check-fault process: its exit status (~0u: it could not start, or
// was ended past `milliseconds`) and what it wrote on standard output.
DWORD runFaultProcess(const std::wstring& arguments, DWORD milliseconds, std::string& output)
{
    // Makes both pipe ends inheritable, since the new process has to receive the write end; the
    // read end is taken out of inheritance below.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    // Asks for a buffer of 65536 bytes. The output is read only after the process has ended, so
    // the buffer has to hold all of it.
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 1 << 16))
        return ~0u;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process{};
    const bool started = startInJob(quotedArgument(programPath()) + L" check-fault " + arguments, writeEnd, process);
    // The parent's copy of the write end must go before the reading starts: ReadFile reports the
    // end of a pipe only when no write handle is left, and the loop below would otherwise wait
    // forever.
    CloseHandle(writeEnd);
    DWORD status = ~0u;
    if (started) {
        // Past the limit `status` keeps ~0u, the same value as for a process that never started,
        // so callers see one failure for both.
        if (WaitForSingleObject(process.hProcess, milliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &status);
        else
            TerminateProcess(process.hProcess, ~0u);
        CloseHandle(process.hProcess);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
            output.append(buffer, got);
    }
    CloseHandle(readEnd);
    return status;
}

// The most a check-fault process may take: reading a large debug file, or writing a minidump under Wine.
constexpr DWORD FaultProcessMilliseconds = 60000;

}  // namespace

namespace {

// Runs inside the check-fault process. The answer holds either one frame for each offset, in the
// order given, or a problem and no frames; without offsets it holds neither.
FaultSource readFaultSource(const std::wstring& dllPath, const std::vector<uint64_t>& offsets)
{
    FaultSource source;
    if (offsets.empty())
        return source;
    const DebugInformation information = findDebugInformation(dllPath);
    if (!information.problem.empty()) {
        source.problem = information.problem;
        return source;
    }
    // A session of its own, which reads files alone: no process has this handle.
    const HANDLE session = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xFA0175));
    // The DLL's folder becomes dbghelp's search path, so that a PDB beside the DLL is found. FALSE
    // keeps SymInitializeW from listing the modules of a process, as the session handle stands for
    // none.
    const std::wstring folder = dllPath.substr(0, dllPath.find_last_of(L"\\/"));
    // Line numbers are read only with SYMOPT_LOAD_LINES. The last two options keep dbghelp from
    // opening dialogs, which would hold this process until its time is up.
    SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_UNDNAME | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
    if (!SymInitializeW(session, folder.c_str(), FALSE)) {
        source.problem = "dbghelp could not start: " + utf8(systemMessage(GetLastError()));
        return source;
    }
    const std::string dll = fileNameOf(dllPath);
    const DWORD64 base = SymLoadModuleExW(session, nullptr, information.file.c_str(), nullptr, information.imageBase,
                                          information.imageSize, nullptr, 0);
    IMAGEHLP_MODULEW64 module{};
    module.SizeOfStruct = sizeof module;
    if (base == 0) {
        source.problem =
            "dbghelp could not load " + fileNameOf(information.file) + ": " + utf8(systemMessage(GetLastError()));
    } else if (!SymGetModuleInfoW64(session, base, &module) || module.SymType == SymNone ||
               module.SymType == SymExport) {
        // SymNone and SymExport mean that no debug information was read. Export names alone could
        // give an offset the name of an unrelated export that lies before it, so this counts as a
        // problem.
        const std::string pdb = pdbNameOf(dllPath);
        source.problem = pdb.empty()
                             ? "dbghelp read no symbols from " + fileNameOf(information.file)
                             : dll + " names the PDB " + pdb + ", which dbghelp found neither there nor beside it";
    }
    for (size_t i = 0; i < offsets.size() && source.problem.empty(); ++i) {
        // SYMBOL_INFOW ends in a one-character name array, and dbghelp writes the rest of the name
        // behind it. The storage adds room for the 256 characters promised in MaxNameLen, and
        // alignas makes the bytes fit to hold the structure.
        alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)] = {};
        auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
        symbol->MaxNameLen = 256;
        DWORD64 symbolOffset = 0;
        DWORD lineOffset = 0;
        IMAGEHLP_LINEW64 line{};
        line.SizeOfStruct = sizeof line;
        char where[64];
        std::snprintf(where, sizeof where, "+0x%llX", static_cast<unsigned long long>(offsets[i]));
        std::string named;
        if (SymFromAddrW(session, base + offsets[i], &symbolOffset, symbol))
            named = utf8(std::wstring(symbol->Name, symbol->NameLen));
        if (!named.empty() && SymGetLineFromAddrW64(session, base + offsets[i], &lineOffset, &line))
            named += " at " + utf8(line.FileName) + ":" + std::to_string(line.LineNumber);
        // With offset 0x1370 `where` is "+0x1370". A function with a line gives "deeper at
        // C:\src\Probe.c:12 (Probe.dll+0x1370)", one without a line drops the " at " part, and an
        // offset with no symbol is still listed as "Probe.dll+0x1370".
        source.frames.push_back(named.empty() ? dll + where : named + " (" + dll + where + ")");
    }
    // No SymCleanup: the process ends with its answer, and Wine's dbghelp
    // can fault in it, freeing what it kept of a CodeView entry that named
    // no PDB, depending on where the heap happened to lie.
    return source;
}

}  // namespace

// Looks in `known` first and starts a process only for a new pair of path and offsets. The map has
// no lock, so calls must stay on one thread.
FaultSource faultSource(const std::wstring& dllPath, const std::vector<uint64_t>& offsets)
{
    // The pool's one thread asks: one DLL's fault at one place in many rules is read once.
    static std::map<std::pair<std::wstring, std::vector<uint64_t>>, FaultSource> known;
    if (offsets.empty())
        return FaultSource();
    const auto found = known.find({dllPath, offsets});
    if (found != known.end())
        return found->second;
    // Offsets travel in decimal because parseDecimal takes digits only: 0x1370 is sent as 4976.
    std::wstring arguments = L"source " + quotedArgument(dllPath);
    for (uint64_t offset : offsets)
        arguments += L" " + std::to_wstring(offset);
    std::string output;
    const DWORD status = runFaultProcess(arguments, FaultProcessMilliseconds, output);
    FaultSource source;
    // Takes only lines that end in a newline, so a last line cut short is dropped. Lines with
    // another prefix are ignored.
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        if (line.rfind("frame ", 0) == 0)
            source.frames.push_back(protocolUnescaped(line.substr(6)));
        else if (line.rfind("problem ", 0) == 0)
            source.problem = protocolUnescaped(line.substr(8));
    }
    // A process that failed may have answered in part, so its frames are dropped and its problem
    // replaced. An access violation reads "exit status 0xC0000005", while ~0u gets words of its
    // own.
    if (status != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "exit status 0x%08lX", static_cast<unsigned long>(status));
        source.frames.clear();
        source.problem = "dbghelp ended without reading " + fileNameOf(dllPath) + "'s debug information (" +
                         (status == ~0u ? std::string("it did not end, or did not start") : std::string(text)) + ")";
    }
    // Failures are remembered too, so a DLL whose debug information makes the process crash or run
    // out of time costs that wait once for the same offsets.
    known[{dllPath, offsets}] = source;
    return source;
}

// The faulted process must stay alive until this returns, because the other process opens it by ID
// and reads its memory.
bool writeMinidump(DWORD processId, DWORD thread, uint64_t pointers, const std::wstring& file)
{
    std::string output;
    return runFaultProcess(L"dump " + std::to_wstring(processId) + L" " + std::to_wstring(thread) + L" " +
                               std::to_wstring(pointers) + L" " + quotedArgument(file),
                           FaultProcessMilliseconds, output) == 0;
}

// For "source" the status is 0 even when a problem was found, as the "problem " line carries it; 1
// means that the words could not be read. For "dump" the status is the whole answer.
int runCheckFaultCommand(const std::vector<std::wstring>& words)
{
    // A crash in here should end the process at once with its status, not wait behind an error
    // dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    unsigned long long number = 0;
    if (words.size() >= 2 && words[0] == L"source") {
        std::vector<uint64_t> offsets;
        for (size_t i = 2; i < words.size(); ++i) {
            if (!parseDecimal(words[i], ~0ull, number))
                return 1;
            offsets.push_back(number);
        }
        const FaultSource source = readFaultSource(words[1], offsets);
        std::string out;
        for (const std::string& frame : source.frames)
            out += "frame " + protocolEscaped(frame) + "\n";
        if (!source.problem.empty())
            out += "problem " + protocolEscaped(source.problem) + "\n";
        DWORD written = 0;
        // Everything is written in one go after the reading, so a crash in dbghelp leaves no half
        // answer. WriteFile also keeps "\n" as it is, which the parent splits on.
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        return 0;
    }
    unsigned long long process = 0, thread = 0, pointers = 0;
    // The process and thread IDs are limited to ~0u, so the casts to DWORD below lose nothing.
    if (words.size() != 5 || words[0] != L"dump" || !parseDecimal(words[1], ~0u, process) ||
        !parseDecimal(words[2], ~0u, thread) || !parseDecimal(words[3], ~0ull, pointers))
        return 1;
    HANDLE faulted = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(process));
    HANDLE file =
        CreateFileW(words[4].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (faulted == nullptr || file == INVALID_HANDLE_VALUE)
        return 1;
    // TRUE says that `pointers` is an address in the faulted process, not in this one.
    MINIDUMP_EXCEPTION_INFORMATION exception{
        static_cast<DWORD>(thread), reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<uintptr_t>(pointers)), TRUE};
    // Wine's dbghelp would otherwise read the symbols of every module of the process first, for seconds.
    SymSetOptions(SYMOPT_DEFERRED_LOADS);
    const BOOL written =
        MiniDumpWriteDump(faulted, static_cast<DWORD>(process), file, MiniDumpNormal, &exception, nullptr, nullptr);
    // The file was opened without sharing, so it must be closed before DeleteFileW can remove a
    // failed dump.
    CloseHandle(file);
    if (!written)
        DeleteFileW(words[4].c_str());
    return written ? 0 : 1;
}
