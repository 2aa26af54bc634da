// Baseline operations the compiler must neither inline into the timing loops
// nor drop as dead code. The definitions live in their own translation unit.
#pragma once

#include <stddef.h>

// An empty function, always reached through this pointer.
extern void (*volatile emptyCallPointer)();

// Length of the baseline text copy, read at run time as a title's length is,
// so the copy is the C library's general memcpy rather than a few fixed moves.
extern volatile size_t copyBaselineLength;
