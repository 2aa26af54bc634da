// The per-thread and per-process settings that belong to the host and that a
// component must leave as it found them, beside the floating-point control
// words (FloatingPointControl.h): the thread's locale, its error mode, UI
// languages, priority and COM apartment, the process's error mode, current
// folder and environment;
// and the process's windows, which a host can count though not restore.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A window of the process: top-level (EnumWindows) or message-only
// (FindWindowExW with HWND_MESSAGE), which EnumWindows does not list.
struct ProcessWindow {
    HWND handle = nullptr;
    bool messageOnly = false;
    std::wstring className, title;
};

struct HostSettings {
    LCID threadLocale = 0;
    DWORD threadErrorMode = 0;
    UINT processErrorMode = 0;
    std::wstring currentFolder;
    LANGID threadUiLanguage = 0;
    std::wstring threadPreferredUiLanguages;  // the languages, each followed by ";"
    int threadPriority = 0;                   // GetThreadPriority
    std::string comApartment;                 // the thread's COM apartment, "none" where COM is not initialised
    std::wstring environment;                 // every "NAME=value", each followed by a zero
    std::vector<ProcessWindow> windows;       // every window of the process, top-level and message-only
};

// The settings of the calling thread and of the process now, every one
// the platform gives.
HostSettings hostSettingsNow();

// What differs in `after` from `host`: one line for each setting, "the
// thread locale (GetThreadLocale) is 0x0409 afterwards, 0x0807 as the host
// set it"; the thread's UI languages only where asked for, the windows not
// (windowsOpened).
std::vector<std::string> settingChanges(const HostSettings& host, const HostSettings& after, bool compareUiLanguage,
                                        bool comparePreferredUiLanguages);

// One line for each window in `after` that is not in `before`: "a hidden
// top-level window (class "Static", title "x") is open afterwards". No
// setting to put back, so a rule judges the windows apart from changes().
std::vector<std::string> windowsOpened(const HostSettings& before, const HostSettings& after);

// The settings the rules give the host before any load: values no platform
// starts with, so that a component that sets its own or "restores defaults"
// shows alike. The folder is the rule's own, made and removed by it.
class UnusualHostSettings {
public:
    UnusualHostSettings();   // keeps the present settings and sets the unusual ones
    ~UnusualHostSettings();  // puts the kept ones back and removes the folder, with what was written there
    UnusualHostSettings(const UnusualHostSettings&) = delete;
    UnusualHostSettings& operator=(const UnusualHostSettings&) = delete;

    const HostSettings& host() const { return host_; }
    // The settings now, and what differs from the host's: one line for each
    // setting, "the thread locale is 0x0409 afterwards, 0x0807 as the host
    // set it". Where the platform does not keep a setting (the thread's UI
    // languages under Wine), it is not compared; the windows are not either
    // (windowsOpened).
    HostSettings now() const;
    std::vector<std::string> changes(const HostSettings& after) const;
    // The host's settings again, after a step that changed them.
    void restore() const;
    // Why a setting is not compared here, or "".
    const std::string& notCompared() const { return notCompared_; }
    // The files in the rule's own current folder, which it left empty: what a
    // component wrote under a relative name.
    std::vector<std::string> filesInFolder() const;

private:
    HostSettings original_, host_;
    std::wstring folder_;
    bool uiLanguageKept_ = false, preferredUiLanguagesKept_ = false;
    std::string notCompared_;
};

// The windows the calling thread creates while a watch lives, as the WH_CBT
// hook sees each before it exists: also one destroyed before the call
// returns, a top-level one that a platform without a display fails to make
// (Wine), and a message box's dialog. The windows the platform makes for a
// thread's first window (class "IME") are left out.
class WindowCreationWatch {
public:
    WindowCreationWatch();
    ~WindowCreationWatch();
    WindowCreationWatch(const WindowCreationWatch&) = delete;
    WindowCreationWatch& operator=(const WindowCreationWatch&) = delete;

    // One line for each window created since the last take: "a message-only
    // window of class "Static" was created".
    std::vector<std::string> take();

private:
    HHOOK hook_ = nullptr;
};

// LoadLibraryW of exactly the file at `path`, as a host loads it, with
// nothing set around it: RuleContext::plugin() turns the error boxes off for the
// load and back on after it, which would undo a component's own
// SetErrorMode at load. Loaded so first, the component's load hooks run
// here, and RuleContext::plugin() only takes another reference.
HMODULE loadWithSettingsUntouched(const std::wstring& path);
