// Baseline operations the compiler must neither inline into the timing loops
// nor drop as dead code. The definitions live in their own translation unit.
#pragma once

#include <stddef.h>

#include "Ferolinde.h"

// An empty function, always reached through this pointer.
extern void (*volatile emptyCallPointer)();

// Length of the baseline text copy, read at run time as a title's length is,
// so the copy is the C library's general memcpy rather than a few fixed moves.
extern volatile size_t copyBaselineLength;

// InitParCompo's floor, for a counted Double array: what no implementation
// of it can leave out. The array's reference count raised and lowered with
// one atomic update each, a critical section of its own taken and left
// between them, and under it InitParCompo's own stores into the component,
// the counter and the parameter record; no check. Reached, as an export is,
// through this pointer.
extern TInitParCompoFunction* volatile initParCompoFloorPointer;
