// What the stub plug-ins whose one real export is GetCompo share: every
// other export of FEROLINDE_EXPORT_TABLE, each answering 0, and a method
// slot for their error classes that does nothing. Included once, by the
// stub's one source, which defines GetCompo itself.
#pragma once

#include <windows.h>

#include "FerolindeExports.h"
#include "PluginError.h"

static intptr_t returnZero(TPluginError* self, intptr_t flag)
{
    (void)self, (void)flag;
    return 0;
}

// A stub takes no argument: its C name is its own, its symbol the export's
// (so it clashes with no declaration of Ferolinde.h).
/* clang-format off */
#define STUB_ANSWERING_ZERO(name) \
    int stub##name(void) __asm__(#name); \
    int stub##name(void) { return 0; }
/* clang-format on */
#define STUB_LEFT_OUT(name)
// STUB_FOR picks the second of (STUB_OWN_<name>, STUB_ANSWERING_ZERO, ~):
// STUB_OWN_GetCompo, the one such macro, gives two arguments, so that
// STUB_LEFT_OUT is second; for any other export STUB_OWN_<name> is no macro
// and stays one argument, and STUB_ANSWERING_ZERO is second.
#define STUB_OWN_GetCompo ~, STUB_LEFT_OUT
#define STUB_SECOND(first, second, ...) second
#define STUB_CHOOSE(...) STUB_SECOND(__VA_ARGS__)
#define STUB_FOR(name, ordinal) STUB_CHOOSE(STUB_OWN_##name, STUB_ANSWERING_ZERO, ~)(name)

FEROLINDE_EXPORT_TABLE(STUB_FOR)

#undef STUB_FOR
#undef STUB_CHOOSE
#undef STUB_SECOND
#undef STUB_OWN_GetCompo
#undef STUB_LEFT_OUT
#undef STUB_ANSWERING_ZERO
