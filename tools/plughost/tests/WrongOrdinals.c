// A DLL with every export name of the plug-in interface, each a distinct stub
// that answers its ordinal, two of them at each other's ordinal
// (WrongOrdinals.def): a host binding by ordinal would call the wrong one, so
// plughost must turn it away.
#include "FerolindeExports.h"

// A stub takes no argument: its C name is its own, its symbol the export's
// (so it clashes with no declaration of Ferolinde.h).
/* clang-format off */
#define STUB(name, ordinal) \
    int stub##name(void) __asm__(#name); \
    int stub##name(void) { return ordinal; }
/* clang-format on */

FEROLINDE_EXPORT_TABLE(STUB)

#undef STUB
