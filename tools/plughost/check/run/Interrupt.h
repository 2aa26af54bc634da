// Ctrl-C, and the job that ends every child with plughost.
#pragma once

#include <windows.h>

#include <atomic>

// Set by Ctrl-C (CTRL_C_EVENT, as Wine makes of SIGINT), or when the console
// closes: the run ends its children and reports what it has.
extern std::atomic<bool> interruptRequested;

// From here on, Ctrl-C sets interruptRequested instead of ending plughost.
void catchInterrupt();

extern const char InterruptedWhileRunning[];
extern const char InterruptedBeforeStart[];

// Every child sits in this job, which ends them all when plughost ends,
// however it ends; null when the system gave none.
HANDLE childJob();
