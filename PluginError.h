// The error object that travels with every failure the plug-in raises.
//
// A failing check leaves the export as a non-continuable Windows structured
// exception with code FEROLINDE_ERROR_CODE and seven arguments:
//   ExceptionInformation[0]  an address inside the plug-in at the failing check
//   ExceptionInformation[1]  address of a TPluginError (below)
//   ExceptionInformation[2..6]  zero
// The object belongs to the plug-in. It stays valid on the raising thread at
// least until the next error raised on that thread; copy what you need.
#pragma once

#include <stdint.h>

#define FEROLINDE_ERROR_CODE 0x0EEDFADEu
#define FEROLINDE_ERROR_ARGUMENTS 7

enum TPluginErrorKind : uint32_t {
    PluginErrorRangeCheck = 1,       // "Erreur de vérification d'étendue"
    PluginErrorIntegerOverflow = 2,  // "Débordement d'entier"
    PluginErrorListIndex = 3,        // "Index de liste hors limites (%d)"
};

// Layout (64-bit): kind at 0, listIndex at 4, message at 8; 16 bytes.
struct TPluginError {
    uint32_t kind;            // a TPluginErrorKind
    int32_t listIndex;        // the offending index for PluginErrorListIndex, else 0
    const wchar_t* message;   // zero-terminated UTF-16 message text
};

static_assert(sizeof(wchar_t) == 2, "UTF-16 code units");
static_assert(sizeof(TPluginError) == 16, "TPluginError layout");
