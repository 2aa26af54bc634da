// plughost plays the host: it calls every export with host-owned data laid
// out as the host lays it out and gathers what comes back. The plain report
// shows it; the check's expect rules compare it with a trusted build's report.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "PluginBinding.h"
#include "Report.h"

struct SessionOptions {
    std::vector<uint16_t> languages;  // for the titles and the print lines
    uint16_t hostLanguage = 9;        // registered with PElectro, passed to the other calls
    HWND hostWindow = nullptr;
    bool messageOnlyWindow = false;
    // Told of each call into the plug-in before it is made, with its
    // arguments, and when it came back (or raised): so that a call that
    // never returns, or faults, can be named. Either may be empty.
    std::function<void(const std::string& call)> calling;
    std::function<void()> returned;
};

// The parts of a session, in the report's order. Each makes its own calls
// into host memory of its own, so one part runs alone as well as after the
// others: an expect rule runs only its own, and a call that never returns
// stops only that rule.
enum class SessionPart { Identity, VersionBlock, Titles, DeliberateFailure, PrintLines, Records, Bitmap, FixedAnswers };

// Every part, after PElectro.
Report runHostSession(const LoadedPlugin& plugin, const SessionOptions& options);
// One part, after PElectro where the part calls the plug-in at all.
Report runSessionPart(const LoadedPlugin& plugin, const SessionOptions& options, SessionPart part);
// The exports a part calls, PElectro first; none for the version block, read from the file.
std::vector<const char*> sessionPartExports(SessionPart part);

// PrintCompo is asked for at most this many lines in each language.
constexpr int32_t MaximumPrintLines = 64;

// The session's calls named with their arguments, as it announces them; the
// expect rules name them the same way.
extern const char IdentityCall[];
extern const char ImagCompoCall[];
std::string titleCall(uint16_t language);
std::string printLineCall(int32_t index, uint16_t language);

// A window of plughost's own to register as the host window: message-only,
// so nothing shows. Null where none can be made.
HWND createHostWindow();
