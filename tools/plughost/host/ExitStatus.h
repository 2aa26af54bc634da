// plughost's exit statuses, for the report and the check alike. Where
// several apply, also over several DLLs, the highest wins.
#pragma once

enum ExitStatus : int {
    ExitSuccess = 0,  // warnings allowed
    ExitBadArguments = 1,
    ExitCannotLoad = 2,        // the file cannot be loaded
    ExitNotAComponent = 3,     // none of the exports binds
    ExitReportRaised = 4,      // report: an export raised unexpectedly, or no bitmap
    ExitOutputNotWritten = 5,  // an output file (the picture or the JUnit file) cannot be written
    ExitMustFailed = 6,        // check: a MUST rule failed
    ExitCrashedOrHung = 7,     // check: a rule crashed or hung; report: a call did not return
    ExitNoRuleRan = 8,         // check: no rule ran
    ExitMachineError = 9,      // check: this machine could not give a rule what it needs
    ExitInterrupted = 10,      // check: the run was interrupted (Ctrl-C, or a signal run.sh turns into it)
};

// The table as --help, the README and USAGE give it.
#define PLUGHOST_EXIT_STATUS_TABLE                                            \
    "Exit status (the highest that applies wins, also over several DLLs):\n"  \
    "  0  success (warnings allowed)\n"                                       \
    "  1  bad arguments\n"                                                    \
    "  2  the file cannot be loaded\n"                                        \
    "  3  not a component: none of the exports binds\n"                       \
    "  4  report: an export raised unexpectedly, or no bitmap\n"              \
    "  5  an output file (the picture or the JUnit file) cannot be written\n" \
    "  6  check: a MUST rule failed\n"                                        \
    "  7  check: a rule crashed or hung; report: a call did not return\n"     \
    "  8  check: no rule ran\n"                                               \
    "  9  check: this machine could not give a rule what it needs\n"          \
    "  10 check: the run was interrupted\n"
