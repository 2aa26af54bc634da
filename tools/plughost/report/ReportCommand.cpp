/*
 * Carries out plughost's default command: one plug-in is loaded, put through a host session and
 * reported as text or JSON. runReportCommand parses the options and hands the load, the session
 * and the pictures to a worker thread in a single ReportRun. Both threads share a CallWatch, where
 * the worker marks a call as entered and returned, so the waiting thread can name one that
 * outstays its budget. Results are read only after the worker has ended. The plug-in is then
 * unloaded, the report printed, and the highest status among the problems becomes the exit status.
 */
#include "ReportCommand.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "CommandLine.h"
#include "ExitStatus.h"
#include "HostSession.h"
#include "JsonReport.h"
#include "Languages.h"
#include "PluginBinding.h"
#include "SymbolPicture.h"
#include "TextReport.h"

namespace {

// The ranges and defaults given here are set separately in Arguments and parseArguments, so a
// change to either has to be made in both.
const char Usage[] =
    "Usage: plughost [options] [PATH]\n"
    "       plughost check [options] DLL...   (checks a DLL against the host's contract:\n"
    "                                          plughost check --help)\n"
    "       plughost merge [options] JSON...  (joins the results of a sharded check:\n"
    "                                          plughost merge --help)\n"
    "Loads the plug-in at PATH (default: Ferolinde.dll beside plughost.exe) as a host does,\n"
    "calls every export and reports what it answers.\n"
    "\n"
    "  --json          the report as one JSON document (\"format\": 3; plughost check --expect\n"
    "                  compares a DLL with such a report)\n"
    "  --lang N        titles and print lines in language N only (default: all thirteen\n"
    "                  and 1036, which is not supported); N is also the host language\n"
    "  --image FILE    write the symbol to FILE as PNG, and as BMP beside it (.png becomes\n"
    "                  .bmp, another name gets .bmp added); without it no file is written\n"
    "  --scale N       enlarge the PNG and BMP N times (1 to 64, default 1)\n"
    "  --color WHEN    colour in the symbol preview: auto (default), always or never;\n"
    "                  auto means a terminal, unless NO_COLOR is set; FORCE_COLOR forces it\n"
    "  --timeout S     each call's time budget in seconds (1 to 3600, default 10); past it\n"
    "                  plughost names the call and ends without unloading the plug-in\n"
    "  --help          this text\n"
    "\n"
    "Paths are taken from the current folder. The last of a repeated option counts.\n"
    "Each failure is a line on standard error; with --json the document on standard output\n"
    "then carries \"error\": {\"message\": ...}.\n"
    "\n" PLUGHOST_EXIT_STATUS_TABLE;

enum class ColourChoice { Auto, Always, Never };

struct Arguments {
    std::wstring pluginPath;
    bool json = false;
    // Needed beside `language`, whose default of 9 is also a valid choice: `--lang 9` asks for
    // that language alone, while no --lang asks for the whole list with 9 as the host language.
    bool haveLanguage = false;
    uint16_t language = 9;
    std::wstring imagePath;
    int scale = 1;
    ColourChoice colour = ColourChoice::Auto;
    unsigned timeoutSeconds = DefaultCallBudgetSeconds;
    bool help = false;
};

// Returns an empty string, or the first thing wrong with the arguments. Reads
// them all even so, so that --json holds for the error too.
std::wstring parseArguments(const std::vector<std::wstring>& words, Arguments& arguments)
{
    OptionReader reader(words);
    while (reader.next()) {
        const std::wstring& option = reader.option();
        std::wstring value;
        unsigned long long number = 0;
        if (option == L"--help" || option == L"-h" || option == L"/?") {
            arguments.help = true;
        } else if (option == L"--json") {
            arguments.json = true;
        } else if (option == L"--lang") {
            if (reader.number(0, 65535, number)) {
                arguments.haveLanguage = true;
                arguments.language = static_cast<uint16_t>(number);
            } else {
                reader.fail(L"--lang needs a language id from 0 to 65535");
            }
        } else if (option == L"--image") {
            if (reader.value(value) && !value.empty())
                arguments.imagePath = value;
            else
                reader.fail(L"--image needs a file name");
        } else if (option == L"--scale") {
            if (reader.number(1, 64, number))
                arguments.scale = static_cast<int>(number);
            else
                reader.fail(L"--scale needs a number from 1 to 64");
        } else if (option == L"--color" || option == L"--colour") {
            reader.value(value);
            if (value == L"auto")
                arguments.colour = ColourChoice::Auto;
            else if (value == L"always")
                arguments.colour = ColourChoice::Always;
            else if (value == L"never")
                arguments.colour = ColourChoice::Never;
            else
                reader.fail(L"--color needs auto, always or never");
        } else if (option == L"--timeout") {
            if (reader.number(1, 3600, number))
                arguments.timeoutSeconds = static_cast<unsigned>(number);
            else
                reader.fail(L"--timeout needs seconds from 1 to 3600");
        } else if (option.size() > 1 && option[0] == L'-') {
            // A single "-" does not come here; it is too short for an option and is taken as the
            // path.
            reader.fail(L"unknown option " + option);
        } else if (!arguments.pluginPath.empty()) {
            reader.fail(L"only one plug-in path, please");
        } else {
            arguments.pluginPath = reader.word();
        }
    }
    return reader.wrong();
}

std::wstring bmpBeside(const std::wstring& png)
{
    // A dot counts only after the last separator, and the extension is compared without regard to
    // case: "out\sym.PNG" gives "out\sym.bmp", "sym.v2" gives "sym.v2.bmp" and "a.png\sym" gives
    // "a.png\sym.bmp".
    const size_t dot = png.find_last_of(L'.');
    const size_t separator = png.find_last_of(L"\\/");
    if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator) &&
        _wcsicmp(png.c_str() + dot, L".png") == 0)
        return png.substr(0, dot) + L".bmp";
    return png + L".bmp";
}

std::wstring environment(const wchar_t* name)
{
    wchar_t value[64];
    const DWORD length = GetEnvironmentVariableW(name, value, 64);
    // Callers need to know whether the variable is set and whether it is "0", so a value too long
    // for the buffer is replaced by "set". A variable that is set but empty reads as unset.
    return length > 0 && length < 64 ? std::wstring(value, length) : (length >= 64 ? L"set" : L"");
}

bool wantColour(ColourChoice choice, Console& console)
{
    if (choice == ColourChoice::Never)
        return false;
    if (choice == ColourChoice::Always) {
        // The answer is ignored, unlike in the automatic case below: colour that was asked for
        // goes out even where the output cannot be switched to it, such as a file.
        console.acceptColourEscapes();
        return true;
    }
    // Tested before FORCE_COLOR, so NO_COLOR wins when both are set. FORCE_COLOR=0 counts as not
    // set and leaves the decision to the terminal.
    if (!environment(L"NO_COLOR").empty())
        return false;
    const std::wstring force = environment(L"FORCE_COLOR");
    if (!force.empty() && force != L"0") {
        console.acceptColourEscapes();
        return true;
    }
    return console.outputIsTerminal() && console.acceptColourEscapes();
}

// A run that ends without a report: one line on standard error, and with
// --json the error document on standard output.
int failWithoutReport(const Console& console, bool json, const std::string& failure, int status)
{
    console.error("plughost: " + failure + "\n");
    if (json)
        console.out(jsonFailure(failure));
    return status;
}

struct Problem {
    std::string line;
    int status;
};

// What keeps the report from being complete, one line each, with its exit status.
std::vector<Problem> reportProblems(const Report& report)
{
    std::vector<Problem> problems;
    for (const RaisedException& raised : report.exceptions) {
        // Raised on purpose to show the plug-in's error, so it belongs in the report but is no
        // failure.
        if (raised.deliberate)
            continue;
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(raised.code));
        // Without an error object only the code is known: an access violation in ImagCompo gives
        // "ImagCompo raised exception 0xC0000005 unexpectedly". With one, the class name and the
        // message are used, each replaced by a remark if it could not be read.
        const std::string what = !raised.hasErrorObject     ? "exception " + std::string(code)
                                 : raised.classNameReadable ? raised.className
                                                            : "an error whose class cannot be read";
        const std::string message = raised.hasErrorObject && raised.messageReadable ? ": " + utf8(raised.message)
                                    : raised.hasErrorObject                         ? ", its message unreadable"
                                                                                    : "";
        problems.push_back({raised.call + " raised " + what + " unexpectedly" + message, ExitReportRaised});
    }
    if (!report.symbol.bitmapLoaded)
        problems.push_back({"ImagCompo gave no bitmap", ExitReportRaised});
    // The error is also empty when no picture was asked for, so a run without --image adds nothing
    // here.
    for (const PictureFile* picture : {&report.symbol.png, &report.symbol.bmp})
        if (!picture->error.empty())
            problems.push_back({pictureProblem(*picture), ExitOutputNotWritten});
    return problems;
}

// What the report's worker is calling, for the thread that watches it.
class CallWatch {
public:
    CallWatch() { InitializeCriticalSection(&lock_); }
    ~CallWatch() { DeleteCriticalSection(&lock_); }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    void calling(const std::string& call)
    {
        // Name, start time and flag change under one lock, so the watching thread cannot pair a
        // new call with the start time of the one before.
        EnterCriticalSection(&lock_);
        call_ = call;
        since_ = GetTickCount64();
        inside_ = true;
        LeaveCriticalSection(&lock_);
    }
    void returned()
    {
        EnterCriticalSection(&lock_);
        // The name and time stay behind from the finished call; they mean nothing while the flag
        // is false.
        inside_ = false;
        LeaveCriticalSection(&lock_);
    }
    // The call in progress and since when; false between calls.
    bool inside(std::string& call, ULONGLONG& since)
    {
        EnterCriticalSection(&lock_);
        const bool inside = inside_;
        call = call_;
        since = since_;
        LeaveCriticalSection(&lock_);
        return inside;
    }

private:
    CRITICAL_SECTION lock_;
    std::string call_;
    ULONGLONG since_ = 0;
    bool inside_ = false;
};

// The pictures --image and --scale ask for; none without --image.
struct PictureRequest {
    int scale = 1;
    // An empty PNG name means that no picture is wanted, and writePictures tests only that one.
    std::wstring pngAsTyped, bmpAsTyped;
};

void writePictures(SymbolReport& symbol, const PictureRequest& request)
{
    // Set before the early return, so the report carries the scale even when no picture is
    // written.
    symbol.scale = request.scale;
    if (!symbol.bitmapLoaded || request.pngAsTyped.empty())
        return;
    auto write = [&](PictureFormat format, const std::wstring& asTyped) {
        const std::wstring path = fullPath(asTyped);
        // The text savePicture returns becomes the picture's `error`, which reportProblems later
        // turns into a line and an exit status.
        return PictureFile{path, asTyped, savePicture(symbol.pixels, request.scale, format, path)};
    };
    symbol.png = write(PictureFormat::Png, request.pngAsTyped);
    symbol.bmp = write(PictureFormat::Bmp, request.bmpAsTyped);
}

// Everything the worker takes in and gives back. It has no lock: the starting thread fills in the
// inputs before CreateThread and reads the results only after the worker has ended. `watch` and
// `options` point at locals of runReportCommand, which must therefore outlive the worker.
struct ReportRun {
    std::wstring path;
    CallWatch* watch;
    const SessionOptions* options;
    PictureRequest pictures;
    LoadedPlugin plugin;
    LoadResult loaded = LoadResult::CannotLoad;
    std::wstring problem;
    Report report;
};

// The load, the session and the pictures, on the worker: a load that never
// returns is named like any call.
DWORD WINAPI runReport(void* parameter)
{
    ReportRun& run = *static_cast<ReportRun*>(parameter);
    // Covers all of loadPlugin, so reading the headers and checking the exports count towards the
    // same budget and are reported under this name.
    run.watch->calling("LoadLibraryW");
    run.loaded = loadPlugin(run.path, run.plugin, run.problem);
    run.watch->returned();
    // The thread's exit code is not used; the outcome is in `loaded` and `problem`.
    if (run.loaded != LoadResult::Loaded)
        return 0;
    // The pictures go through the Windows Imaging Component, on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    run.report = runHostSession(run.plugin, *run.options);
    writePictures(run.report.symbol, run.pictures);
    // Only a successful CoInitializeEx may be balanced, and that includes S_FALSE, which it
    // returns when COM was already initialised on this thread.
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

// Waits for the worker to end. False, with the call, when one call has
// stayed inside the plug-in for the whole budget.
bool waitForReport(HANDLE worker, CallWatch& watch, ULONGLONG budget, std::string& stuck)
{
    for (;;) {
        ULONGLONG since = 0;
        const bool inside = watch.inside(stuck, since);
        // Taken after `since` was read, so the unsigned subtraction below cannot wrap.
        const ULONGLONG now = GetTickCount64();
        if (inside && now - since >= budget)
            return false;
        // Sleeps until the current call would run out: with a budget of 10000 ms and a call that
        // began 4000 ms ago, 6000 ms. If another call has begun by then, the loop works out its
        // remaining time. Between calls it sleeps one whole budget, which no call begun meanwhile
        // can have exceeded by the time it wakes. The budget applies to each call, not to the
        // session as a whole.
        const ULONGLONG wait = inside ? since + budget - now : budget;
        if (WaitForSingleObject(worker, static_cast<DWORD>(wait)) == WAIT_OBJECT_0)
            return true;
    }
}

// Beside the thirteen, an id that is no primary language: the report shows
// its English fallback.
const uint16_t UnsupportedLanguage = 1036;

}  // namespace

int runReportCommand(const std::vector<std::wstring>& words, Console& console)
{
    Arguments arguments;
    const std::wstring wrong = parseArguments(words, arguments);
    // Comes before the help text, so `--help` together with a bad option reports the bad option.
    if (!wrong.empty())
        return failWithoutReport(console, arguments.json, utf8(wrong) + " (plughost --help shows the options)",
                                 ExitBadArguments);
    if (arguments.help) {
        console.out(Usage);
        return 0;
    }

    const std::wstring path = arguments.pluginPath.empty() ? ferolindePathBesideProgram() : arguments.pluginPath;
    SessionOptions options;
    if (arguments.haveLanguage) {
        options.languages = {arguments.language};
    } else {
        options.languages.assign(std::begin(SupportedLanguageIds), std::end(SupportedLanguageIds));
        options.languages.push_back(UnsupportedLanguage);
    }
    options.hostLanguage = arguments.language;
    // Created and destroyed on this thread, not the worker, because DestroyWindow works only on
    // the thread that created the window. A failure is not fatal: the session then gets a null
    // window.
    options.hostWindow = createHostWindow();
    options.messageOnlyWindow = options.hostWindow != nullptr;

    // The load and the calls run on a worker, so that one that never
    // returns cannot hold plughost: past the budget it names the call and
    // ends. Unloading then could run the plug-in's detach code beside the
    // stuck call, so the process ends without it.
    CallWatch watch;
    options.calling = [&watch](const std::string& call) { watch.calling(call); };
    options.returned = [&watch] { watch.returned(); };
    PictureRequest pictures{arguments.scale, {}, {}};
    if (!arguments.imagePath.empty())
        pictures = {arguments.scale, arguments.imagePath, bmpBeside(arguments.imagePath)};
    ReportRun run{path, &watch, &options, pictures, {}, LoadResult::CannotLoad, {}, {}};
    HANDLE worker = CreateThread(nullptr, 0, runReport, &run, 0, nullptr);
    std::string stuck;
    if (worker == nullptr) {
        // Runs to its end before going on, so the code below finds `run` filled in just as after a
        // worker. No time budget applies.
        runReport(&run);  // no thread to spare: unwatched
    } else if (!waitForReport(worker, watch, 1000ull * arguments.timeoutSeconds, stuck)) {
        // The worker is still running and may be writing to `run`, so the message is built only
        // from `path`, `stuck` and the options.
        failWithoutReport(console, arguments.json,
                          utf8(path) + ": " + stuck + " did not return within " +
                              std::to_string(arguments.timeoutSeconds) +
                              " s; plughost ends without unloading the plug-in",
                          ExitCrashedOrHung);
        // Returning instead would destroy `run` and `watch` while the worker still uses them, and
        // a normal exit would notify the loaded DLLs.
        TerminateProcess(GetCurrentProcess(), ExitCrashedOrHung);
    }
    if (worker != nullptr)
        CloseHandle(worker);
    // loadPlugin leaves nothing loaded when it fails, so only the window has to be cleaned up
    // here.
    if (run.loaded != LoadResult::Loaded) {
        if (options.hostWindow != nullptr)
            DestroyWindow(options.hostWindow);
        return failWithoutReport(console, arguments.json, utf8(path) + ": " + utf8(run.problem),
                                 run.loaded == LoadResult::CannotLoad ? ExitCannotLoad : ExitNotAComponent);
    }
    const Report& report = run.report;

    unloadPlugin(run.plugin);
    if (options.hostWindow != nullptr)
        DestroyWindow(options.hostWindow);

    const std::vector<Problem> problems = reportProblems(report);
    std::string failure;
    int status = ExitSuccess;
    for (const Problem& problem : problems) {
        failure += (failure.empty() ? "" : "; ") + problem.line;
        // The larger number wins, so the order of the values in ExitStatus.h decides which problem
        // sets the exit status when there are several. The text in `failure` still names them all,
        // joined by "; ".
        status = std::max(status, problem.status);
    }
    if (arguments.json) {
        console.out(jsonReport(report, failure));
    } else {
        ReportStyle style;
        // Asked only for the text report, since the question itself may switch the console to
        // colour escapes, which JSON has no use for.
        style.colour = wantColour(arguments.colour, console);
        console.out(textReport(report, style));
    }

    // Standard error gets one line for each problem in both formats; the joined text goes only
    // into the JSON document.
    for (const Problem& problem : problems)
        console.error("plughost: " + problem.line + "\n");
    return status;
}
