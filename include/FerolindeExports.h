/* Binding Ferolinde.dll at run time, as a host does: the export table with
 * its ordinals, and every export bound by name into typed function pointers.
 *
 * Valid C11 and C++11. */
#ifndef FEROLINDE_EXPORTS_H
#define FEROLINDE_EXPORTS_H

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "Ferolinde.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every export with the ordinal it keeps for good (hosts may bind by
 * ordinal), as Ferolinde.def gives it: the build checks the two against each
 * other. */
/* clang-format off */
#define FEROLINDE_EXPORT_TABLE(X)                                                                             \
    X(SupImage, 4) X(PElectro, 5) X(InitParCompo, 6) X(PrintCompo, 7) X(GetTypOp, 8) X(InitFlag, 9)          \
    X(MemDonDll, 10) X(ImagCompo, 11) X(CalCompo, 12) X(CtlValCompo, 13) X(ChangeCompo, 14) X(MakeCompo, 15) \
    X(DonneCompo, 16) X(PointCompo, 17) X(GetCompo, 18) X(RInCompo, 19) X(Identity, 20)
/* clang-format on */

typedef struct TFerolindeExportEntry {
    const char* name;
    uint16_t ordinal;
} TFerolindeExportEntry;

/* clang-format off */
#define FEROLINDE_EXPORT_ENTRY(name, ordinal) {#name, ordinal},
/* clang-format on */
static const TFerolindeExportEntry FerolindeExportTable[] = {FEROLINDE_EXPORT_TABLE(FEROLINDE_EXPORT_ENTRY)};
#undef FEROLINDE_EXPORT_ENTRY

enum { FerolindeExportCount = sizeof FerolindeExportTable / sizeof FerolindeExportTable[0] };

/* The exports with their exact argument lists. */
typedef struct TFerolindeExports {
#define FEROLINDE_EXPORT_POINTER(name, ordinal) T##name##Function* name;
    FEROLINDE_EXPORT_TABLE(FEROLINDE_EXPORT_POINTER)
#undef FEROLINDE_EXPORT_POINTER
} TFerolindeExports;

/* The exports that take the plug-in's lock ("Takes the lock." in
 * Ferolinde.h): each waits while another thread is inside one of them. The
 * other exports of FEROLINDE_EXPORT_TABLE take no lock and never wait. */
/* clang-format off */
#define FEROLINDE_LOCKED_EXPORTS(X) \
    X(PElectro) X(GetCompo) X(MakeCompo) X(ChangeCompo) X(CtlValCompo) X(InitParCompo) X(SupImage) X(PrintCompo)
/* clang-format on */

/* A name that is no export of the table stops the build here. */
#define FEROLINDE_LOCKED_IS_EXPORT(name) \
    FEROLINDE_STATIC_ASSERT(sizeof(((TFerolindeExports*)NULL)->name) != 0, #name " is an export");
FEROLINDE_LOCKED_EXPORTS(FEROLINDE_LOCKED_IS_EXPORT)
#undef FEROLINDE_LOCKED_IS_EXPORT

/* Binds every export of `module` by name into *exports, null where one is
 * missing; non-zero when all seventeen were found. */
static inline int bindFerolindeExports(HMODULE module, TFerolindeExports* exports)
{
    int all = 1;
    /* Through void (*)(void), the one function pointer type that converts to
     * any other without a warning. */
#define FEROLINDE_BIND_EXPORT(name, ordinal)                                           \
    exports->name = (T##name##Function*)(void (*)(void))GetProcAddress(module, #name); \
    all = all && exports->name != NULL;
    FEROLINDE_EXPORT_TABLE(FEROLINDE_BIND_EXPORT)
#undef FEROLINDE_BIND_EXPORT
    return all;
}

#ifdef __cplusplus
}
#endif

#endif
