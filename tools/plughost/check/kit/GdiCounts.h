// GDI counts: the process's GDI objects, counted under a wait of their own.
#pragma once

#include <optional>
#include <string>

#include "ProcessCounters.h"
#include "RuleContext.h"

// The process's GDI objects (ProcessCounters.h), each count held with its
// own wait: where it creates bitmaps until creation fails, a loaded machine
// may take longer than one call's budget. Nothing where nothing counts them;
// NoGdiObjectCount says why.
std::optional<GdiObjectCount> countGdiObjects(RuleContext& context, const std::string& when);
extern const char NoGdiObjectCount[];
// Objects the platform may create for itself between two counts, once the
// calls were made before the first: a leak on each of the dozens of calls
// between counts exceeds it many times.
constexpr long long GdiObjectSlack = 2;
// "the process holds 32 more GDI objects afterwards (...)": what a run left
// between two counts, for a failure.
std::string gdiGrowth(const GdiObjectCount& before, const GdiObjectCount& after);
