/* A host in C11, built against this package alone (see USAGE.txt, "Building
 * a host"), for example from the package folder:
 *
 *   x86_64-w64-mingw32-gcc -std=c11 -Iinclude examples/host.c -Llib -lFerolinde -o host.exe
 *
 * and run beside Ferolinde.dll. It links the plug-in through the import
 * library, binds every export by name as a host that loads the plug-in
 * itself would, prints the five identity strings and a title, and makes one
 * call fail on purpose to catch the plug-in's error the way a host built
 * with mingw-w64 GCC must: GCC has no __try, so the call runs on a thread of
 * its own and a vectored handler catches the exception there.
 *
 * Each check prints one line, "ok: ..." or "FAILED: ..."; the exit status is
 * 0 when every check held. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "Ferolinde.h"
#include "FerolindeExports.h"

static int failedChecks;

static void check(int holds, const char* what)
{
    printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    failedChecks += !holds;
}

/* A UTF-16 text as ASCII, anything else as \uXXXX. */
static void printText(const char* label, const wchar_t* text)
{
    printf("  %-12s \"", label);
    for (; *text != 0; ++text)
        printf(*text >= 0x20 && *text < 0x7F ? "%c" : "\\u%04X", (unsigned)*text);
    printf("\"\n");
}

/* --- the identity strings ------------------------------------------------ */

/* Each buffer gets a length byte and then that many ASCII bytes, and no
 * terminating zero: the byte after the text keeps what the host had there. */
#define UNTOUCHED 0xCC

static int shortStringIsWhole(const uint8_t* buffer)
{
    for (int i = 1; i <= buffer[0]; ++i) {
        if (buffer[i] < 0x20 || buffer[i] > 0x7E)
            return 0;
    }
    return buffer[0] > 0 && buffer[1 + buffer[0]] == UNTOUCHED;
}

static int shortStringIs(const uint8_t* buffer, const char* text)
{
    return (size_t)buffer[0] == strlen(text) && memcmp(buffer + 1, text, buffer[0]) == 0;
}

static void showIdentity(void)
{
    static const char* const labels[5] = {"Description", "Author", "Version", "Web site", "File name"};
    uint8_t strings[5][256];
    memset(strings, UNTOUCHED, sizeof strings);
    Identity(strings[0], 255, strings[1], 255, strings[2], 255, strings[3], 255, strings[4], 255);

    printf("Identity\n");
    int whole = 0;
    for (int i = 0; i < 5; ++i) {
        printf("  %-12s %.*s\n", labels[i], strings[i][0], (const char*)strings[i] + 1);
        whole += shortStringIsWhole(strings[i]);
    }
    check(whole == 5, "five identity strings: a length byte, then ASCII, no terminating zero");
    check(shortStringIs(strings[2], "V16.0") && shortStringIs(strings[4], "Ferolinde"),
          "version \"V16.0\", file name \"Ferolinde\"");
}

/* --- catching the plug-in's error with GCC ---------------------------------- */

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

static void catchOneError(HMODULE plugin)
{
    PVOID handler = AddVectoredExceptionHandler(1, catchPluginError);
    /* Suspended until its id is known to the handler. */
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
    printf("  %-12s %s\n", "class", caught.className);
    check(strcmp(caught.className, "ERangeError") == 0, "class ERangeError, read through the class table");
    printText("message", caught.message);
    check(wcscmp(caught.message, L"Erreur de v\u00e9rification d'\u00e9tendue") == 0 &&
              caught.kind == PluginErrorRangeCheck,
          "range-check message read through offset 8, kind at offset 48");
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

    showIdentity();
    catchOneError(plugin);

    wchar_t title[64] = L"";
    GetCompo(title, sizeof title / sizeof title[0], 12, 0);
    printText("title (12)", title);
    check(wcscmp(title, L"Divi. tension pour Osci. /10") == 0, "French title (language 12), after the failure");

    return failedChecks == 0 ? 0 : 1;
}
