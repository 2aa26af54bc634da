// Ferolinde.dll — host interface of the voltage divider component (ratio 10,
// for an oscilloscope input).
//
// Seventeen flat exports, bound by name or by ordinal (see Ferolinde.def).
// Every call is answered at once on the caller's thread; calls may come from
// any thread at any time between load and unload. Every buffer, record and
// array passed in belongs to the host; the plug-in writes into it during the
// call and keeps no pointer to it. The only exception is the symbol bitmap:
// ImagCompo and DonneCompo create a handle that the host returns once through
// SupImage.
//
// No export reports an error through its result. A failed check (buffer size,
// array index, integer overflow, print-line index) leaves the export as a
// structured exception described in PluginError.h; writes made before the
// failing check stay, nothing after it is written, and the plug-in's lock is
// free again.
//
// Types: language identifiers are 16-bit Windows primary language ids (9 is
// English, the fallback). A Boolean is one byte: any non-zero argument counts
// as true, a true result is 1. Arguments marked "unused" are ignored but keep
// their positions. A host array is passed as the address of the host's array
// variable, which holds null (empty) or the address of element 0, preceded by
// a THostArrayHeader.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "PluginError.h"
#include "symbol/HostRecords.h"

typedef uint8_t TBoolean;

#ifdef FEROLINDE_BUILDING
#define FEROLINDE_API extern "C"
#else
#define FEROLINDE_API extern "C" __declspec(dllimport)
#endif

// Registration: records the host's main window and the host language.
FEROLINDE_API void PElectro(HWND hostWindow, int64_t unused2, uint16_t language, int64_t unused4);

// Fixed answers.
FEROLINDE_API uint16_t GetTypOp(void);                                    // 4
FEROLINDE_API int32_t RInCompo(int64_t, int64_t, int64_t, int64_t);       // 1
FEROLINDE_API int32_t MemDonDll(void);                                    // 0
FEROLINDE_API TBoolean CalCompo(uint16_t, int64_t, int64_t, uint16_t);    // true
// Record the host language; ChangeCompo answers false.
FEROLINDE_API TBoolean ChangeCompo(int64_t unused1, uint16_t unused2, uint16_t unused3, int64_t unused4,
                                   int64_t unused5, int64_t unused6, uint16_t language);
FEROLINDE_API void CtlValCompo(int64_t unused1, int32_t unused2, int32_t unused3, uint16_t language);

// The component title in `language` (English for an unsupported one): at most
// size - 1 code units and a terminating zero. size < 1 fails.
FEROLINDE_API void GetCompo(wchar_t* destination, int32_t size, uint16_t language, uint16_t unused4);

// The five identity strings as length-prefixed byte strings; only the low 8
// bits of each maximum count. Bytes after the copied text are not touched.
FEROLINDE_API void Identity(uint8_t* description, int32_t descriptionMax, uint8_t* author, int32_t authorMax,
                            uint8_t* version, int32_t versionMax, uint8_t* webSite, int32_t webSiteMax,
                            uint8_t* fileName, int32_t fileNameMax);

// Print line `lineIndex` (0 the header, 1 the identity line) into destination;
// from index 2 up only *endOfLines is set, to true. Always answers false.
FEROLINDE_API TBoolean PrintCompo(int64_t unused1, wchar_t* destination, int32_t size, int32_t lineIndex,
                                  uint16_t language, int64_t unused6, int64_t* firstValue, double* secondValue,
                                  TBoolean* endOfLines);

// Symbol geometry: 16 x 16, connection points (8, 0) and (8, 15). No lock.
FEROLINDE_API void PointCompo(TCompo* component);
// Writes 1 to the 16-bit word at offset 48 of the record. No lock.
FEROLINDE_API void InitFlag(TCompo* record);
// Initialises element `index` of the host's component array. Answers true.
FEROLINDE_API TBoolean MakeCompo(int64_t unused1, uint16_t index, TCompo* const* components, int64_t unused4,
                                 int64_t unused5, int64_t unused6, uint16_t language);
// Initialises component `index`, increments *counter and initialises parameter
// record *parameterIndex, in one locked step. `values` (a Double array, may be
// null) is referenced for the call and not read. Answers true.
FEROLINDE_API TBoolean InitParCompo(int64_t unused1, uint16_t index, const uint16_t* parameterIndex,
                                    TCompo* const* components, TParCompo* const* parameters, int64_t unused6,
                                    uint16_t* counter, int64_t unused8, int64_t unused9, double* values);

// A new 16 x 16 symbol bitmap handle in *bitmap (null if it cannot be loaded).
FEROLINDE_API void ImagCompo(int32_t unused1, HBITMAP* bitmap, uint16_t unused3);
// As ImagCompo; also writes the symbol geometry into *component when
// writeGeometry is true.
FEROLINDE_API void DonneCompo(HBITMAP* bitmap, TCompo* component, TBoolean writeGeometry);
// Deletes the bitmap in *bitmap and stores null there.
FEROLINDE_API void SupImage(HBITMAP* bitmap);
