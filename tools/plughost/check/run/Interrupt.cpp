#include "Interrupt.h"

std::atomic<bool> interruptRequested{false};

namespace {

BOOL WINAPI onConsoleControl(DWORD)
{
    interruptRequested = true;
    return TRUE;
}

}  // namespace

void catchInterrupt()
{
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

const char InterruptedWhileRunning[] = "the run was interrupted (Ctrl-C) while the rule ran; its child was ended";
const char InterruptedBeforeStart[] = "not run: the run was interrupted (Ctrl-C) before the rule started";

// The job's one handle is plughost's own, closed by the system with the
// process (Ctrl-C, a signal, a crash or TerminateProcess alike). plughost
// is in it too, so that a child is in it from its creation on, and one
// being created when plughost is killed goes with it.
HANDLE childJob()
{
    static const HANDLE job = [] {
        const HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr) {
            SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
            AssignProcessToJobObject(made, GetCurrentProcess());
        }
        return made;
    }();
    return job;
}
