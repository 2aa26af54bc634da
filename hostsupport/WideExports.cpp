/*
 * Copies each bound export address into its widened pointer type.
 */
#include "WideExports.h"

WideExports::WideExports(const TFerolindeExports& exports)
{
// An export left null stays null here.
#define FEROLINDE_WIDEN(name, ordinal) name = reinterpret_cast<decltype(name)>(reinterpret_cast<void*>(exports.name));
    FEROLINDE_EXPORT_TABLE(FEROLINDE_WIDEN)
#undef FEROLINDE_WIDEN
}
