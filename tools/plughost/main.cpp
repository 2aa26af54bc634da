// plughost: loads a component plug-in as its host does, calls every export
// with host-owned data and reports what the plug-in answers.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "CheckCommand.h"
#include "Console.h"
#include "ExitStatus.h"
#include "HostSession.h"
#include "PluginBinding.h"
#include "Report.h"

namespace {

const char Usage[] =
    "Usage: plughost [options] [PATH]\n"
    "Loads the plug-in at PATH (default: Ferolinde.dll beside plughost.exe) as a host does,\n"
    "calls every export and reports what it answers.\n"
    "\n"
    "  --json          the report as one JSON document\n"
    "  --lang N        titles and print lines in language N only (default: all thirteen\n"
    "                  and 1036, which is not supported); N is also the host language\n"
    "  --image FILE    write the symbol to FILE as PNG, and as BMP beside it (.png becomes\n"
    "                  .bmp, another name gets .bmp added); without it no file is written\n"
    "  --scale N       enlarge the PNG and BMP N times (1 to 64, default 1)\n"
    "  --color WHEN    colour in the symbol preview: auto (default), always or never;\n"
    "                  auto means a terminal, unless NO_COLOR is set; FORCE_COLOR forces it\n"
    "  --help          this text\n"
    "\n"
    "Paths are taken from the current folder. The last of a repeated option counts.\n"
    "\n"
    "Exit status: 0 the report is complete; 1 bad arguments; 2 the file cannot be loaded;\n"
    "3 it lacks exports or has them at the wrong ordinals; 4 an export raised unexpectedly,\n"
    "ImagCompo gave no bitmap or the picture could not be written. Each failure is a line on\n"
    "standard error; with --json the document on standard output then carries\n"
    "\"error\": {\"message\": ...}.\n";

enum class ColourChoice { Auto, Always, Never };

struct Arguments {
    std::wstring pluginPath;
    bool json = false;
    bool haveLanguage = false;
    uint16_t language = 9;
    std::wstring imagePath;
    int scale = 1;
    ColourChoice colour = ColourChoice::Auto;
    bool help = false;
};

bool parseNumber(const std::wstring& text, unsigned long maximum, unsigned long& number)
{
    if (text.empty() || text.size() > 10)
        return false;
    number = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        number = number * 10 + static_cast<unsigned long>(c - L'0');
    }
    return number <= maximum;
}

// Returns an empty string, or the first thing wrong with the arguments. Reads
// them all even so, so that --json holds for the error too.
std::wstring parseArguments(const std::vector<std::wstring>& words, Arguments& arguments)
{
    std::wstring wrong;
    auto fail = [&wrong](const std::wstring& what) {
        if (wrong.empty())
            wrong = what;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        std::wstring word = words[i];
        std::wstring attached;
        const size_t equals = word.find(L'=');
        if (word.rfind(L"--", 0) == 0 && equals != std::wstring::npos) {
            attached = word.substr(equals + 1);
            word.resize(equals);
        }
        auto operand = [&](std::wstring& value) {
            if (equals != std::wstring::npos && word.rfind(L"--", 0) == 0) {
                value = attached;
                return true;
            }
            if (i + 1 >= words.size())
                return false;
            value = words[++i];
            return true;
        };
        std::wstring value;
        unsigned long number = 0;
        if (word == L"--help" || word == L"-h" || word == L"/?") {
            arguments.help = true;
        } else if (word == L"--json") {
            arguments.json = true;
        } else if (word == L"--lang") {
            if (operand(value) && parseNumber(value, 65535, number)) {
                arguments.haveLanguage = true;
                arguments.language = static_cast<uint16_t>(number);
            } else {
                fail(L"--lang needs a language id from 0 to 65535");
            }
        } else if (word == L"--image") {
            if (operand(value) && !value.empty())
                arguments.imagePath = value;
            else
                fail(L"--image needs a file name");
        } else if (word == L"--scale") {
            if (operand(value) && parseNumber(value, 64, number) && number != 0)
                arguments.scale = static_cast<int>(number);
            else
                fail(L"--scale needs a number from 1 to 64");
        } else if (word == L"--color" || word == L"--colour") {
            if (!operand(value))
                value.clear();
            if (value == L"auto")
                arguments.colour = ColourChoice::Auto;
            else if (value == L"always")
                arguments.colour = ColourChoice::Always;
            else if (value == L"never")
                arguments.colour = ColourChoice::Never;
            else
                fail(L"--color needs auto, always or never");
        } else if (word.size() > 1 && word[0] == L'-') {
            fail(L"unknown option " + word);
        } else if (!arguments.pluginPath.empty()) {
            fail(L"only one plug-in path, please");
        } else {
            arguments.pluginPath = word;
        }
    }
    return wrong;
}

std::wstring fullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : path;
}

std::wstring bmpBeside(const std::wstring& png)
{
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
    return length > 0 && length < 64 ? std::wstring(value, length) : (length >= 64 ? L"set" : L"");
}

bool wantColour(ColourChoice choice, Console& console)
{
    if (choice == ColourChoice::Never)
        return false;
    if (choice == ColourChoice::Always) {
        console.acceptColourEscapes();
        return true;
    }
    if (!environment(L"NO_COLOR").empty())
        return false;
    const std::wstring force = environment(L"FORCE_COLOR");
    if (!force.empty() && force != L"0") {
        console.acceptColourEscapes();
        return true;
    }
    return console.outputIsTerminal() && console.acceptColourEscapes();
}

// A window of our own to register as the host window; message-only, so
// nothing shows. Null where no window can be made.
HWND createHostWindow()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PlugHostWindow";
    if (RegisterClassExW(&windowClass) == 0)
        return nullptr;
    return CreateWindowExW(0, windowClass.lpszClassName, L"plughost", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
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

// What keeps the report from being complete, one line each.
std::vector<std::string> reportProblems(const Report& report)
{
    std::vector<std::string> problems;
    for (const RaisedException& raised : report.exceptions) {
        if (raised.deliberate)
            continue;
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(raised.code));
        problems.push_back(raised.call + " raised " +
                           (raised.hasErrorObject ? raised.className + " unexpectedly: " + utf8(raised.message)
                                                  : "exception " + std::string(code) + " unexpectedly"));
    }
    if (!report.symbol.bitmapLoaded)
        problems.push_back("ImagCompo gave no bitmap");
    for (const PictureFile* picture : {&report.symbol.png, &report.symbol.bmp})
        if (!picture->error.empty())
            problems.push_back(utf8(picture->error));
    return problems;
}

const uint16_t ReportLanguages[] = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57, 1036};

}  // namespace

int main()
{
    Console console;

    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> argumentWords;
    for (int i = 1; words != nullptr && i < count; ++i)
        argumentWords.push_back(words[i]);
    LocalFree(words);

    // `check` is a subcommand; a DLL of that name is given as ./check.
    if (!argumentWords.empty() && argumentWords[0] == L"check")
        return runCheckCommand(std::vector<std::wstring>(argumentWords.begin() + 1, argumentWords.end()), console,
                               PLUGHOST_VERSION);

    Arguments arguments;
    const std::wstring wrong = parseArguments(argumentWords, arguments);
    if (!wrong.empty())
        return failWithoutReport(console, arguments.json, utf8(wrong) + " (plughost --help shows the options)", 1);
    if (arguments.help) {
        console.out(Usage);
        return 0;
    }

    const std::wstring path =
        arguments.pluginPath.empty() ? ferolindePathBesideProgram() : arguments.pluginPath;
    LoadedPlugin plugin;
    std::wstring problem;
    const LoadResult loaded = loadPlugin(path, plugin, problem);
    if (loaded != LoadResult::Loaded)
        return failWithoutReport(console, arguments.json, utf8(plugin.path) + ": " + utf8(problem),
                                 loaded == LoadResult::CannotLoad ? 2 : 3);

    SessionOptions options;
    if (arguments.haveLanguage)
        options.languages = {arguments.language};
    else
        options.languages.assign(std::begin(ReportLanguages), std::end(ReportLanguages));
    options.hostLanguage = arguments.language;
    options.scale = arguments.scale;
    if (!arguments.imagePath.empty()) {
        options.pngPath = fullPath(arguments.imagePath);
        options.bmpPath = bmpBeside(options.pngPath);
    }

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    options.hostWindow = createHostWindow();
    options.messageOnlyWindow = options.hostWindow != nullptr;

    const Report report = runHostSession(plugin, options);

    unloadPlugin(plugin);
    if (options.hostWindow != nullptr)
        DestroyWindow(options.hostWindow);
    if (SUCCEEDED(com))
        CoUninitialize();

    const std::vector<std::string> problems = reportProblems(report);
    std::string failure;
    for (const std::string& problem : problems)
        failure += (failure.empty() ? "" : "; ") + problem;
    if (arguments.json) {
        console.out(jsonReport(report, failure));
    } else {
        ReportStyle style;
        style.colour = wantColour(arguments.colour, console);
        console.out(textReport(report, style));
    }

    for (const std::string& problem : problems)
        console.error("plughost: " + problem + "\n");
    return problems.empty() ? 0 : 4;
}
