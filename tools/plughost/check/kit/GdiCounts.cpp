/*
 * Puts the counting of GDI objects under a wait of its own on the channel and words the growth
 * between two counts. An empty count is passed on as it is, so callers test it before calling
 * gdiGrowth.
 */
#include "GdiCounts.h"

const char NoGdiObjectCount[] =
    "the platform gives no GDI object count: GetGuiResources answers 0, and creating 1 x 1 bitmaps reached no "
    "limit to count down from";

std::optional<GdiObjectCount> countGdiObjects(RuleContext& context, const std::string& when)
{
    context.channel().holding("counting the process's GDI objects " + when, 10000);
    const std::optional<GdiObjectCount> count = gdiObjectCount();
    context.channel().returned();
    return count;
}

std::string gdiGrowth(const GdiObjectCount& before, const GdiObjectCount& after)
{
    return "the process holds " + std::to_string(after.heldBeyond(before)) + " more GDI objects afterwards (" +
           after.since(before) + ")";
}
