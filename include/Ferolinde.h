/* Ferolinde.dll: host interface of the voltage divider component (ratio 10,
 * for an oscilloscope input).
 *
 * Seventeen flat exports, linked through the import library or bound at run
 * time by name or by ordinal (FerolindeExports.h, Ferolinde.def). Every call
 * is answered at once on the caller's thread; calls may come from any thread,
 * in any order, at any time between load and unload: none needs PElectro
 * first. Every buffer, record and array passed in belongs to the host; the
 * plug-in writes into it during the call and keeps no pointer to it. The only
 * exception is the symbol bitmap: ImagCompo and DonneCompo create a handle
 * that the host returns once through SupImage.
 *
 * The comment above each export says what it writes, then after "Fails:"
 * its checks in the order they run, then whether it takes the plug-in's
 * lock: those that do (FEROLINDE_LOCKED_EXPORTS in FerolindeExports.h) wait
 * while another thread is inside one of them, the others never wait. No
 * export reports an error through its result: a failed check leaves the
 * export as the structured exception of PluginError.h. What the export wrote
 * before the check stays, nothing after it is written, and the plug-in's
 * lock is free again. Only InitParCompo writes into host memory before a
 * check of its own; every other export leaves the host's memory as it was
 * when it fails.
 *
 * Types: language identifiers are 16-bit Windows primary language ids (9 is
 * English, also the title of any unsupported one). A Boolean is one byte: any
 * non-zero argument counts as true, a true result is 1; MakeCompo and
 * InitParCompo answer true and PrintCompo false whenever they return.
 * Arguments named unused* are ignored but keep their positions.
 *
 * A text buffer (destination, size) receives at most size - 1 UTF-16 code
 * units and a zero; a size below 1 fails (range check; the smallest int32,
 * for which size - 1 overflows, an integer overflow). A host array is passed
 * as the address of the host's array variable, which holds null (empty) or
 * the address of element 0, preceded by a THostArrayHeader; an index at or
 * beyond its count fails (range check). InitParCompo holds a reference on its
 * Double array `values` (null allowed) for the call, and reads no element.
 * PrintCompo's line 0 is the header, "Components Ferolinde: " title ":", and
 * line 1 the identity line: file name, author, version, web site and
 * description, separated by spaces.
 *
 * Each export has a function type, T<export>Function, for binding at run
 * time. The declarations carry no __declspec(dllimport): a direct call goes
 * through the import library's stub, and the plug-in builds from the same
 * declarations.
 *
 * Valid C11 and C++11. */
#ifndef FEROLINDE_H
#define FEROLINDE_H

#include <stdint.h>
#include <windows.h>

#include "PluginError.h"
#include "symbol/HostRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t TBoolean;

/* Stores the host's main window and the language. Never fails.
 * Takes the lock. */
typedef void TPElectroFunction(HWND hostWindow, int64_t unused2, uint16_t language, int64_t unused4);
extern TPElectroFunction PElectro;

/* Answers 4. Never fails.
 * Takes no lock. */
typedef uint16_t TGetTypOpFunction(void);
extern TGetTypOpFunction GetTypOp;
/* Answers 1. Never fails.
 * Takes no lock. */
typedef int32_t TRInCompoFunction(int64_t unused1, int64_t unused2, int64_t unused3, int64_t unused4);
extern TRInCompoFunction RInCompo;
/* Answers 0. Never fails.
 * Takes no lock. */
typedef int32_t TMemDonDllFunction(void);
extern TMemDonDllFunction MemDonDll;
/* Answers true. Never fails.
 * Takes no lock. */
typedef TBoolean TCalCompoFunction(uint16_t unused1, int64_t unused2, int64_t unused3, uint16_t unused4);
extern TCalCompoFunction CalCompo;
/* Stores the language; answers false. Never fails.
 * Takes the lock. */
typedef TBoolean TChangeCompoFunction(int64_t unused1, uint16_t unused2, uint16_t unused3, int64_t unused4,
                                      int64_t unused5, int64_t unused6, uint16_t language);
extern TChangeCompoFunction ChangeCompo;
/* Stores the language. Never fails.
 * Takes the lock. */
typedef void TCtlValCompoFunction(int64_t unused1, int32_t unused2, int32_t unused3, uint16_t language);
extern TCtlValCompoFunction CtlValCompo;

/* Stores the language; writes the title in it to the text buffer. Fails: size.
 * Takes the lock. */
typedef void TGetCompoFunction(wchar_t* destination, int32_t size, uint16_t language, uint16_t unused4);
extern TGetCompoFunction GetCompo;

/* Writes the five identity strings, each a length byte and then that many ASCII bytes, no terminating zero
 * (printf("%.*s", buffer[0], (const char*)buffer + 1)); each cut at the low 8 bits of its maximum, no byte
 * after it. Never fails.
 * Takes no lock. */
typedef void TIdentityFunction(uint8_t* description, int32_t descriptionMax, uint8_t* author, int32_t authorMax,
                               uint8_t* version, int32_t versionMax, uint8_t* webSite, int32_t webSiteMax,
                               uint8_t* fileName, int32_t fileNameMax);
extern TIdentityFunction Identity;

/* Line 0 or 1 to the text buffer, then 0, -1.0, false out; from 2 only *endOfLines = true. Fails: index < 0, size.
 * Takes the lock. */
typedef TBoolean TPrintCompoFunction(int64_t unused1, wchar_t* destination, int32_t size, int32_t lineIndex,
                                     uint16_t language, int64_t unused6, int64_t* firstValue, double* secondValue,
                                     TBoolean* endOfLines);
extern TPrintCompoFunction PrintCompo;

/* Writes the symbol geometry (16 x 16, points (8, 0) and (8, 15)) into *component. Never fails.
 * Takes no lock. */
typedef void TPointCompoFunction(TCompo* component);
extern TPointCompoFunction PointCompo;
/* Writes 1 to the 16-bit word at offset 48 of *record (TCompo.flagWord). Never fails.
 * Takes no lock. */
typedef void TInitFlagFunction(TCompo* record);
extern TInitFlagFunction InitFlag;
/* Stores the language; writes the geometry and the name "Ins" into component `index`. Fails: index.
 * Takes the lock. */
typedef TBoolean TMakeCompoFunction(int64_t unused1, uint16_t index, TCompo* const* components, int64_t unused4,
                                    int64_t unused5, int64_t unused6, uint16_t language);
extern TMakeCompoFunction MakeCompo;
/* Writes component `index`, ++*counter, then parameter *parameterIndex. Fails: index, counter wraps to 0, *parameterIndex.
 * Takes the lock. */
typedef TBoolean TInitParCompoFunction(int64_t unused1, uint16_t index, const uint16_t* parameterIndex,
                                       TCompo* const* components, TParCompo* const* parameters, int64_t unused6,
                                       uint16_t* counter, int64_t unused8, int64_t unused9, double* values);
extern TInitParCompoFunction InitParCompo;

/* Writes a new 16 x 16 symbol bitmap handle to *bitmap (null if it cannot be loaded). Never fails.
 * Takes no lock. */
typedef void TImagCompoFunction(int32_t unused1, HBITMAP* bitmap, uint16_t unused3);
extern TImagCompoFunction ImagCompo;
/* As ImagCompo, then the symbol geometry into *component when writeGeometry is true. Never fails.
 * Takes no lock. */
typedef void TDonneCompoFunction(HBITMAP* bitmap, TCompo* component, TBoolean writeGeometry);
extern TDonneCompoFunction DonneCompo;
/* Deletes the bitmap in *bitmap (a null one: nothing) and writes null there. Never fails.
 * Takes the lock. */
typedef void TSupImageFunction(HBITMAP* bitmap);
extern TSupImageFunction SupImage;

#ifdef __cplusplus
}
#endif

#endif
