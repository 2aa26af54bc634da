/*
 * Reads, sets and compares the settings of thread and process that a component could disturb.
 * UnusualHostSettings saves the present state, applies unusual values and takes what reads back as
 * the baseline; after a step, a caller passes now() to changes() for the differences and calls
 * restore() to start afresh. read() and apply() do the work below and act on the calling thread,
 * so one thread must carry out the whole sequence. The COM apartment and the windows are read but
 * not put back.
 */
#include "HostSettings.h"

#include <objbase.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace {

// Values no platform starts a thread or process with.
const LCID HostThreadLocale = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_SWISS), SORT_DEFAULT);
const LANGID HostUiLanguage = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH_SWISS);
const wchar_t HostPreferredUiLanguages[] = L"fr-CH\0";  // a list: each name ends in a zero, the list in another
// The bits of SetErrorMode a component would set, left out; the fault boxes
// stay off, as in any host that runs unattended.
const UINT HostProcessErrorMode = SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
// The process mode is 0x8002 and this one 0x8000, so a component that copies the process's mode to
// the thread shows as a change.
const DWORD HostThreadErrorMode = SEM_NOOPENFILEERRORBOX;
const int HostThreadPriority = THREAD_PRIORITY_BELOW_NORMAL;

// The host leaves COM to whoever needs it: a call that initialises it on the
// host's thread and returns leaves the thread in an apartment of its choice.
std::string comApartment()
{
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    const HRESULT result = CoGetApartmentType(&type, &qualifier);
    // Asking does not initialise COM, so the reading itself leaves the thread at "none".
    if (result == CO_E_NOTINITIALIZED)
        return "none";
    if (FAILED(result))
        return "unknown";
    switch (type) {
    case APTTYPE_STA:
        return "single-threaded (STA)";
    case APTTYPE_MTA:
        return "multi-threaded (MTA)";
    case APTTYPE_NA:
        return "neutral (NA)";
    case APTTYPE_MAINSTA:
        return "the main single-threaded (main STA)";
    default:
        return "type " + std::to_string(static_cast<int>(type));
    }
}

std::wstring currentFolder()
{
    // Without a buffer the call returns the size with the closing zero, with one the length
    // without it: for C:\Temp 8, then 7, so the resize drops the zero.
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

std::wstring preferredUiLanguages()
{
    ULONG count = 0, units = 0;
    if (!GetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &units) || units == 0)
        return L"";
    std::wstring list(units, L'\0');
    if (!GetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, &count, list.data(), &units))
        return L"";
    std::wstring joined;
    // An empty name ends the list, so "fr-CH", zero, zero becomes "fr-CH;". apply() turns this
    // form back, so both must use the same separator.
    for (const wchar_t* name = list.c_str(); *name != 0; name += wcslen(name) + 1)
        joined += std::wstring(name) + L";";
    return joined;
}

std::wstring environmentBlock()
{
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    if (strings == nullptr)
        return block;
    // An empty entry ends the block. Each entry is copied with its zero, by which
    // environmentEntries finds where the next one begins.
    for (const wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1)
        block.append(entry, wcslen(entry) + 1);
    FreeEnvironmentStringsW(strings);
    return block;
}

// NAME -> value; the entries that begin with "=" (the folders of drives) too.
std::map<std::wstring, std::wstring> environmentEntries(const std::wstring& block)
{
    std::map<std::wstring, std::wstring> entries;
    for (size_t at = 0; at < block.size();) {
        const std::wstring entry = block.c_str() + at;
        at += entry.size() + 1;
        // The search starts at the second character, so a leading "=" stays in the name:
        // "=C:=C:\Work" gives the name "=C:" and the value "C:\Work".
        const size_t equals = entry.find(L'=', 1);
        entries[entry.substr(0, equals)] = equals == std::wstring::npos ? L"" : entry.substr(equals + 1);
    }
    return entries;
}

// For messages alone: each unit outside 0x20 to 0x7E becomes "?", so "Zürich" reads "Z?rich" and
// different names can look alike. Compare the wide strings instead, as settingChanges does.
std::string utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return out;
}

std::string hex4(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::vector<std::wstring> filesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// `read` is GetClassNameW or GetWindowTextW, which share this signature. Text beyond 255 units is
// cut.
std::wstring windowText(HWND window, int(WINAPI* read)(HWND, LPWSTR, int))
{
    wchar_t text[256] = {};
    read(window, text, static_cast<int>(std::size(text)));
    return text;
}

BOOL CALLBACK addTopLevelWindow(HWND window, LPARAM windows)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // EnumWindows also lists the windows of other processes, hence the check of the owner.
    // `windows` is the vector that processWindows passes in.
    if (process == GetCurrentProcessId())
        reinterpret_cast<std::vector<ProcessWindow>*>(windows)->push_back(
            {window, false, windowText(window, GetClassNameW), windowText(window, GetWindowTextW)});
    return TRUE;
}

std::vector<ProcessWindow> processWindows()
{
    std::vector<ProcessWindow> windows;
    EnumWindows(addTopLevelWindow, reinterpret_cast<LPARAM>(&windows));
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId())
            windows.push_back({window, true, windowText(window, GetClassNameW), windowText(window, GetWindowTextW)});
    }
    return windows;
}

void setEnvironment(const std::wstring& block)
{
    const auto want = environmentEntries(block);
    // Removes the variables the wanted block lacks, which the second loop cannot see. The loop
    // runs over a copy, so deleting variables does not disturb it.
    for (const auto& [name, value] : environmentEntries(environmentBlock()))
        if (want.count(name) == 0)
            SetEnvironmentVariableW(name.c_str(), nullptr);
    for (const auto& [name, value] : want)
        SetEnvironmentVariableW(name.c_str(), value.c_str());
}

// Results of the calls are not checked here; the constructor learns what took effect by reading
// back. A false flag leaves that UI language setting as it is.
void apply(const HostSettings& settings, bool uiLanguage, bool preferredUiLanguages)
{
    SetThreadLocale(settings.threadLocale);
    SetThreadErrorMode(settings.threadErrorMode, nullptr);
    SetThreadPriority(GetCurrentThread(), settings.threadPriority);
    SetErrorMode(settings.processErrorMode);
    SetCurrentDirectoryW(settings.currentFolder.c_str());
    if (uiLanguage)
        SetThreadUILanguage(settings.threadUiLanguage);
    if (preferredUiLanguages) {
        // Back to a list of names: "fr-CH;" becomes "fr-CH" and a zero, and the zero appended
        // after the loop closes the list.
        std::wstring list = settings.threadPreferredUiLanguages;
        for (wchar_t& c : list)
            if (c == L';')
                c = 0;
        list += L'\0';
        SetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, list.c_str(), nullptr);
    }
    setEnvironment(settings.environment);
}

// A setting whose flag is false keeps its default, 0 or empty, so compare that field just between
// results read with the flag true.
HostSettings read(bool uiLanguage, bool preferredUiLanguages)
{
    HostSettings settings;
    settings.threadLocale = GetThreadLocale();
    settings.threadErrorMode = GetThreadErrorMode();
    settings.threadPriority = GetThreadPriority(GetCurrentThread());
    settings.comApartment = comApartment();
    settings.processErrorMode = GetErrorMode();
    settings.currentFolder = currentFolder();
    if (uiLanguage)
        settings.threadUiLanguage = GetThreadUILanguage();
    // The parameter hides the function of the same name, hence the "::".
    if (preferredUiLanguages)
        settings.threadPreferredUiLanguages = ::preferredUiLanguages();
    settings.environment = environmentBlock();
    settings.windows = processWindows();
    return settings;
}

}  // namespace

HostSettings hostSettingsNow()
{
    return read(true, true);
}

UnusualHostSettings::UnusualHostSettings()
{
    original_ = read(true, true);
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    // The path from GetTempPathW ends in a backslash, so the name follows directly. The process id
    // keeps processes that run at the same time in separate folders.
    folder_ = std::wstring(temp) + L"plughost-host-folder-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);

    // The environment is carried over unchanged, so apply() writes the same variables back.
    host_ = original_;
    host_.threadLocale = HostThreadLocale;
    host_.threadErrorMode = HostThreadErrorMode;
    host_.threadPriority = HostThreadPriority;
    host_.processErrorMode = HostProcessErrorMode;
    host_.currentFolder = folder_;
    host_.threadUiLanguage = HostUiLanguage;
    // wcslen stops at the first zero, so this is "fr-CH;", the form read() returns. The prefix
    // test below relies on it: "fr-CH;fr;" still counts as kept.
    host_.threadPreferredUiLanguages = std::wstring(HostPreferredUiLanguages, wcslen(HostPreferredUiLanguages)) + L";";
    apply(host_, true, true);
    // A platform that does not keep a setting (Wine 8's thread UI language
    // calls are stubs) shows it here, where no component was loaded yet.
    const HostSettings kept = read(true, true);
    // Later reads, applies and comparisons take these two flags, so a setting that is not kept
    // here is neither set again nor reported as a change.
    uiLanguageKept_ = kept.threadUiLanguage == HostUiLanguage;
    // Windows may add its fallbacks after the thread's own.
    preferredUiLanguagesKept_ = kept.threadPreferredUiLanguages.rfind(host_.threadPreferredUiLanguages, 0) == 0;
    if (!uiLanguageKept_)
        notCompared_ = "the thread's UI language (SetThreadUILanguage is not kept here)";
    if (!preferredUiLanguagesKept_)
        notCompared_ += (notCompared_.empty() ? "" : ", ") +
                        std::string(
                            "the thread's preferred UI languages (SetThreadPreferredUILanguages is not "
                            "kept here)");
    // What the platform reads back is the host's, even where it adjusts a value.
    host_ = read(uiLanguageKept_, preferredUiLanguagesKept_);
}

UnusualHostSettings::~UnusualHostSettings()
{
    // The old current folder must be back first, since Windows does not remove a folder that is a
    // process's current one. The files go next, because RemoveDirectoryW takes just an empty
    // folder.
    apply(original_, uiLanguageKept_, preferredUiLanguagesKept_);
    for (const std::wstring& name : filesIn(folder_))
        DeleteFileW((folder_ + L"\\" + name).c_str());
    RemoveDirectoryW(folder_.c_str());
}

std::vector<std::string> UnusualHostSettings::filesInFolder() const
{
    std::vector<std::string> names;
    for (const std::wstring& name : filesIn(folder_))
        names.push_back(utf8(name));
    return names;
}

HostSettings UnusualHostSettings::now() const
{
    return read(uiLanguageKept_, preferredUiLanguagesKept_);
}

void UnusualHostSettings::restore() const
{
    // Applies host_, not original_: the unusual values stay in force until the destructor.
    apply(host_, uiLanguageKept_, preferredUiLanguagesKept_);
}

std::vector<std::string> UnusualHostSettings::changes(const HostSettings& after) const
{
    return settingChanges(host_, after, uiLanguageKept_, preferredUiLanguagesKept_);
}

std::vector<std::string> settingChanges(const HostSettings& host, const HostSettings& after, bool compareUiLanguage,
                                        bool comparePreferredUiLanguages)
{
    std::vector<std::string> lines;
    auto differs = [&](const char* what, const std::string& found, const std::string& set) {
        lines.push_back(std::string(what) + " is " + found + " afterwards, " + set + " as the host set it");
    };
    if (after.threadLocale != host.threadLocale)
        differs("the thread locale (GetThreadLocale)", hex4(after.threadLocale), hex4(host.threadLocale));
    if (after.threadErrorMode != host.threadErrorMode)
        differs("the thread error mode (GetThreadErrorMode)", hex4(after.threadErrorMode), hex4(host.threadErrorMode));
    if (after.threadPriority != host.threadPriority)
        differs("the thread priority (GetThreadPriority)", std::to_string(after.threadPriority),
                std::to_string(host.threadPriority));
    if (after.comApartment != host.comApartment)
        differs("the thread's COM apartment (CoGetApartmentType)", after.comApartment, host.comApartment);
    if (after.processErrorMode != host.processErrorMode)
        differs("the process error mode (GetErrorMode)", hex4(after.processErrorMode), hex4(host.processErrorMode));
    if (after.currentFolder != host.currentFolder)
        differs("the current folder (GetCurrentDirectoryW)", "\"" + utf8(after.currentFolder) + "\"",
                "\"" + utf8(host.currentFolder) + "\"");
    if (compareUiLanguage && after.threadUiLanguage != host.threadUiLanguage)
        differs("the thread's UI language (GetThreadUILanguage)", hex4(after.threadUiLanguage),
                hex4(host.threadUiLanguage));
    if (comparePreferredUiLanguages && after.threadPreferredUiLanguages != host.threadPreferredUiLanguages)
        differs("the thread's preferred UI languages (GetThreadPreferredUILanguages)",
                "\"" + utf8(after.threadPreferredUiLanguages) + "\"",
                "\"" + utf8(host.threadPreferredUiLanguages) + "\"");
    // Blocks that differ are compared again by name, so the same variables in another order add no
    // line.
    if (after.environment != host.environment) {
        const auto was = environmentEntries(host.environment), is = environmentEntries(after.environment);
        for (const auto& [name, value] : is) {
            // A name found in `is` alone was added, one in both with another value was changed;
            // the second loop finds those in `was` alone, which were removed.
            const auto old = was.find(name);
            if (old == was.end())
                lines.push_back("the environment variable " + utf8(name) + " is set afterwards (to \"" + utf8(value) +
                                "\"), unset as the host left it");
            else if (old->second != value)
                differs(("the environment variable " + utf8(name)).c_str(), "\"" + utf8(value) + "\"",
                        "\"" + utf8(old->second) + "\"");
        }
        for (const auto& [name, value] : was)
            if (is.count(name) == 0)
                lines.push_back("the environment variable " + utf8(name) + " is unset afterwards, \"" + utf8(value) +
                                "\" as the host set it");
    }
    return lines;
}

std::vector<std::string> windowsOpened(const HostSettings& before, const HostSettings& after)
{
    std::vector<std::string> lines;
    for (const ProcessWindow& window : after.windows) {
        bool known = false;
        // The handle alone identifies a window, so one that merely got a new title is not listed.
        for (const ProcessWindow& old : before.windows)
            known = known || old.handle == window.handle;
        if (known)
            continue;
        // Message-only was recorded when `after` was read, but visibility is asked now, so call
        // this while the windows still exist.
        const char* kind = window.messageOnly               ? "a message-only window"
                           : IsWindowVisible(window.handle) ? "a visible top-level window"
                                                            : "a hidden top-level window";
        lines.push_back(std::string(kind) + " (class \"" + utf8(window.className) + "\", title \"" +
                        utf8(window.title) + "\") is open afterwards, none as the host left it");
    }
    return lines;
}

namespace {

// A hook procedure receives no pointer from the caller, so its lines go into this shared list. A
// second watch would clear it and take from it too, so let one live at a time.
std::vector<std::string> windowsCreated;  // on the watched thread, since the last take

LRESULT CALLBACK noteWindowCreation(int code, WPARAM window, LPARAM creation)
{
    if (code == HCBT_CREATEWND) {
        const HWND created = reinterpret_cast<HWND>(window);
        const std::wstring className = windowText(created, GetClassNameW);
        if (className != L"IME" && className != L"MSCTFIME UI") {
            const HWND parent = GetAncestor(created, GA_PARENT);
            // The first match decides: a dialog goes by its class whatever its parent, then
            // WS_CHILD counts. What remains, with a parent that is neither null nor the desktop,
            // is taken as message-only.
            const char* kind = className == L"#32770" ? "a dialog box (a message box?)"
                               : (GetWindowLongPtrW(created, GWL_STYLE) & WS_CHILD) != 0 ? "a child window"
                               : parent == nullptr || parent == GetDesktopWindow()       ? "a top-level window"
                                                                                         : "a message-only window";
            windowsCreated.push_back(std::string(kind) + " of class \"" + utf8(className) + "\" was created");
        }
    }
    // A nonzero answer would stop the window from being created, so the answer is left to the next
    // hook. The first argument is ignored, so hook_ is not needed here.
    return CallNextHookEx(nullptr, code, window, creation);
}

}  // namespace

WindowCreationWatch::WindowCreationWatch()
{
    windowsCreated.clear();
    // Covers this thread alone, and the procedure runs on it, so the list needs no lock. If the
    // hook cannot be set, take() returns nothing.
    hook_ = SetWindowsHookExW(WH_CBT, noteWindowCreation, nullptr, GetCurrentThreadId());
}

WindowCreationWatch::~WindowCreationWatch()
{
    if (hook_ != nullptr)
        UnhookWindowsHookEx(hook_);
}

std::vector<std::string> WindowCreationWatch::take()
{
    return std::exchange(windowsCreated, {});
}

HMODULE loadWithSettingsUntouched(const std::wstring& path)
{
    std::wstring loadName = path;
    const size_t lastSeparator = loadName.find_last_of(L"\\/");
    // LoadLibraryW adds ".dll" to a name without an extension; a closing dot prevents that. The
    // search starts at the last separator so that dots in folders do not count: "C:\v1.2\plug"
    // becomes "C:\v1.2\plug.".
    if (loadName.find(L'.', lastSeparator == std::wstring::npos ? 0 : lastSeparator) == std::wstring::npos)
        loadName += L'.';
    return LoadLibraryW(loadName.c_str());
}
