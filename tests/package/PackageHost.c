/* A host written in C11 against the installed package alone: it links the
 * import library, binds every export by name, makes one call fail on purpose
 * and catches the plug-in's structured exception, then gets the French
 * title. mingw GCC has no __try: a vectored handler catches the exception on
 * the thread that made the failing call. One line per check; exit status 0
 * when every check held. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "Ferolinde.h"
#include "FerolindeExports.h"

static const wchar_t FrenchTitle[] = L"Divi. tension pour Osci. /10";
static const wchar_t RangeCheckMessage[] = L"Erreur de v\u00e9rification d'\u00e9tendue";

/* What the handler copies out before it ends the failing thread: the error
 * object is that thread's and goes back to the plug-in when the thread ends. */
typedef struct CaughtError {
    DWORD code;
    DWORD flags;
    DWORD argumentCount;
    ULONG_PTR arguments[EXCEPTION_MAXIMUM_PARAMETERS];
    uint32_t kind;
    char className[32];
    wchar_t message[64];
} CaughtError;

static CaughtError caught;
static DWORD failingThreadId;

static LONG CALLBACK catchPluginError(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != FEROLINDE_ERROR_CODE || GetCurrentThreadId() != failingThreadId)
        return EXCEPTION_CONTINUE_SEARCH;
    caught.code = record->ExceptionCode;
    caught.flags = record->ExceptionFlags;
    caught.argumentCount = record->NumberParameters;
    memcpy(caught.arguments, record->ExceptionInformation, sizeof caught.arguments);

    const TPluginError* error = (const TPluginError*)record->ExceptionInformation[1];
    if (error != NULL) {
        const TPluginErrorClassName* name = pluginErrorClass(error)->className;
        size_t length = name->length < sizeof caught.className - 1 ? name->length : sizeof caught.className - 1;
        memcpy(caught.className, name->text, length);
        wcsncpy(caught.message, error->message, sizeof caught.message / sizeof caught.message[0] - 1);
        caught.kind = error->kind;
    }
    /* The exception is non-continuable, so the call cannot return. The
     * plug-in released its lock before raising: ending this thread leaves it
     * free for every other. */
    ExitThread(1);
}

static DWORD WINAPI callGetCompoWithSizeZero(void* unused)
{
    wchar_t title[8];
    (void)unused;
    GetCompo(title, 0, 12, 0);
    return 0;
}

static int failedChecks;

static void check(int holds, const char* what)
{
    printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    failedChecks += !holds;
}

/* A UTF-16 text as ASCII, the rest as \uXXXX. */
static void printText(const char* label, const wchar_t* text)
{
    printf("  %s \"", label);
    for (; *text != 0; ++text)
        printf(*text >= 0x20 && *text < 0x7F ? "%c" : "\\u%04X", (unsigned)*text);
    printf("\"\n");
}

int main(void)
{
    HMODULE plugin = GetModuleHandleW(L"Ferolinde.dll");
    check(plugin != NULL, "Ferolinde.dll loaded through the import library");

    TFerolindeExports exports;
    check(bindFerolindeExports(plugin, &exports), "every export bound by name");
    int atOrdinal = 0;
    for (int i = 0; i < FerolindeExportCount; ++i) {
        const TFerolindeExportEntry* entry = &FerolindeExportTable[i];
        atOrdinal += GetProcAddress(plugin, MAKEINTRESOURCEA(entry->ordinal)) == GetProcAddress(plugin, entry->name);
    }
    check(atOrdinal == FerolindeExportCount, "every export at its ordinal");

    PVOID handler = AddVectoredExceptionHandler(1, catchPluginError);
    HANDLE thread = CreateThread(NULL, 0, callGetCompoWithSizeZero, NULL, CREATE_SUSPENDED, &failingThreadId);
    ResumeThread(thread);
    DWORD threadResult = 0;
    check(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 && GetExitCodeThread(thread, &threadResult) &&
              threadResult == 1,
          "GetCompo with size 0 raised, and the handler ended its thread");
    CloseHandle(thread);
    RemoveVectoredExceptionHandler(handler);

    HMODULE raisedIn = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)caught.arguments[0], &raisedIn);
    int zeros = 0;
    for (int i = 2; i < FEROLINDE_ERROR_ARGUMENTS; ++i)
        zeros += caught.arguments[i] == 0;
    check(caught.code == FEROLINDE_ERROR_CODE && (caught.flags & EXCEPTION_NONCONTINUABLE) &&
              caught.argumentCount == FEROLINDE_ERROR_ARGUMENTS && raisedIn == plugin && zeros == 5,
          "code 0x0EEDFADE, non-continuable, raised in Ferolinde.dll, error object and five zeros");
    check(strcmp(caught.className, "ERangeError") == 0, "class ERangeError, read through the class table");
    printf("  class \"%s\"\n", caught.className);
    check(wcscmp(caught.message, RangeCheckMessage) == 0 && caught.kind == PluginErrorRangeCheck,
          "range-check message read through offset 8, kind at offset 48");
    printText("message", caught.message);

    wchar_t title[64] = L"";
    GetCompo(title, sizeof title / sizeof title[0], 12, 0);
    check(wcscmp(title, FrenchTitle) == 0, "French title (language 12), after the failure");
    printText("title", title);

    return failedChecks == 0 ? 0 : 1;
}
