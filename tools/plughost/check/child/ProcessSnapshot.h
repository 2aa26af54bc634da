// What a rule can leave in its child's process for the next rule of a
// batch: the checked DLL still loaded, modules beyond those it found, the
// floating-point control words and the host's settings changed. Threads
// are not counted (a Toolhelp32 snapshot costs Wine's server as much as a
// rule): a thread of the DLL that outlives its unload faults in its code,
// which ends the batch, and the rules that count threads run alone.
#pragma once

#include <windows.h>

#include <set>
#include <string>

#include "FloatingPointControl.h"
#include "HostSettings.h"

class ProcessSnapshot {
public:
    // Taken on the thread that runs the rules.
    explicit ProcessSnapshot(const std::wstring& dllName);
    // What `after` holds that this one did not, in a few words; "" for nothing.
    std::string leftIn(const ProcessSnapshot& after) const;

private:
    bool dllLoaded_ = false;
    std::set<HMODULE> modules_;
#ifdef HAVE_FLOATING_POINT_CONTROL
    FloatingPointControl floatingPoint_{};
#endif
    HostSettings settings_;
};
