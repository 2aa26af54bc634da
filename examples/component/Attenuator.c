/* Attenuator.dll: a component for the host of Ferolinde.h, an attenuator of
 * ratio 100, and a starting point for a component of your own.
 *
 * To make it yours, change what the "Change:" comments mark, here, in
 * Attenuator.rc and in CMakeLists.txt: the titles, the identity strings, the
 * symbol's geometry with its picture, the name in the component record, the
 * parameter values, the version block and the DLL's name. Everything else
 * keeps the host's contract, which every component shares; each trap it
 * avoids is named where it is avoided. Then build it and run plughost check
 * on it (USAGE.txt, "Writing a component").
 *
 * The source is UTF-8: the titles hold non-ASCII text. */
#include <stdint.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "Ferolinde.h"
#include "PluginErrorRuntime.h"

#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

/* --- what this component is ---------------------------------------------- */

/* Change: the title in each language of yours, by 16-bit primary language id
 * (9 English, 7 German, 10 Spanish, 12 French, 16 Italian, 25 Russian, ...).
 * English comes first: any other id, a full locale id such as 1033 among
 * them, gets the first title. */
static const struct {
    uint16_t language;
    const wchar_t* title;
} Titles[] = {
    {9, L"Attenuator 1:100"},
    {10, L"Atenuador 1:100"},
    {16, L"Attenuatore 1:100"},
    {25, L"Аттенюатор 1:100"},
};

/* Change: the five identity strings, printable ASCII only (the host reads
 * them through its own code page). The file name is your DLL's, without
 * ".dll"; PrintCompo's header line names it too. */
static const wchar_t IdentityDescription[] = L"Attenuator 1:100 for probe inputs";
static const wchar_t IdentityAuthor[] = L"Exa";
static const wchar_t IdentityVersion[] = L"V1.0";
static const wchar_t IdentityWebSite[] = L"attenuator.example";
static const wchar_t IdentityFileName[] = L"Attenuator";

/* Change: the symbol's size and its two connection points, in pixels of the
 * picture (Attenuator.bmp must have this size: plughost check compares
 * them), and the name the host shows in its component record (at most 10
 * UTF-16 code units). */
enum { SymbolWidth = 32, SymbolHeight = 16 };
static const TCompoPoint SymbolPoints[2] = {{0, 8, {0}, 0}, {31, 8, {0}, 0}};
static const wchar_t RecordName[COUNT_OF(((TCompo*)0)->name)] = L"Atten";

/* Change: the component's parameters, the ten Doubles of its parameter
 * record. Here the ratio. */
static const double ParameterValues[COUNT_OF(((TParCompo*)0)->values)] = {100.0};

/* --- the module ---------------------------------------------------------- */

/* Taken by the eight exports that Ferolinde.h marks "Takes the lock." (they
 * store a language, look up a title, write a host record or delete a
 * bitmap), and by nothing else: the other nine answer at once even while
 * another thread holds it. */
static CRITICAL_SECTION ModuleLock;
/* The host's language, as its last call gave it. GetCompo and PrintCompo use
 * the language of their own call, never this one. */
static uint16_t CurrentLanguage;
static HINSTANCE ModuleInstance;
/* A failed check leaves the export as the structured exception of
 * PluginError.h, which pluginErrorRaise (PluginErrorRuntime.h) raises with
 * the calling thread's error object from this table; that header says how
 * its slots are claimed and given back. Call it straight from the export,
 * with the lock given back and the writes done: nothing of this module runs
 * while the exception unwinds through it. */
static TPluginErrorSlots ErrorSlots;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleInstance = instance;
        InitializeCriticalSection(&ModuleLock);
    } else if (reason == DLL_PROCESS_DETACH) {
        DeleteCriticalSection(&ModuleLock);
    } else if (reason == DLL_THREAD_DETACH) {
        pluginErrorReleaseThread(&ErrorSlots);
    }
    return TRUE;
}

/* --- text ---------------------------------------------------------------- */

/* The title in `language`, English for any language without one. */
static const wchar_t* titleIn(uint16_t language)
{
    for (size_t i = 0; i < COUNT_OF(Titles); ++i)
        if (Titles[i].language == language)
            return Titles[i].title;
    return Titles[0].title;
}

/* A host text buffer gets at most size - 1 code units and a zero. Answers the
 * error kind of a size below 1, for which nothing is written, else 0. */
static uint32_t copyText(wchar_t* destination, int32_t size, const wchar_t* text)
{
    if (size == INT32_MIN) /* size - 1 overflows */
        return PluginErrorIntegerOverflow;
    if (size < 1)
        return PluginErrorRangeCheck;
    int32_t used = 0;
    for (; text[used] != 0 && used < size - 1; ++used) {
        /* A surrogate pair is never cut in two. */
        if (IS_HIGH_SURROGATE(text[used]) && used + 1 == size - 1)
            break;
        destination[used] = text[used];
    }
    destination[used] = 0;
    return 0;
}

void GetCompo(wchar_t* destination, int32_t size, uint16_t language, uint16_t unused4)
{
    (void)unused4;
    EnterCriticalSection(&ModuleLock);
    CurrentLanguage = language;
    const uint32_t error = copyText(destination, size, titleIn(language));
    LeaveCriticalSection(&ModuleLock);
    if (error != 0)
        pluginErrorRaise(&ErrorSlots, error, 0);
}

/* A short string: the length byte, then the text, no zero after it. Only the
 * low 8 bits of the maximum count: 256 gives an empty string. */
static void copyShortString(uint8_t* buffer, int32_t maximum, const wchar_t* text)
{
    size_t length = wcslen(text);
    if (length > (uint8_t)maximum)
        length = (uint8_t)maximum;
    buffer[0] = (uint8_t)length;
    for (size_t i = 0; i < length; ++i)
        buffer[1 + i] = (uint8_t)text[i];
}

void Identity(uint8_t* description, int32_t descriptionMax, uint8_t* author, int32_t authorMax, uint8_t* version,
              int32_t versionMax, uint8_t* webSite, int32_t webSiteMax, uint8_t* fileName, int32_t fileNameMax)
{
    copyShortString(description, descriptionMax, IdentityDescription);
    copyShortString(author, authorMax, IdentityAuthor);
    copyShortString(version, versionMax, IdentityVersion);
    copyShortString(webSite, webSiteMax, IdentityWebSite);
    copyShortString(fileName, fileNameMax, IdentityFileName);
}

/* Line 0, the header, and line 1, the identity strings; then the end. */
enum { PrintLineCount = 2, PrintLineCapacity = 512 };

TBoolean PrintCompo(int64_t unused1, wchar_t* destination, int32_t size, int32_t lineIndex, uint16_t language,
                    int64_t unused6, int64_t* firstValue, double* secondValue, TBoolean* endOfLines)
{
    (void)unused1, (void)unused6;
    if (lineIndex < 0)
        pluginErrorRaise(&ErrorSlots, PluginErrorListIndex, lineIndex);
    if (lineIndex >= PrintLineCount) {
        *endOfLines = 1; /* and nothing else */
        return 0;
    }
    wchar_t line[PrintLineCapacity];
    EnterCriticalSection(&ModuleLock);
    if (lineIndex == 0)
        swprintf(line, COUNT_OF(line), L"Components %ls: %ls:", IdentityFileName, titleIn(language));
    else
        swprintf(line, COUNT_OF(line), L"%ls %ls %ls %ls %ls", IdentityFileName, IdentityAuthor, IdentityVersion,
                 IdentityWebSite, IdentityDescription);
    const uint32_t error = copyText(destination, size, line);
    LeaveCriticalSection(&ModuleLock);
    if (error != 0)
        pluginErrorRaise(&ErrorSlots, error, 0);
    *firstValue = 0;
    *secondValue = -1.0;
    *endOfLines = 0;
    return 0;
}

/* --- registration and fixed answers -------------------------------------- */

/* Every language the host gives is stored under the lock, also by the calls
 * that have no other use for it. */
static void storeLanguage(uint16_t language)
{
    EnterCriticalSection(&ModuleLock);
    CurrentLanguage = language;
    LeaveCriticalSection(&ModuleLock);
}

void PElectro(HWND hostWindow, int64_t unused2, uint16_t language, int64_t unused4)
{
    (void)hostWindow, (void)unused2, (void)unused4;
    storeLanguage(language);
}

TBoolean ChangeCompo(int64_t unused1, uint16_t unused2, uint16_t unused3, int64_t unused4, int64_t unused5,
                     int64_t unused6, uint16_t language)
{
    (void)unused1, (void)unused2, (void)unused3, (void)unused4, (void)unused5, (void)unused6;
    storeLanguage(language);
    return 0;
}

void CtlValCompo(int64_t unused1, int32_t unused2, int32_t unused3, uint16_t language)
{
    (void)unused1, (void)unused2, (void)unused3;
    storeLanguage(language);
}

/* The fixed answers, as Ferolinde.h gives them. */
uint16_t GetTypOp(void)
{
    return 4;
}

int32_t RInCompo(int64_t unused1, int64_t unused2, int64_t unused3, int64_t unused4)
{
    (void)unused1, (void)unused2, (void)unused3, (void)unused4;
    return 1;
}

int32_t MemDonDll(void)
{
    return 0;
}

TBoolean CalCompo(uint16_t unused1, int64_t unused2, int64_t unused3, uint16_t unused4)
{
    (void)unused1, (void)unused2, (void)unused3, (void)unused4;
    return 1; /* a true result is 1, never another non-zero byte */
}

/* --- symbol and records -------------------------------------------------- */

/* The host's records belong to the host: write the named fields of
 * HostRecords.h and no other byte. */
static void writeGeometry(TCompo* component)
{
    component->symbolWidth = SymbolWidth;
    component->symbolHeight = SymbolHeight;
    component->pointCount = COUNT_OF(SymbolPoints);
    for (size_t i = 0; i < COUNT_OF(SymbolPoints); ++i) {
        component->points[i].x = SymbolPoints[i].x;
        component->points[i].y = SymbolPoints[i].y;
        component->points[i].pointByte = SymbolPoints[i].pointByte;
    }
}

static void writeComponent(TCompo* component)
{
    writeGeometry(component);
    memcpy(component->name, RecordName, sizeof component->name);
}

/* Element `index` of a host array, or null when the array (null: empty)
 * has no such element. */
static void* hostArrayElement(void* first, size_t elementSize, uint16_t index)
{
    if (first == NULL)
        return NULL;
    const THostArrayHeader* header = (const THostArrayHeader*)((char*)first - sizeof(THostArrayHeader));
    return index < header->count ? (char*)first + (size_t)index * elementSize : NULL;
}

void PointCompo(TCompo* component)
{
    writeGeometry(component);
}

void InitFlag(TCompo* record)
{
    record->flagWord = 1;
}

TBoolean MakeCompo(int64_t unused1, uint16_t index, TCompo* const* components, int64_t unused4, int64_t unused5,
                   int64_t unused6, uint16_t language)
{
    (void)unused1, (void)unused4, (void)unused5, (void)unused6;
    EnterCriticalSection(&ModuleLock);
    CurrentLanguage = language;
    TCompo* const component = hostArrayElement(*components, sizeof(TCompo), index);
    if (component != NULL)
        writeComponent(component);
    LeaveCriticalSection(&ModuleLock);
    if (component == NULL)
        pluginErrorRaise(&ErrorSlots, PluginErrorRangeCheck, 0);
    return 1;
}

/* The writes of InitParCompo, in the order of its checks: a failed check
 * keeps what was written before it. Answers the error kind, or 0. */
static uint32_t initialiseRecords(uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                                  TParCompo* const* parameters, uint16_t* counter)
{
    TCompo* const component = hostArrayElement(*components, sizeof(TCompo), index);
    if (component == NULL)
        return PluginErrorRangeCheck;
    writeComponent(component);
    if (++*counter == 0)
        return PluginErrorIntegerOverflow;
    TParCompo* const record = hostArrayElement(*parameters, sizeof(TParCompo), *parameterIndex);
    if (record == NULL)
        return PluginErrorRangeCheck;
    record->headCode = ParamHeadCode;
    record->word4 = 2;
    record->componentIndex = index;
    record->dword12 = 0;
    record->counterValue = *counter;
    record->word18 = 2;
    record->word44 = 0;
    record->word46 = 1;
    memcpy(record->values, ParameterValues, sizeof record->values);
    return 0;
}

TBoolean InitParCompo(int64_t unused1, uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                      TParCompo* const* parameters, int64_t unused6, uint16_t* counter, int64_t unused8,
                      int64_t unused9, double* values)
{
    (void)unused1, (void)unused6, (void)unused8, (void)unused9;
    /* The host's Double array is held for the call, as the host's own code
     * holds an array it uses, unless its count is negative (a constant
     * array). Whether it was raised decides the release, not the count:
     * raised from INT32_MAX it reads negative until then. */
    THostArrayHeader* const valuesHeader = values == NULL ? NULL : (THostArrayHeader*)values - 1;
    const int referenced = valuesHeader != NULL && valuesHeader->referenceCount >= 0;
    if (referenced)
        InterlockedIncrement(&valuesHeader->referenceCount);

    EnterCriticalSection(&ModuleLock);
    const uint32_t error = initialiseRecords(index, parameterIndex, components, parameters, counter);
    LeaveCriticalSection(&ModuleLock);

    if (referenced)
        InterlockedDecrement(&valuesHeader->referenceCount);
    if (error != 0)
        pluginErrorRaise(&ErrorSlots, error, 0);
    return 1;
}

/* --- bitmap -------------------------------------------------------------- */

/* A new bitmap on every call, from this module's own resource: the host
 * deletes each one it gets once, through SupImage. */
static HBITMAP loadSymbol(void)
{
    return (HBITMAP)LoadImageW(ModuleInstance, L"SYMBOL", IMAGE_BITMAP, 0, 0, 0);
}

void ImagCompo(int32_t unused1, HBITMAP* bitmap, uint16_t unused3)
{
    (void)unused1, (void)unused3;
    *bitmap = loadSymbol();
}

void DonneCompo(HBITMAP* bitmap, TCompo* component, TBoolean alsoGeometry)
{
    *bitmap = loadSymbol();
    if (alsoGeometry != 0) /* any non-zero byte is true */
        writeGeometry(component);
}

void SupImage(HBITMAP* bitmap)
{
    EnterCriticalSection(&ModuleLock);
    DeleteObject(*bitmap); /* null: nothing */
    *bitmap = NULL;
    LeaveCriticalSection(&ModuleLock);
}
