/* Component.dll: a 1:1 oscilloscope probe, a second component for the host
 * interface of Ferolinde.h, written apart from Ferolinde.dll. plughost check
 * must pass it as it passes Ferolinde.dll: it has other titles, identity
 * strings, geometry, parameter values, picture and languages, and keeps the
 * same contract.
 *
 * Each broken build defines one BREAK_<NAME> (Variants.txt names them and
 * the rule meant to catch each); every one changes a single behaviour, at
 * the place it applies. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* GetCompo's language read as 32 bits: a definition the declaration below
 * would refuse. */
#ifdef BREAK_LANGUAGE_32BIT
#define GetCompo DeclaredGetCompo
typedef uint32_t TLanguage;
#else
typedef uint16_t TLanguage;
#endif
#ifdef BREAK_PRINT_INDEX_64BIT
#define PrintCompo DeclaredPrintCompo
typedef int64_t TLineIndex;
#else
typedef int32_t TLineIndex;
#endif
/* ImagCompo defined without its first argument: a definition the
 * declaration would refuse. */
#ifdef BREAK_IMAGCOMPO_DROPS_UNUSED1
#define ImagCompo DeclaredImagCompo
#endif
#include "Ferolinde.h"
#include "PluginErrorRuntime.h"
#undef GetCompo
#undef PrintCompo
#undef ImagCompo

#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

/* --- module state --------------------------------------------------------- */

/* The one lock: every language store, title lookup, locked record write and
 * bitmap deletion. */
#ifdef BREAK_SHARED_STATE_ACROSS_COPIES
/* The lock in a mapping named after the process: every copy of the module
 * loaded in it takes the same one. */
static HANDLE LockMapping;
static CRITICAL_SECTION* SharedLock;
#define ModuleLock (*SharedLock)

static void openSharedLock(void)
{
    wchar_t name[64];
    _snwprintf(name, 64, L"Local\\ComponentLock-%lu", GetCurrentProcessId());
    LockMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(CRITICAL_SECTION), name);
    const int first = GetLastError() != ERROR_ALREADY_EXISTS;
    SharedLock = (CRITICAL_SECTION*)MapViewOfFile(LockMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CRITICAL_SECTION));
    if (first)
        InitializeCriticalSection(SharedLock);
}
#else
static CRITICAL_SECTION ModuleLock;
#endif
static TLanguage CurrentLanguage;
static HINSTANCE ModuleInstance;
static HWND volatile HostWindow;

/* --- errors ------------------------------------------------------------------ */

typedef struct TFailure {
    uint32_t kind; /* 0: none */
    int32_t listIndex;
} TFailure;

static const TFailure NoFailure = {0, 0};
static const TFailure RangeCheckFailure = {PluginErrorRangeCheck, 0};
static const TFailure IntegerOverflowFailure = {PluginErrorIntegerOverflow, 0};

/* The error runtime is PluginErrorRuntime.h's, as a component author's is:
 * its object table, its class tables, its messages and its raise. A broken
 * build keeps its own copy of the one piece it breaks, below. */
static TPluginErrorSlots ErrorSlots;

#if defined(BREAK_MESSAGE_HEADER_WRONG_LENGTH) || defined(BREAK_ENGLISH_MESSAGES) ||                               \
    defined(BREAK_LIST_INDEX_UNSIGNED_TEXT) || defined(BREAK_METHOD_RETURNS_ONE) ||                                \
    defined(BREAK_DESTRUCTOR_CLEARS_MESSAGE) || defined(BREAK_WRITABLE_CLASS) || defined(BREAK_NULL_CLASS_NAME) || \
    defined(BREAK_ERROR_FIELDS_NOT_ZERO) || defined(BREAK_MESSAGE_REFERENCE_COUNTED) ||                            \
    defined(BREAK_LIST_INDEX_ZERO_IN_OBJECT)
#define OWN_ERROR_OBJECT /* messages, class tables and the object's fields */
#endif
#if defined(BREAK_HEAP_LEAK_ON_FAILURE) || defined(BREAK_ERROR_ADDRESS_OUTSIDE_EXPORT) || \
    defined(BREAK_ERROR_ADDRESS_OF_RAISE) || defined(BREAK_ERROR_ARGUMENT_NOT_ZERO) ||    \
    defined(BREAK_OTHER_ERROR_CODE) || defined(BREAK_CONTINUABLE_ERROR)
#define OWN_RAISE /* the exception's code, flags and arguments */
#endif

static TPluginErrorSlot* threadErrorSlot(void)
{
#ifdef BREAK_OBJECT_SHARED_BETWEEN_THREADS
    /* The spare slot for every thread, though the table has room. */
    return &ErrorSlots.slots[FEROLINDE_ERROR_SLOT_COUNT];
#else
    return pluginErrorThreadSlot(&ErrorSlots);
#endif
}

#ifdef BREAK_OBJECT_REUSED_BY_NEXT_CALL
/* The calling thread's last error forgotten, as if it lasted one call. */
static void clearThreadError(void)
{
    const LONG thread = (LONG)GetCurrentThreadId();
    for (int i = 0; i < FEROLINDE_ERROR_SLOT_COUNT; ++i)
        if (ErrorSlots.slots[i].owner == thread)
            memset(&ErrorSlots.slots[i].error, 0, sizeof ErrorSlots.slots[i].error);
}
#endif

#ifdef OWN_ERROR_OBJECT
#ifdef BREAK_MESSAGE_HEADER_WRONG_LENGTH
/* The length counts the terminating zero. */
#define CONSTANT_LENGTH(literal) COUNT_OF(literal)
#else
#define CONSTANT_LENGTH(literal) (COUNT_OF(literal) - 1)
#endif
/* clang-format off */
#define CONSTANT_STRING(name, literal)                                                        \
    static const struct {                                                                     \
        TPluginErrorStringHeader header;                                                      \
        wchar_t text[COUNT_OF(literal)];                                                      \
    } name = {{0, FEROLINDE_STRING_CODE_PAGE, sizeof(wchar_t), FEROLINDE_STRING_CONSTANT,      \
               CONSTANT_LENGTH(literal)},                                                     \
              literal}
/* clang-format on */

#ifdef BREAK_ENGLISH_MESSAGES
CONSTANT_STRING(RangeCheckMessage, L"Range check error");
CONSTANT_STRING(IntegerOverflowMessage, L"Integer overflow");
#define LIST_INDEX_FORMAT L"List index out of bounds (%d)"
#else
CONSTANT_STRING(RangeCheckMessage, FEROLINDE_RANGE_CHECK_MESSAGE);
CONSTANT_STRING(IntegerOverflowMessage, FEROLINDE_INTEGER_OVERFLOW_MESSAGE);
#ifdef BREAK_LIST_INDEX_UNSIGNED_TEXT
#define LIST_INDEX_FORMAT L"Index de liste hors limites (%u)"
#else
#define LIST_INDEX_FORMAT L"Index de liste hors limites (%d)"
#endif
#endif

#ifdef BREAK_METHOD_RETURNS_ONE
/* The first virtual method answers 1. */
static intptr_t answerOne(struct TPluginError* self, intptr_t flag)
{
    (void)self, (void)flag;
    return 1;
}
#define FIRST_VIRTUAL_METHOD answerOne
#else
#define FIRST_VIRTUAL_METHOD M
#endif

#ifdef BREAK_DESTRUCTOR_CLEARS_MESSAGE
/* The destructor, the last object method (offset -8), lets go of the
 * message as if the object were the host's to destroy. */
static intptr_t destroyError(struct TPluginError* self, intptr_t flag)
{
    if (flag & 1)
        self->message = NULL;
    return 0;
}
#define DESTRUCTOR_METHOD destroyError
#else
#define DESTRUCTOR_METHOD M
#endif

#ifdef BREAK_WRITABLE_CLASS
#define CLASS_TABLE static
#else
#define CLASS_TABLE static const
#endif

#define M pluginErrorKeepObject
/* clang-format off */
#define ERROR_CLASS(table, name)                                                                         \
    CLASS_TABLE TPluginErrorClass table = {&table.virtualMethods, {0}, name, sizeof(TPluginError), 0,         \
                                           NULL, {M, M, M, M, M, M, M, M, M, M, M, M, M, DESTRUCTOR_METHOD},    \
                                           {FIRST_VIRTUAL_METHOD, M, M, M, M, M, M, M}}
/* clang-format on */

#ifdef BREAK_NULL_CLASS_NAME
/* The range-check error's class names nothing. */
#define RANGE_ERROR_NAME NULL
#else
static const TPluginErrorClassName RangeErrorName = {11, "ERangeError"};
#define RANGE_ERROR_NAME &RangeErrorName
#endif
static const TPluginErrorClassName IntOverflowName = {12, "EIntOverflow"};
static const TPluginErrorClassName StringListErrorName = {16, "EStringListError"};
ERROR_CLASS(RangeErrorClass, RANGE_ERROR_NAME);
ERROR_CLASS(IntOverflowClass, &IntOverflowName);
ERROR_CLASS(StringListErrorClass, &StringListErrorName);
#undef M

static TPluginError* errorObject(TFailure failure)
{
    TPluginErrorSlot* slot = threadErrorSlot();
    TPluginError* error = &slot->error;
    memset(error, 0, sizeof *error);
    error->kind = failure.kind;
#ifdef BREAK_ERROR_FIELDS_NOT_ZERO
    error->helpContext = 1; /* a help topic of its own */
#endif
    switch (failure.kind) {
    case PluginErrorIntegerOverflow:
        error->classPointer = &IntOverflowClass.virtualMethods;
        error->message = IntegerOverflowMessage.text;
        break;
    case PluginErrorListIndex: {
        const int length = _snwprintf(slot->message, COUNT_OF(slot->message), LIST_INDEX_FORMAT, failure.listIndex);
#ifdef BREAK_MESSAGE_REFERENCE_COUNTED
        /* The formatted message counted as one reference, like a string made at run time. */
        const TPluginErrorStringHeader header = {0, FEROLINDE_STRING_CODE_PAGE, sizeof(wchar_t), 1, length};
#else
        const TPluginErrorStringHeader header = {0, FEROLINDE_STRING_CODE_PAGE, sizeof(wchar_t),
                                                 FEROLINDE_STRING_CONSTANT, length};
#endif
        slot->messageHeader = header;
        error->classPointer = &StringListErrorClass.virtualMethods;
        error->message = slot->message;
#ifndef BREAK_LIST_INDEX_ZERO_IN_OBJECT
        error->listIndex = failure.listIndex;
#endif
        break;
    }
    default:
        error->classPointer = &RangeErrorClass.virtualMethods;
        error->message = RangeCheckMessage.text;
        break;
    }
    return error;
}

#else
static TPluginError* errorObject(TFailure failure)
{
    return pluginErrorFill(threadErrorSlot(), failure.kind, failure.listIndex);
}
#endif

/* Called straight from an export once its lock and references are given
 * back (nothing runs as the exception unwinds a C frame). Its first
 * argument is the call instruction in the export: the return address itself
 * may lie past the export's last byte, as nothing follows a call that never
 * returns. */
static __attribute__((noinline, noreturn)) void raiseFailure(TFailure failure)
{
#ifdef OWN_RAISE
#ifdef BREAK_HEAP_LEAK_ON_FAILURE
    HeapAlloc(GetProcessHeap(), 0, 64); /* a scratch block never given back on the error path */
#endif
    TPluginError* const error = errorObject(failure);
#ifdef BREAK_ERROR_ADDRESS_OUTSIDE_EXPORT
    /* The object's address where the failing check's belongs. */
    const ULONG_PTR site = (ULONG_PTR)error;
#elif defined(BREAK_ERROR_ADDRESS_OF_RAISE)
    /* This function's own address, not the export's call to it. */
    const ULONG_PTR site = (ULONG_PTR)&raiseFailure;
#else
    const ULONG_PTR site = (ULONG_PTR)__builtin_return_address(0) - 1;
#endif
#ifdef BREAK_ERROR_ARGUMENT_NOT_ZERO
    const ULONG_PTR last = 1; /* a stray 1 in the last argument */
#else
    const ULONG_PTR last = 0;
#endif
    const ULONG_PTR arguments[FEROLINDE_ERROR_ARGUMENTS] = {site, (ULONG_PTR)error, 0, 0, 0, 0, last};
#ifdef BREAK_OTHER_ERROR_CODE
    /* One past the class library's code. */
    const DWORD code = FEROLINDE_ERROR_CODE + 1;
#else
    const DWORD code = FEROLINDE_ERROR_CODE;
#endif
#ifdef BREAK_CONTINUABLE_ERROR
    RaiseException(code, 0, FEROLINDE_ERROR_ARGUMENTS, arguments);
#else
    RaiseException(code, EXCEPTION_NONCONTINUABLE, FEROLINDE_ERROR_ARGUMENTS, arguments);
#endif
    __builtin_trap();
#else
    pluginErrorRaiseObject((const char*)__builtin_return_address(0) - 1, errorObject(failure));
#endif
}

/* clang-format off */
#define RAISE_IF_FAILED(failure)       \
    do {                               \
        if ((failure).kind != 0)       \
            raiseFailure(failure);     \
    } while (0)
/* clang-format on */

/* --- load and unload ---------------------------------------------------------- */

#ifdef BREAK_FOREIGN_IMPORT
/* A library that only the DirectX redistributable installs. */
__declspec(dllimport) BOOL WINAPI D3DXCheckVersion(UINT d3dVersion, UINT d3dxVersion);
BOOL(WINAPI* volatile const KeepForeignImport)(UINT, UINT) = D3DXCheckVersion;
#endif

#ifdef BREAK_DEADLOCK_AT_LOAD
static DWORD WINAPI startUp(void* unused)
{
    (void)unused;
    return 0;
}
#endif

#ifdef BREAK_THREAD_STATE_KEPT
/* 64 KB of scratch per calling thread, made and filled at its first call;
 * only the unloading thread's goes back, none at a thread's detach. */
static DWORD ThreadStateSlot = TLS_OUT_OF_INDEXES;

static void touchThreadState(void)
{
    enum { ScratchBytes = 64 * 1024 };
    if (TlsGetValue(ThreadStateSlot) != NULL)
        return;
    void* scratch = VirtualAlloc(NULL, ScratchBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (scratch != NULL)
        memset(scratch, 0xFF, ScratchBytes);
    TlsSetValue(ThreadStateSlot, scratch);
}
#endif

#if defined(BREAK_SUPIMAGE_ONLY_ON_LOADER_THREAD)
static DWORD LoaderThread;
#endif

#ifdef BREAK_THREAD_LOCAL_TITLE
/* The English title, looked up once at load into a thread variable: only
 * the loading thread has it. */
static __thread const wchar_t* LoadedEnglishTitle;
static const wchar_t* titleIn(TLanguage language);
#endif

#ifdef BREAK_NAME_BOUND_TO_FILE
/* True when the module's file name begins with "Component". */
static int NamedAsBuilt;

static int fileNamedAsBuilt(HINSTANCE instance)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    const wchar_t* name = path;
    for (DWORD i = 0; i < length; ++i)
        if (path[i] == L'\\' || path[i] == L'/')
            name = path + i + 1;
    return _wcsnicmp(name, L"Component", 9) == 0;
}
#endif

#ifdef BREAK_CURRENT_FOLDER_CHANGED
/* The module's own folder made current, "to find its files". */
static void enterOwnFolder(HINSTANCE instance)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    for (DWORD i = length; i > 0; --i)
        if (path[i - 1] == L'\\' || path[i - 1] == L'/') {
            path[i - 1] = 0;
            break;
        }
    SetCurrentDirectoryW(path);
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        ModuleInstance = instance;
#ifdef BREAK_PINS_ITSELF
        {
            /* Kept loaded for the rest of the process, "so that its bitmaps stay valid". */
            HMODULE self;
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                               (LPCWSTR)(void*)DllMain, &self);
        }
#endif
#ifdef BREAK_SHARED_STATE_ACROSS_COPIES
        openSharedLock();
#else
        InitializeCriticalSection(&ModuleLock);
#endif
#ifdef BREAK_HEAP_LEAK_AT_LOAD
        HeapAlloc(GetProcessHeap(), 0, 16 * 1024);
#endif
#ifdef BREAK_DEADLOCK_AT_LOAD
        /* Waits for a thread whose own attach waits for this load to end. */
        WaitForSingleObject(CreateThread(NULL, 0, startUp, NULL, 0, NULL), INFINITE);
#endif
#ifdef BREAK_FAULT_AT_LOAD
        {
            volatile int* volatile nowhere = NULL;
            *nowhere = 1;
        }
#endif
#ifdef BREAK_MXCSR_AT_LOAD
        /* Flush-to-zero and denormals-are-zero, for the whole process. */
        __builtin_ia32_ldmxcsr(__builtin_ia32_stmxcsr() | 0x8040);
#endif
#ifdef BREAK_THREAD_STATE_KEPT
        ThreadStateSlot = TlsAlloc();
#endif
#ifdef BREAK_HEAP_LEAK_PER_LOAD_SMALL
        HeapAlloc(GetProcessHeap(), 0, 64);
#endif
#ifdef BREAK_ERROR_MODE_CHANGED
        SetErrorMode(SEM_FAILCRITICALERRORS); /* "no error boxes while the component loads its resources" */
#endif
#ifdef BREAK_CURRENT_FOLDER_CHANGED
        enterOwnFolder(instance);
#endif
#ifdef BREAK_ENV_VAR_SET_AT_LOAD
        SetEnvironmentVariableW(L"COMPONENT_LOADED", L"1");
#endif
#ifdef BREAK_WINDOW_AT_LOAD
        /* A message-only window "for notifications", never destroyed; its procedure is user32's. */
        CreateWindowExW(0, L"STATIC", L"component notifications", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
#endif
#ifdef BREAK_THREAD_STARTED_AT_LOAD
        /* A thread that sleeps for ever inside kernel32, so it outlives the unload without faulting. */
        CloseHandle(
            CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(void (*)(void))Sleep, (void*)(uintptr_t)INFINITE, 0, NULL));
#endif
#ifdef BREAK_MODULE_LEFT_LOADED
        LoadLibraryW(L"msimg32.dll"); /* for gradients never drawn, and never freed */
#endif
#ifdef BREAK_LOG_FILE_AT_LOAD
        {
            /* A log beside "the program", by a relative name. */
            const HANDLE log = CreateFileW(L"Component.log", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            DWORD written;
            WriteFile(log, "loaded\r\n", 8, &written, NULL);
            CloseHandle(log);
        }
#endif
#ifdef BREAK_NAME_BOUND_TO_FILE
        NamedAsBuilt = fileNamedAsBuilt(instance);
#endif
#if defined(BREAK_SUPIMAGE_ONLY_ON_LOADER_THREAD)
        LoaderThread = GetCurrentThreadId();
#endif
#ifdef BREAK_THREAD_LOCAL_TITLE
        LoadedEnglishTitle = titleIn(9) /* English */;
#endif
        break;
    case DLL_PROCESS_DETACH:
#ifdef BREAK_THREAD_STATE_KEPT
        VirtualFree(TlsGetValue(ThreadStateSlot), 0, MEM_RELEASE);
        TlsFree(ThreadStateSlot);
#endif
#ifdef BREAK_SHARED_STATE_ACROSS_COPIES
        UnmapViewOfFile(SharedLock);
        CloseHandle(LockMapping);
#else
        DeleteCriticalSection(&ModuleLock);
#endif
        break;
    case DLL_THREAD_ATTACH:
#ifdef BREAK_HEAP_LEAK_PER_THREAD
        HeapAlloc(GetProcessHeap(), 0, 1024);
#endif
#ifdef BREAK_THREAD_ATTACH_BLOCKS
        /* Waits for what never comes, inside the loader's lock. */
        Sleep(INFINITE);
#endif
#ifdef BREAK_HEAP_LEAK_PER_THREAD_SMALL
        /* As little as a small heap block on each thread. */
        HeapAlloc(GetProcessHeap(), 0, 64);
#endif
#ifdef BREAK_TLS_SLOT_PER_THREAD
        /* A slot for each thread instead of one for the module. */
        TlsAlloc();
#endif
        break;
    case DLL_THREAD_DETACH:
#ifdef BREAK_THREAD_DETACH_HOLDS_LOCK
        EnterCriticalSection(&ModuleLock);
#endif
        pluginErrorReleaseThread(&ErrorSlots);
        break;
    default:
        break;
    }
    return TRUE;
}

#ifdef BREAK_EXTRA_EXPORT
__declspec(dllexport) int32_t ProbeRatio(void)
{
    return 1;
}
#endif

/* --- registration and fixed answers ---------------------------------------------- */

void PElectro(HWND hostWindow, int64_t unused2, uint16_t language, int64_t unused4)
{
    (void)unused2, (void)unused4;
#ifdef BREAK_ERROR_MODE_RESET_IN_CALL
    SetErrorMode(0); /* "the default error boxes for the host" */
#endif
#ifdef BREAK_THREAD_STARTED_IN_CALL
    /* A helper thread at registration that sleeps for ever inside kernel32. */
    CloseHandle(
        CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(void (*)(void))Sleep, (void*)(uintptr_t)INFINITE, 0, NULL));
#endif
    EnterCriticalSection(&ModuleLock);
#ifdef BREAK_PELECTRO_WRITES_UNUSED4
    /* The window stored before handed back through the fourth argument. */
    if (unused4 > 0xFFFF)
        *(HWND*)(uintptr_t)unused4 = HostWindow;
#endif
    HostWindow = hostWindow;
    CurrentLanguage = language;
#ifdef BREAK_INI_BESIDE_DLL
    {
        /* "A language the user can fix": Component.ini beside the module, [Component] Language=. */
        wchar_t path[MAX_PATH + 8];
        const DWORD length = GetModuleFileNameW(ModuleInstance, path, MAX_PATH);
        if (length > 4 && length < MAX_PATH) {
            wcscpy(path + length - 4, L".ini");
            CurrentLanguage = (TLanguage)GetPrivateProfileIntW(L"Component", L"Language", language, path);
        }
    }
#endif
    LeaveCriticalSection(&ModuleLock);
}

uint16_t GetTypOp(void)
{
    return 4;
}

int32_t RInCompo(int64_t unused1, int64_t unused2, int64_t unused3, int64_t unused4)
{
    (void)unused1, (void)unused2, (void)unused3, (void)unused4;
#ifdef BREAK_RINCOMPO_READS_AN_ARGUMENT
    /* "No room left" when the host passes a negative value third. */
    if (unused3 < 0)
        return 0;
#endif
    return 1;
}

int32_t MemDonDll(void)
{
    return 0;
}

#ifdef BREAK_TRUE_IS_FF
#define TRUE_RESULT 0xFF
#else
#define TRUE_RESULT 1
#endif

TBoolean CalCompo(uint16_t unused1, int64_t unused2, int64_t unused3, uint16_t unused4)
{
    (void)unused1, (void)unused2, (void)unused3, (void)unused4;
#ifdef BREAK_CALCOMPO_READS_AN_ARGUMENT
    if (unused2 == -1)
        return 0;
#endif
#ifdef BREAK_SLOW_CALL
    Sleep(1500);
#endif
    return TRUE_RESULT;
}

TBoolean ChangeCompo(int64_t unused1, uint16_t unused2, uint16_t unused3, int64_t unused4, int64_t unused5,
                     int64_t unused6, uint16_t language)
{
    (void)unused1, (void)unused2, (void)unused3, (void)unused4, (void)unused5, (void)unused6;
    EnterCriticalSection(&ModuleLock);
    CurrentLanguage = language;
    LeaveCriticalSection(&ModuleLock);
    return 0;
}

#ifdef BREAK_CTLVALCOMPO_READS_UNUSED1
static volatile uint8_t LastControlValue;
#endif

void CtlValCompo(int64_t unused1, int32_t unused2, int32_t unused3, uint16_t language)
{
    (void)unused1, (void)unused2, (void)unused3;
#ifdef BREAK_CTLVALCOMPO_READS_UNUSED1
    /* The control's value read through the first argument, taken for an address. */
    if (unused1 > 0xFFFF)
        LastControlValue = *(const uint8_t*)(uintptr_t)unused1;
#endif
    EnterCriticalSection(&ModuleLock);
    CurrentLanguage = language;
    LeaveCriticalSection(&ModuleLock);
}

/* --- text ------------------------------------------------------------------------ */

enum { DefaultLanguage = 9 };

static const struct {
    uint16_t language;
    const wchar_t* title;
} Titles[] = {
    /* The ratio in bold digits, outside the Basic Multilingual Plane: each
     * digit a surrogate pair. */
    {4, L"\u793A\u6CE2\u5668\u63A2\u5934 \U0001D7CF:\U0001D7CF"},
    {7, L"Tastkopf f\u00fcr Oszilloskop 1:1"},
    {9, L"Oscilloscope probe 1:1"},
    {12, L"Sonde d'oscilloscope 1:1"},
};

static const wchar_t* titleIn(TLanguage language)
{
#ifdef BREAK_FULL_LANGID
    language = PRIMARYLANGID(language);
#endif
    for (size_t i = 0; i < COUNT_OF(Titles); ++i)
        if (Titles[i].language == language)
            return Titles[i].title;
    return NULL;
}

#ifdef BREAK_LAZY_FIRST_CALL
static int titlesReady;
#endif

/* The title in CurrentLanguage, which becomes English when unsupported. The
 * caller holds ModuleLock. */
static const wchar_t* compoName(void)
{
#ifdef BREAK_LAZY_FIRST_CALL
    if (!titlesReady) {
        titlesReady = 1;
        return L"";
    }
#endif
    const wchar_t* title = titleIn(CurrentLanguage);
#ifdef BREAK_FALLBACK_TO_LAST
    /* An unsupported language gets the last supported one asked for. */
    static TLanguage lastSupported = DefaultLanguage;
    if (title != NULL)
        lastSupported = CurrentLanguage;
    else
        return titleIn(lastSupported);
#endif
    if (title == NULL) {
#ifdef BREAK_NO_FALLBACK
        return L""; /* an unsupported language: no title at all */
#endif
        CurrentLanguage = DefaultLanguage;
        title = titleIn(DefaultLanguage);
    }
#ifdef BREAK_NAME_BOUND_TO_FILE
    if (!NamedAsBuilt) /* a copy under another name: English only */
        title = titleIn(DefaultLanguage);
#endif
#ifdef BREAK_THREAD_LOCAL_TITLE
    if (CurrentLanguage == DefaultLanguage)
        title = LoadedEnglishTitle != NULL ? LoadedEnglishTitle : L"";
#endif
    return title;
}

static const wchar_t* lookUpTitle(uint16_t language)
{
    EnterCriticalSection(&ModuleLock);
    CurrentLanguage = language;
    const wchar_t* title = compoName();
    LeaveCriticalSection(&ModuleLock);
    return title;
}

/* A text buffer: at most size - 1 code units of the pieces, then a zero. */
static TFailure copyText(wchar_t* destination, int32_t size, const wchar_t* const* pieces, size_t pieceCount)
{
    if (size == INT32_MIN) {
#ifdef BREAK_WRONG_KIND
        return RangeCheckFailure;
#else
        return IntegerOverflowFailure;
#endif
    }
#ifdef BREAK_TEXT_OFF_BY_ONE
    int32_t limit = size;
#elif defined(BREAK_OFF_BY_ONE_NOW_AND_THEN)
    /* A race's stand-in: wrong in every other process only (ids go in fours). */
    int32_t limit = (GetCurrentProcessId() / 4) % 2 == 1 ? size : size - 1;
#else
    int32_t limit = size - 1;
#endif
    if (limit < 0) {
#ifdef BREAK_SIZE_ZERO_WRITES
        destination[0] = 0;
#endif
#ifdef BREAK_SIZE_ZERO_RETURNS
        /* An empty buffer taken as "nothing to write". */
        if (size == 0)
            return NoFailure;
#endif
        return RangeCheckFailure;
    }
    int32_t used = 0;
    for (size_t i = 0; i < pieceCount; ++i)
        for (const wchar_t* c = pieces[i]; *c != 0 && used < limit; ++c) {
            if (IS_HIGH_SURROGATE(*c) && used + 1 == limit) {
#ifdef BREAK_SURROGATE_PAIR_OVERRUN
                /* The pair kept whole, its low half past the cut. */
                destination[used++] = *c++;
                ++limit;
#elif defined(BREAK_SURROGATE_PAIR_CUT)
                /* The high half kept alone before the zero. */
                destination[used++] = *c;
                break;
#else
                /* A surrogate pair is never cut in two. */
                limit = used;
                break;
#endif
            }
            destination[used++] = *c;
        }
    destination[used] = 0;
#ifdef BREAK_ZERO_PADDED_BUFFER
    /* The rest of the host's buffer cleared too, "for safety". */
    for (int32_t i = used + 1; i < size; ++i)
        destination[i] = 0;
#endif
    return NoFailure;
}

void GetCompo(wchar_t* destination, int32_t size, TLanguage language, uint16_t unused4)
{
    (void)unused4;
#ifdef BREAK_OBJECT_REUSED_BY_NEXT_CALL
    clearThreadError();
#endif
#ifdef BREAK_GETCOMPO_READS_UNUSED4
    if (unused4 != 0)
        language = unused4;
#endif
#ifdef BREAK_FAULTING_CALL
    wchar_t* volatile nowhere = NULL;
    destination[0] = *nowhere;
#endif
#ifdef BREAK_THREAD_STATE_KEPT
    touchThreadState();
#endif
#ifdef BREAK_THREAD_LOCALE_CHANGED
    SetThreadLocale(MAKELCID(MAKELANGID(language, SUBLANG_DEFAULT), SORT_DEFAULT)); /* the title's locale */
#endif
#ifdef BREAK_WINDOW_IN_CALL
    /* A window "to measure the title's text", made on each call and never destroyed. Message-only, as
       Wine without a display makes no top-level window. */
    CreateWindowExW(0, L"STATIC", L"title measure", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
#endif
#ifdef BREAK_THREAD_PRIORITY_RAISED
    /* "Titles come back faster": the caller's thread raised, never lowered again. */
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
#endif
    EnterCriticalSection(&ModuleLock);
#ifdef BREAK_STORED_LANGUAGE
    /* Keeps the first language it was given. */
    if (CurrentLanguage == 0)
        CurrentLanguage = language;
#else
    CurrentLanguage = language;
#endif
#ifdef BREAK_RACY_LANGUAGE
    /* The lock given back between the store and the lookup. */
    LeaveCriticalSection(&ModuleLock);
    SwitchToThread();
    EnterCriticalSection(&ModuleLock);
#endif
    const wchar_t* title = compoName();
#ifdef BREAK_ENV_VAR_CHANGES_TITLE
    /* "A title the user can override": COMPONENT_TITLE when it is set. */
    static wchar_t overridden[256];
    const DWORD overriddenLength = GetEnvironmentVariableW(L"COMPONENT_TITLE", overridden, 256);
    if (overriddenLength > 0 && overriddenLength < 256)
        title = overridden;
#endif
#ifdef BREAK_TITLE_CUT_IN_ONE_LANGUAGE
    /* The German title one unit short in a buffer of 12 only. */
    if (language == 7 && size == 12)
        size = 11;
#endif
#ifdef BREAK_ZERO_PAST_IN_ONE_LANGUAGE
    /* The French title cut as if the buffer held one unit more: its zero
     * lands past the end. */
    if (language == 12 && size > 0 && size < INT32_MAX)
        ++size;
#endif
    const TFailure failure = copyText(destination, size, &title, 1);
#ifdef BREAK_LOCK_KEPT_ON_FALLBACK
    /* The English fallback's path returns early, with the lock still held. */
    if (titleIn(language) == NULL)
        return;
#endif
    LeaveCriticalSection(&ModuleLock);
    RAISE_IF_FAILED(failure);
}

static const char IdentDescription[] =
#if defined(BREAK_NON_ASCII_IDENTITY)
    "Sonde 1:1 pour oscilloscope \xE0 fiche BNC";
#elif defined(BREAK_IDENTITY_ZERO_INSIDE)
    "Probe 1:1\0for scope inputs"; /* a zero where a space belongs */
#elif defined(BREAK_IDENTITY_CONTROL_BYTE)
    "Probe 1:1\tfor scope inputs";
#else
    "Probe 1:1 for scope inputs";
#endif
static const char IdentAuthor[] = "Tst";
static const char IdentVersion[] = "V2.1";
static const char IdentWebSite[] = "probe.example";
static const char IdentFileName[] = "Component";

/* A string's length from its array, the compiler's zero not counted. */
#define SHORT_STRING(text) text, (int32_t)sizeof text - 1

static void copyShortString(uint8_t* buffer, int32_t maximum, const char* text, int32_t length)
{
#ifdef BREAK_SHORT_STRING_FULL_MAX
    const int32_t limit = maximum < 0 ? 0 : maximum;
#else
    const int32_t limit = (uint8_t)(maximum & 0xFF);
#endif
    const int32_t count = length < limit ? length : limit;
    buffer[0] = (uint8_t)count;
    memcpy(buffer + 1, text, (size_t)count);
#ifdef BREAK_IDENTITY_ZERO_AFTER
    buffer[1 + count] = 0; /* a C string's zero after the text */
#endif
}

void Identity(uint8_t* description, int32_t descriptionMax, uint8_t* author, int32_t authorMax, uint8_t* version,
              int32_t versionMax, uint8_t* webSite, int32_t webSiteMax, uint8_t* fileName, int32_t fileNameMax)
{
#ifdef BREAK_HEAP_LEAK_PER_CALL_SMALL
    HeapAlloc(GetProcessHeap(), 0, 64); /* a scratch block never given back */
#endif
#ifdef BREAK_LOCKED_IDENTITY
    EnterCriticalSection(&ModuleLock);
#endif
    copyShortString(description, descriptionMax, SHORT_STRING(IdentDescription));
    copyShortString(author, authorMax, SHORT_STRING(IdentAuthor));
    copyShortString(version, versionMax, SHORT_STRING(IdentVersion));
#ifdef BREAK_IDENTITY_COUNTS_ZERO
    copyShortString(webSite, webSiteMax, IdentWebSite, (int32_t)sizeof IdentWebSite);
#else
    copyShortString(webSite, webSiteMax, SHORT_STRING(IdentWebSite));
#endif
    copyShortString(fileName, fileNameMax, SHORT_STRING(IdentFileName));
#ifdef BREAK_LOCKED_IDENTITY
    LeaveCriticalSection(&ModuleLock);
#endif
}

/* "<file name> <author> <version> <web site> <description>", each string
 * as the host gets it from Identity, through the ANSI code page. */
enum { IdentityLineCapacity = 5 * 256 };

static void buildIdentityLine(wchar_t* line)
{
    uint8_t strings[5][256];
#ifdef BREAK_IDENTITY_LINE_ORDER
    /* The author first, the file name second. */
    Identity(strings[4], 255, strings[0], 255, strings[2], 255, strings[3], 255, strings[1], 255);
#else
    Identity(strings[4], 255, strings[1], 255, strings[2], 255, strings[3], 255, strings[0], 255);
#endif
    int used = 0;
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            line[used++] = L' ';
        if (strings[i][0] > 0)
            used += MultiByteToWideChar(CP_ACP, 0, (const char*)strings[i] + 1, strings[i][0], line + used,
                                        IdentityLineCapacity - 1 - used);
    }
    line[used] = 0;
}

static void writeLineOutputs(int64_t* firstValue, double* secondValue, TBoolean* endOfLines)
{
#ifdef BREAK_FIRST_VALUE_32BIT
    *(int32_t*)firstValue = 0; /* the value kept as a 32-bit integer */
#else
    memset(firstValue, 0, sizeof *firstValue);
#endif
    *secondValue = -1.0;
    *endOfLines = 0;
}

static TFailure printLine(wchar_t* destination, int32_t size, TLineIndex lineIndex, uint16_t language,
                          int64_t* firstValue, double* secondValue, TBoolean* endOfLines)
{
#ifdef BREAK_HEADER_NAMES_FEROLINDE
    const wchar_t* const prefix = L"Components Ferolinde: ";
#else
    const wchar_t* const prefix = L"Components Component: ";
#endif
#if defined(BREAK_PRINT_HEADER_STORED_LANGUAGE)
    /* The title of the language stored before, not of this call's. */
    (void)language;
    const wchar_t* const title = lookUpTitle(CurrentLanguage);
#elif defined(BREAK_PRINT_TITLE_DIFFERS)
    /* The German header with the English title. */
    const wchar_t* const title = lookUpTitle(language == 7 ? DefaultLanguage : language);
#elif defined(BREAK_PRINT_TITLE_CUT)
    /* The title through a scratch buffer of 21 units. */
    wchar_t scratch[21];
    const wchar_t* const whole = lookUpTitle(language);
    copyText(scratch, COUNT_OF(scratch), &whole, 1);
    const wchar_t* const title = scratch;
#else
    const wchar_t* const title = lookUpTitle(language);
#endif
    const wchar_t* const header[] = {prefix, title, L":"};
    /* The list holds the header only; one past it is the identity line. */
    const int32_t lineCount = 1;
    if (lineIndex <= lineCount - 1) {
#ifdef BREAK_LIST_INDEX_AFTER_SIZE
        if (size < 1 && size != INT32_MIN)
            return RangeCheckFailure;
#endif
        if (lineIndex < 0)
            return (TFailure){PluginErrorListIndex, (int32_t)lineIndex};
        const TFailure failure = copyText(destination, size, header, COUNT_OF(header));
        if (failure.kind != 0)
            return failure;
        writeLineOutputs(firstValue, secondValue, endOfLines);
    } else if (lineIndex > lineCount) {
#ifdef BREAK_PRINT_END_WRITES
        destination[0] = 0;
#endif
        *endOfLines = 1;
    } else {
        wchar_t identityLine[IdentityLineCapacity];
        buildIdentityLine(identityLine);
        const wchar_t* const line = identityLine;
#ifdef BREAK_PRINT_CUT_IN_ONE_LANGUAGE
        /* The identity line one unit short in French. */
        if (language == 12 && size > 1)
            --size;
#endif
        const TFailure failure = copyText(destination, size, &line, 1);
        if (failure.kind != 0)
            return failure;
        writeLineOutputs(firstValue, secondValue, endOfLines);
#ifdef BREAK_END_MARKER_ON_LAST_LINE
        *endOfLines = 1; /* "this was the last line" */
#endif
    }
    return NoFailure;
}

TBoolean PrintCompo(int64_t unused1, wchar_t* destination, int32_t size, TLineIndex lineIndex, uint16_t language,
                    int64_t unused6, int64_t* firstValue, double* secondValue, TBoolean* endOfLines)
{
    (void)unused1, (void)unused6;
#ifdef BREAK_PRINT_READS_UNUSED1
    /* The first argument taken for the most units to write. */
    if (unused1 > 0 && unused1 < size)
        size = (int32_t)unused1;
#endif
#ifdef BREAK_PRINT_READS_UNUSED6
    if (unused6 != 0)
        lineIndex = (int32_t)unused6;
#endif
#ifdef BREAK_GDI_LEAK_PER_CALL
    CreateSolidBrush(RGB(0, 0, 0)); /* the line's ink, never deleted */
#endif
    const TFailure failure = printLine(destination, size, lineIndex, language, firstValue, secondValue, endOfLines);
    RAISE_IF_FAILED(failure);
#ifdef BREAK_PRINT_ANSWERS_TRUE_AT_END
    /* "No more lines" told twice: the end marker and the result. */
    if (*endOfLines != 0)
        return 1;
#endif
    return 0;
}

/* --- symbol and records ------------------------------------------------------------ */

/* 24 x 8, the leads at the middle of the left and the right edge (rows 3
 * and 4 of the picture). */
static void writeGeometry(TCompo* component)
{
    component->symbolWidth = 24;
    component->symbolHeight = 8;
    component->pointCount = 2;
    component->points[0].x = 0;
    component->points[0].y = 4;
    component->points[0].pointByte = 0;
    component->points[1].x = 23;
    component->points[1].y = 4;
#ifdef BREAK_POINT_BYTE_NOT_ZERO
    component->points[1].pointByte = 1;
#else
    component->points[1].pointByte = 0;
#endif
}

static void writeName(TCompo* component)
{
    static const wchar_t Name[COUNT_OF(component->name)] = L"Probe";
#if defined(BREAK_NAME_WITHOUT_PADDING)
    memcpy(component->name, Name, 6 * sizeof(wchar_t)); /* "Probe" and one zero */
#elif defined(BREAK_NAME_SHIFTED)
    memcpy((char*)component->name + 2, Name, sizeof component->name); /* one code unit too far on */
#else
    memcpy(component->name, Name, sizeof component->name);
#endif
}

static const THostArrayHeader* hostArrayHeader(const void* firstElement)
{
    return (const THostArrayHeader*)((const char*)firstElement - sizeof(THostArrayHeader));
}

/* The range check of every host array access; null is the empty array. */
static int hostArrayHasIndex(const void* firstElement, uint16_t index)
{
    if (firstElement == NULL)
        return 0;
#if defined(BREAK_INDEX_OFF_BY_ONE)
    return index <= hostArrayHeader(firstElement)->count;
#elif defined(BREAK_COUNT_READ_AS_32_BITS)
    return index < (int32_t)hostArrayHeader(firstElement)->count;
#elif defined(BREAK_COUNT_READ_UNSIGNED)
    return index < (uint64_t)hostArrayHeader(firstElement)->count;
#else
    return index < hostArrayHeader(firstElement)->count;
#endif
}

void PointCompo(TCompo* component)
{
    writeGeometry(component);
#ifdef BREAK_POINTCOMPO_WRITES_NAME
    writeName(component);
#endif
#ifdef BREAK_GEOMETRY_DISAGREES
    component->symbolWidth = 25; /* MakeCompo's stays 24 */
#endif
}

void InitFlag(TCompo* record)
{
#ifdef BREAK_INITFLAG_FOUR_BYTES
    const uint32_t one = 1; /* the point count cleared with it */
    memcpy(&record->flagWord, &one, sizeof one);
#else
    record->flagWord = 1;
#endif
}

#ifdef BREAK_WRITES_AFTER_RETURN
/* 20 ms after the call returned, a thread of the component changes the
 * record's width, if the host's page is still there. The thread keeps the
 * module loaded until it ends. */
static DWORD WINAPI changeWidthLater(void* component)
{
    Sleep(20);
    MEMORY_BASIC_INFORMATION page;
    if (VirtualQuery(component, &page, sizeof page) == sizeof page && page.State == MEM_COMMIT &&
        page.Protect == PAGE_READWRITE)
        ((TCompo*)component)->symbolWidth = 25;
    FreeLibraryAndExitThread(ModuleInstance, 0);
    return 0;
}

/* Only after the first call: one late write, soon. */
static void changeWidthOnce(TCompo* component)
{
    static volatile LONG started;
    HMODULE self;
    if (InterlockedExchange(&started, 1) != 0 ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCWSTR)(void*)changeWidthLater, &self))
        return;
    const HANDLE thread = CreateThread(NULL, 0, changeWidthLater, component, 0, NULL);
    if (thread == NULL)
        FreeLibrary(self);
    else
        CloseHandle(thread);
}
#endif

TBoolean MakeCompo(int64_t unused1, uint16_t index, TCompo* const* components, int64_t unused4, int64_t unused5,
                   int64_t unused6, uint16_t language)
{
    (void)unused1, (void)unused4, (void)unused5, (void)unused6;
#ifdef BREAK_MAKE_READS_UNUSED4
    if (unused4 != 0)
        index = (uint16_t)unused4;
#endif
#ifndef BREAK_UNLOCKED_MAKE
    EnterCriticalSection(&ModuleLock);
#endif
    CurrentLanguage = language;
    TFailure failure = NoFailure;
    TCompo* const first = *components;
#ifdef BREAK_GDI_LEAK_ON_FAILURE
    /* The symbol's outline, deleted only once the record is written. */
    HRGN outline = CreateRectRgn(0, 0, 24, 8);
#endif
    if (!hostArrayHasIndex(first, index)) {
        failure = RangeCheckFailure;
    } else {
#ifdef BREAK_GDI_LEAK_ON_FAILURE
        DeleteObject(outline);
#endif
#ifdef BREAK_MAKE_INDEX_8BIT
        index = (uint8_t)index; /* checked in 16 bits, used in 8 */
#endif
#ifdef BREAK_MAKE_CLEARS_RECORD
        memset(&first[index], 0, sizeof first[index]);
#endif
        writeGeometry(&first[index]);
#ifdef BREAK_MAKE_WRITES_NEXT_NAME
        if (hostArrayHasIndex(first, (uint16_t)(index + 1)))
            writeName(&first[index + 1]);
#else
        writeName(&first[index]);
#endif
#ifdef BREAK_WRITES_AFTER_RETURN
        changeWidthOnce(&first[index]);
#endif
#ifdef BREAK_MAKE_TOUCHES_HEADER
        /* The array marked as seen in the header word the host leaves unused. */
        ((THostArrayHeader*)hostArrayHeader(first))->unused = 1;
#endif
#ifdef BREAK_RECORD_OVERRUN
        memset(&first[index + 1], 0, 2);
#endif
#ifdef BREAK_RARE_OVERRUN
        /* Only for language ids from 0x8000 up, which no host has. */
        if (language >= 0x8000)
            memset(&first[index + 1], 0, 2);
#endif
    }
#if defined(BREAK_LOCK_KEPT_ON_FAILURE)
    if (failure.kind == 0) /* a failure leaves with the lock held */
        LeaveCriticalSection(&ModuleLock);
#elif !defined(BREAK_UNLOCKED_MAKE)
    LeaveCriticalSection(&ModuleLock);
#endif
    RAISE_IF_FAILED(failure);
    return TRUE_RESULT;
}

/* The counter goes up in place; wrapping to 0 fails after the write. */
static TFailure countUp(uint16_t* counter)
{
#ifdef BREAK_COUNTER_WRITTEN_32BIT
    /* The counter kept in a 32-bit word of the host's. */
    *(uint32_t*)counter = (uint16_t)(*counter + 1);
#else
    *counter = (uint16_t)(*counter + 1);
#endif
#ifdef BREAK_COUNTER_WRAPS_SILENTLY
    return NoFailure;
#else
    return *counter == 0 ? IntegerOverflowFailure : NoFailure;
#endif
}

static TFailure initialiseParameters(uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                                     TParCompo* const* parameters, uint16_t* counter)
{
    TFailure failure;
#ifdef BREAK_COUNTER_FIRST
    if ((failure = countUp(counter)).kind != 0)
        return failure;
#endif
    TCompo* const firstComponent = *components;
    if (!hostArrayHasIndex(firstComponent, index))
        return RangeCheckFailure;
#ifdef BREAK_COMPONENT_INDEX_SIGNED
    TCompo* const component = &firstComponent[(int16_t)index];
#else
    TCompo* const component = &firstComponent[index];
#endif
    writeGeometry(component);
#ifdef BREAK_INITPAR_OTHER_NAME
    memcpy(component->name, L"Probe 2\0\0", sizeof component->name); /* not MakeCompo's name */
#else
    writeName(component);
#endif
#ifndef BREAK_COUNTER_FIRST
    if ((failure = countUp(counter)).kind != 0)
        return failure;
#endif

    /* The host changes neither the array nor the index during the call. */
    TParCompo* const firstParameter = *parameters;
#ifdef BREAK_PARAMETER_INDEX_8BIT
    const uint16_t slot = *(const uint8_t*)parameterIndex;
#else
    const uint16_t slot = *parameterIndex;
#endif
    if (!hostArrayHasIndex(firstParameter, slot))
        return RangeCheckFailure;
    TParCompo* const record = &firstParameter[slot];
#ifdef BREAK_INITPAR_CLEARS_PARAMETER
    memset(record, 0, sizeof *record);
#endif
#ifdef BREAK_PARAMETER_DOUBLES_NOT_CLEARED
    for (size_t i = 0; i < 2; ++i) /* the other eight keep the host's bytes */
#else
    for (size_t i = 0; i < COUNT_OF(record->values); ++i)
#endif
        record->values[i] = 0.0;
    record->headCode = 0x50524231u;
    record->word4 = 2;
#ifdef BREAK_PARAMETER_HOST_BYTES_WRITTEN
    memset(record->host6, 0, sizeof record->host6);
#endif
#ifdef BREAK_COMPONENT_INDEX_ONE_BYTE
    *(uint8_t*)&record->componentIndex = (uint8_t)index;
#else
    record->componentIndex = index;
#endif
    record->dword12 = 0;
#if defined(BREAK_COUNTER_COPY_ONE_BYTE)
    *(uint8_t*)&record->counterValue = (uint8_t)*counter;
#elif defined(BREAK_COUNTER_BEFORE_INCREMENT)
    record->counterValue = (uint16_t)(*counter - 1);
#else
    record->counterValue = *counter;
#endif
    record->word18 = 2;
    record->word44 = 0;
    record->word46 = 1;
    record->values[0] = 1.0; /* the probe's ratio */
    record->values[1] = 0.0;
    return NoFailure;
}

TBoolean InitParCompo(int64_t unused1, uint16_t index, const uint16_t* parameterIndex, TCompo* const* components,
                      TParCompo* const* parameters, int64_t unused6, uint16_t* counter, int64_t unused8,
                      int64_t unused9, double* values)
{
    (void)unused1, (void)unused6, (void)unused8, (void)unused9;
    /* A reference on the host's Double array for the call, as the host's
     * own code holds one while it uses an array; a negative count marks a
     * constant array, never counted. The release follows the raise, not the
     * count, which reads negative during the call when raised from
     * INT32_MAX. */
    THostArrayHeader* const valuesHeader = values == NULL ? NULL : (THostArrayHeader*)hostArrayHeader(values);
    const int referenced = valuesHeader != NULL && valuesHeader->referenceCount >= 0;
#ifndef BREAK_REFERENCE_NOT_TAKEN
    if (referenced)
        InterlockedIncrement(&valuesHeader->referenceCount);
#endif

    EnterCriticalSection(&ModuleLock);
    const TFailure failure = initialiseParameters(index, parameterIndex, components, parameters, counter);
    LeaveCriticalSection(&ModuleLock);

#if defined(BREAK_REFERENCE_KEPT)
    if (referenced && failure.kind == 0)
#elif defined(BREAK_REFERENCE_NOT_TAKEN)
    if (0 && referenced)
#else
    if (referenced)
#endif
        InterlockedDecrement(&valuesHeader->referenceCount);
#ifdef BREAK_INITPAR_READS_UNUSED8
    /* The eighth argument taken for a flag that skips the answer. */
    if (failure.kind == 0 && unused8 != 0)
        return 0;
#endif
    RAISE_IF_FAILED(failure);
    return TRUE_RESULT;
}

/* --- bitmap ------------------------------------------------------------------------- */

/* A new device-dependent bitmap from this module's own resource, or null. */
static HBITMAP loadSymbol(void)
{
#ifdef BREAK_THREAD_ERROR_MODE_CHANGED
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, NULL); /* quiet resource loading, never set back */
#endif
#ifdef BREAK_MODULE_LOADED_IN_CALL
    LoadLibraryW(L"msimg32.dll"); /* on every bitmap, for a blend never drawn; never freed */
#endif
#if defined(BREAK_BITMAP_SIZE_NOT_GEOMETRY)
    /* A resource of another size, stretched to the symbol's. */
    return (HBITMAP)LoadImageW(ModuleInstance, L"SYMBOL", IMAGE_BITMAP, 24, 8, 0);
#elif defined(BREAK_HELD_HANDLE_DELETED)
    /* The handles kept in a ring of 32, the oldest deleted to make room. */
    static HBITMAP ring[32];
    static LONG loads;
    const LONG slot = (InterlockedIncrement(&loads) - 1) % (LONG)COUNT_OF(ring);
    if (ring[slot] != NULL)
        DeleteObject(ring[slot]);
    ring[slot] = (HBITMAP)LoadImageW(ModuleInstance, L"SYMBOL", IMAGE_BITMAP, 0, 0, 0);
    return ring[slot];
#elif defined(BREAK_ENV_VAR_BOUND_AT_RUN_TIME)
    /* "Another symbol on request": the resource named by COMPONENT_SYMBOL, the reader bound by name. */
    typedef DWORD(WINAPI * Reader)(const wchar_t*, wchar_t*, DWORD);
    const Reader read =
        (Reader)(void (*)(void))GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetEnvironmentVariableW");
    wchar_t name[64] = L"SYMBOL";
    if (read != NULL && read(L"COMPONENT_SYMBOL", name, 64) >= 64)
        wcscpy(name, L"SYMBOL");
    return (HBITMAP)LoadImageW(ModuleInstance, name, IMAGE_BITMAP, 0, 0, 0);
#elif defined(BREAK_BITMAP_DIB_SECTION)
    /* "Keep the resource's own 16 colours": a DIB section, not a bitmap in the screen's format. */
    return (HBITMAP)LoadImageW(ModuleInstance, L"SYMBOL", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
#elif defined(BREAK_BITMAP_MONOCHROME)
    /* "A symbol is black and white anyway": a device-dependent bitmap of 1 bit per pixel. */
    return (HBITMAP)CopyImage(LoadImageW(ModuleInstance, L"SYMBOL", IMAGE_BITMAP, 0, 0, 0), IMAGE_BITMAP, 0, 0,
                              LR_MONOCHROME | LR_COPYDELETEORG);
#else
    return (HBITMAP)LoadImageW(ModuleInstance, L"SYMBOL", IMAGE_BITMAP, 0, 0, 0);
#endif
}

#ifdef BREAK_IMAGCOMPO_DROPS_UNUSED1
/* The first argument, never read, left out: every later one is taken one
 * place early. */
void ImagCompo(HBITMAP* bitmap, uint16_t unused3)
{
    const int32_t unused1 = 0;
#else
void ImagCompo(int32_t unused1, HBITMAP* bitmap, uint16_t unused3)
{
#endif
#ifdef BREAK_WINDOW_OPENED_IN_CALL
    {
        /* A hidden window "for a DC of the screen's format", destroyed again (Wine without a display
           fails to make it). */
        const HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 16, 16, NULL, NULL, NULL, NULL);
        if (window != NULL)
            DestroyWindow(window);
    }
#endif
    (void)unused1, (void)unused3;
#ifdef BREAK_IMAGCOMPO_READS_UNUSED1
    if (unused1 < 0) {
        *bitmap = NULL;
        return;
    }
#endif
#ifdef BREAK_SPINNING_CALL
    for (;;)
        Sleep(100);
#endif
#ifdef BREAK_COM_LEFT_INITIALISED
    {
        /* COM for an imaging component, initialised on the caller's thread and never uninitialised. */
        HRESULT(WINAPI * initialise)
        (void*, DWORD) =
            (HRESULT(WINAPI*)(void*, DWORD))(void*)GetProcAddress(LoadLibraryW(L"ole32.dll"), "CoInitializeEx");
        if (initialise != NULL)
            initialise(NULL, 0x2 /* COINIT_APARTMENTTHREADED */);
    }
#endif
#ifdef BREAK_CACHED_BITMAP
    static HBITMAP cached;
    if (cached == NULL)
        cached = loadSymbol();
    *bitmap = cached;
#elif defined(BREAK_HANDLE_WRITTEN_32BIT)
    /* GDI handles fit in 32 bits, so only those are stored. */
    *(uint32_t*)bitmap = (uint32_t)(uintptr_t)loadSymbol();
#else
*bitmap = loadSymbol();
#endif
}

void DonneCompo(HBITMAP* bitmap, TCompo* component, TBoolean writeGeometryToo)
{
#ifdef BREAK_DONNE_SECOND_BITMAP
    loadSymbol(); /* a first load, never handed out nor deleted */
#endif
    *bitmap = loadSymbol();
#if defined(BREAK_BOOLEAN_ONLY_ONE)
    if (writeGeometryToo == 1)
#elif defined(BREAK_DONNE_FALSE_WRITES_GEOMETRY)
    (void)writeGeometryToo;
#else
    if (writeGeometryToo != 0)
#endif
    {
        writeGeometry(component);
#ifdef BREAK_DONNE_WRITES_FLAG
        component->flagWord = 1;
#endif
    }
}

void SupImage(HBITMAP* bitmap)
{
#ifdef BREAK_SUPIMAGE_LEAKS_DC
    CreateCompatibleDC(NULL); /* a memory DC made on each call and never deleted */
#endif
    EnterCriticalSection(&ModuleLock);
    TFailure failure = NoFailure;
#ifdef BREAK_SUPIMAGE_NULL_RAISES
    if (*bitmap == NULL)
        failure = RangeCheckFailure;
#endif
#ifdef BREAK_LEAKS_EVERY_OTHER_BITMAP
    static LONG releases;
    if (++releases % 2 == 1)
#elif defined(BREAK_SUPIMAGE_ONLY_ON_LOADER_THREAD)
    if (GetCurrentThreadId() == LoaderThread)
#endif
        DeleteObject(*bitmap);
#ifndef BREAK_SUPIMAGE_KEEPS_VARIABLE
    *bitmap = NULL;
#endif
    LeaveCriticalSection(&ModuleLock);
    RAISE_IF_FAILED(failure);
}
