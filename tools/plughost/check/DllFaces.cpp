/*
 * Gets each DLL's titles and symbol by starting the program again with --json for that DLL and
 * reading the report it writes. `fetchFaces` starts the children in groups, `startReport` gives
 * each an output file of its own, and `readBack` and `faceOf` turn that file into a `DllFace` once
 * the child has ended. A result goes into the slot of its DLL's index, so the faces stay in the
 * order of `run.dlls`. A DLL that gives no symbol keeps a line in `problem` that says why.
 */
#include "CheckHtml.h"

#include <windows.h>

#include <algorithm>

#include "HostProgram.h"
#include "JsonReader.h"
#include "run/ChildProcess.h"
#include "run/Interrupt.h"

namespace {

// One report in its child, its standard output in a file of its own.
struct ReportChild {
    // Index into `run.dlls` and into the faces returned, which have the same length.
    size_t dll = 0;
    PROCESS_INFORMATION process{};
    // Stays invalid until the file is open; after a failed start this tells `fetchFaces` whether
    // there is a handle to close.
    HANDLE output = INVALID_HANDLE_VALUE;
};

// When this returns false, `child.output` may already be open, and closing it is left to the
// caller.
bool startReport(const DllCheck& dll, unsigned timeoutSeconds, ReportChild& child)
{
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    // With 0 as its number, `GetTempFileNameW` creates the file to reserve the name, so the file
    // exists already and has to be opened with CREATE_ALWAYS.
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"phf", 0, path) == 0)
        return false;
    // TRUE makes the handle inheritable; without it the child could not write to the file as its
    // standard output.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    // Deleted once the parent has read it and lets it go.
    child.output =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (child.output == INVALID_HANDLE_VALUE)
        return false;
    return startInJob(quotedArgument(programPath()) + L" --json --timeout " + std::to_wstring(timeoutSeconds) + L" " +
                          quotedArgument(dll.fullPath),
                      child.output, child.process);
}

// An inherited handle shares its file position with the parent's, so after the child's writes it
// stands at the end. Without going back to the start, the first read would find nothing.
std::string readBack(HANDLE file)
{
    std::string bytes;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        bytes.append(block, got);
    return bytes;
}

// The symbol's rows, "RRGGBB RRGGBB ...", as the report writes them.
bool readSymbol(const JsonValue& bitmap, Pixels& pixels)
{
    pixels.width = static_cast<int>(bitmap["width"].integer());
    pixels.height = static_cast<int>(bitmap["height"].integer());
    const std::vector<JsonValue>& rows = bitmap["rows"].elements();
    if (pixels.width <= 0 || pixels.height <= 0 || rows.size() != static_cast<size_t>(pixels.height))
        return false;
    for (const JsonValue& row : rows) {
        const std::string& text = row.text();
        // A pixel takes six digits and a space, and the last one has no space: a row of width 3
        // has 3 * 7 - 1 = 20 characters, its pixels starting at 0, 7 and 14.
        if (text.size() != static_cast<size_t>(pixels.width) * 7 - 1)
            return false;
        // `stoul` throws when it finds no hex digit to start with; `faceOf` catches that and
        // reports no symbol.
        for (int x = 0; x < pixels.width; ++x)
            pixels.rgb.push_back(
                static_cast<uint32_t>(std::stoul(text.substr(static_cast<size_t>(x) * 7, 6), nullptr, 16)));
    }
    return true;
}

DllFace faceOf(const std::string& output, DWORD status)
{
    DllFace face;
    JsonValue document;
    std::string problem;
    if (!parseJson(output, document, problem)) {
        char code[32];
        wsprintfA(code, "0x%08lX", static_cast<unsigned long>(status));
        face.problem = std::string("its report gave no document (exit status ") + code + ")";
        return face;
    }
    // A language that did not answer goes into neither list; one that answered with the English
    // title is kept by number alone.
    for (const JsonValue& title : document["titles"].elements())
        if (title["answered"].boolean() && title["englishFallback"].boolean())
            face.englishIn.push_back(static_cast<uint16_t>(title["language"].integer()));
        else if (title["answered"].boolean())
            face.titles.emplace_back(static_cast<uint16_t>(title["language"].integer()), title["title"].wideText());
    const JsonValue& bitmap = document["symbol"]["bitmap"];
    try {
        // The rows are read only when the bitmap was loaded. When `readSymbol` fails midway,
        // `symbol` may hold some of the pixels, so `hasSymbol` must be looked at first.
        face.hasSymbol = bitmap["loaded"].boolean() && readSymbol(bitmap, face.symbol);
    } catch (const std::exception&) {
        face.hasSymbol = false;  // a pixel that is not RRGGBB
    }
    if (!face.hasSymbol) {
        const std::string& error = document["error"]["message"].text();
        face.problem = error.empty() ? "its report gave none" : error;
    }
    return face;
}

}  // namespace

std::vector<DllFace> fetchFaces(const CheckRun& run, unsigned jobs)
{
    std::vector<DllFace> faces(run.dlls.size());
    std::vector<size_t> asked;
    for (size_t i = 0; i < run.dlls.size(); ++i) {
        if (run.interrupted)
            faces[i].problem = "not asked for: the run was interrupted";
        else if (run.dlls[i].status == 0)
            asked.push_back(i);
        else
            faces[i].problem = run.dlls[i].problem.empty() ? "not loaded" : run.dlls[i].problem;
    }
    // The report keeps each call within the budget; its whole run gets room for its many calls.
    const DWORD allowed = (run.settings.timeoutSeconds * 2 + 60) * 1000;
    // One group at a time: 10 DLLs with 4 jobs start at 0, 4 and 8, and the next group waits until
    // the whole group before it is done. A `jobs` of 0 counts as 1, or the loop would never move
    // on.
    for (size_t first = 0; first < asked.size(); first += std::max(jobs, 1u)) {
        std::vector<ReportChild> children;
        for (size_t at = first; at < asked.size() && at < first + std::max(jobs, 1u); ++at) {
            ReportChild child;
            child.dll = asked[at];
            if (startReport(run.dlls[child.dll], run.settings.timeoutSeconds, child)) {
                children.push_back(child);
            } else {
                faces[child.dll].problem = MachineError;
                if (child.output != INVALID_HANDLE_VALUE)
                    CloseHandle(child.output);
            }
        }
        // The group shares one clock. With a timeout of 10 s, `allowed` is (10 * 2 + 60) * 1000 =
        // 80000 ms; if the first child took 30 s, the second is waited for 50 s more. Once the
        // time is used up the wait is 0, which still accepts a child that has already ended.
        const ULONGLONG began = GetTickCount64();
        for (ReportChild& child : children) {
            const ULONGLONG spent = GetTickCount64() - began;
            DWORD status = 0;
            if (WaitForSingleObject(child.process.hProcess,
                                    spent < allowed ? static_cast<DWORD>(allowed - spent) : 0) != WAIT_OBJECT_0) {
                // `TerminateProcess` returns before the process is gone, hence the second, bounded
                // wait.
                TerminateProcess(child.process.hProcess, 0xDEAD);
                WaitForSingleObject(child.process.hProcess, 5000);
                faces[child.dll].problem = "its report did not end within " + std::to_string(allowed / 1000) + " s";
            } else {
                GetExitCodeProcess(child.process.hProcess, &status);
                faces[child.dll] = faceOf(readBack(child.output), status);
            }
            CloseHandle(child.process.hProcess);
            CloseHandle(child.output);
        }
    }
    return faces;
}
