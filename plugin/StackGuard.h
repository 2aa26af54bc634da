// The stack protector's canary and failure handler, defined by the module
// itself instead of taken from the compiler's runtime library (libssp): that
// one seeds its canary through the crypto API at load, which pulls in
// advapi32 and a crypto provider and makes loading the plug-in several
// times as slow.
#pragma once

#include <windows.h>

#if defined(__GNUC__) || defined(__clang__)
#define FEROLINDE_NO_STACK_PROTECTOR __attribute__((no_stack_protector))
#else
#define FEROLINDE_NO_STACK_PROTECTOR
#endif

// Gives the canary a value of this process. Call it first at process
// attach, from a frame that is not protected itself (DllMain), before any
// protected frame is live: a frame entered earlier would find its canary
// changed on return.
void seedStackGuard(HINSTANCE module);
