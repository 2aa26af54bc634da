/* The error runtime of a component: the structured exception of
 * PluginError.h, raised with its error object, the object's class table
 * and its message, all in the layout PluginError.h gives. For a component
 * of your own in C or C++; a host needs PluginError.h alone.
 *
 * The per-thread error objects live in one table of the component's,
 * defined once with static storage; the header defines nothing with
 * external linkage, so any number of files may include it:
 *
 *     static TPluginErrorSlots ErrorSlots;   (extern, to share it between files)
 *
 *     DllMain, DLL_THREAD_DETACH:   pluginErrorReleaseThread(&ErrorSlots);
 *     an export, on failure:        pluginErrorRaise(&ErrorSlots, PluginErrorRangeCheck, 0);
 *
 * How the slots are allocated: a thread claims a slot of the table at its
 * first error, by its thread id and one compare-exchange, keeps it for all
 * its later errors (the object stays valid until the thread's next one) and
 * gives it back when it ends. A static table leaves no heap block and takes
 * no thread-local-storage slot, at load or per thread, and nothing is left
 * behind at unload. Past FEROLINDE_ERROR_SLOT_COUNT threads that raised and
 * still run, the others share the spare slot: define the count before this
 * header, the same in every file, if your host has more threads failing.
 *
 * The class tables and constant messages are static constants of each file
 * that raises: the class pointer differs between files, the class name and
 * layout do not (hosts match the class by its name).
 *
 * Raise from the export itself, with every lock given back and every write
 * done: nothing of the component runs while the exception unwinds its
 * frames, and the exception's first argument is the address of the call to
 * pluginErrorRaise, inside the export.
 *
 * Needs the Windows headers (included here). Valid C11 and C++11. */
#ifndef FEROLINDE_PLUGIN_ERROR_RUNTIME_H
#define FEROLINDE_PLUGIN_ERROR_RUNTIME_H

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "PluginError.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef FEROLINDE_ERROR_SLOT_COUNT
#define FEROLINDE_ERROR_SLOT_COUNT 128
#endif

/* "Index de liste hors limites (-2147483648)" and its zero fit. */
#define FEROLINDE_ERROR_MESSAGE_CAPACITY 48

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define FEROLINDE_RAISE_FUNCTION __declspec(noinline) __declspec(noreturn) static
#define FEROLINDE_NORETURN __declspec(noreturn)
#define FEROLINDE_RETURN_ADDRESS() _ReturnAddress()
#define FEROLINDE_TRAP() __fastfail(7 /* FAST_FAIL_FATAL_APP_EXIT */)
#else
#define FEROLINDE_RAISE_FUNCTION static __attribute__((noinline, noreturn, unused))
#define FEROLINDE_NORETURN __attribute__((noreturn))
#define FEROLINDE_RETURN_ADDRESS() __builtin_return_address(0)
#define FEROLINDE_TRAP() __builtin_trap()
#endif

/* One thread's error object, with its message and the string header the
 * class library puts right before a string's first code unit. */
typedef struct TPluginErrorSlot {
    TPluginError error;
    TPluginErrorStringHeader messageHeader;
    wchar_t message[FEROLINDE_ERROR_MESSAGE_CAPACITY];
    volatile LONG owner; /* the thread id; 0: free */
} TPluginErrorSlot;

/* Every slot, and the spare one last. */
typedef struct TPluginErrorSlots {
    TPluginErrorSlot slots[FEROLINDE_ERROR_SLOT_COUNT + 1];
} TPluginErrorSlots;

FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorSlot, error) == 0, "slot: the error object first");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorSlot, message) ==
                            offsetof(TPluginErrorSlot, messageHeader) + sizeof(TPluginErrorStringHeader),
                        "slot: the string header right before the message");

/* A message that never changes, with its header. */
typedef struct TPluginErrorConstantMessage {
    TPluginErrorStringHeader header;
    wchar_t text[FEROLINDE_ERROR_MESSAGE_CAPACITY];
} TPluginErrorConstantMessage;

/* clang-format off */
#define FEROLINDE_CONSTANT_MESSAGE(literal)                                                 \
    {{0, FEROLINDE_STRING_CODE_PAGE, sizeof(wchar_t), FEROLINDE_STRING_CONSTANT,               \
      (int32_t)(sizeof(literal) / sizeof(wchar_t) - 1)},                                     \
     literal}
/* clang-format on */

/* The class library's own messages, which its hosts show as they are. */
#define FEROLINDE_RANGE_CHECK_MESSAGE L"Erreur de v\u00e9rification d'\u00e9tendue"
#define FEROLINDE_INTEGER_OVERFLOW_MESSAGE L"D\u00e9bordement d'entier"
#define FEROLINDE_LIST_INDEX_MESSAGE_START L"Index de liste hors limites ("

/* Every method slot of every class: the host's runtime may call any of
 * them, its destructor among them, and nothing happens; the object stays
 * the component's. */
static inline intptr_t pluginErrorKeepObject(struct TPluginError* self, intptr_t flag)
{
    (void)self;
    (void)flag;
    return 0;
}

#define FEROLINDE_KEEP_2 pluginErrorKeepObject, pluginErrorKeepObject
#define FEROLINDE_KEEP_8 FEROLINDE_KEEP_2, FEROLINDE_KEEP_2, FEROLINDE_KEEP_2, FEROLINDE_KEEP_2
/* A class table that names itself: its self slot and every object's class
 * pointer point at its virtual methods. */
/* clang-format off */
#define FEROLINDE_ERROR_CLASS(tables, index, name)                                              \
    {&(tables)[index].virtualMethods, {0}, &(name), sizeof(TPluginError), 0, 0,                  \
     {FEROLINDE_KEEP_8, FEROLINDE_KEEP_2, FEROLINDE_KEEP_2, FEROLINDE_KEEP_2}, {FEROLINDE_KEEP_8}}
/* clang-format on */

/* The class of an error of `kind` (PluginErrorRangeCheck, ...), in read-only
 * memory; any other kind gets the range check's. */
static inline const TPluginErrorClass* pluginErrorClassOf(uint32_t kind)
{
    static const TPluginErrorClassName rangeErrorName = {11, "ERangeError"};
    static const TPluginErrorClassName intOverflowName = {12, "EIntOverflow"};
    static const TPluginErrorClassName stringListErrorName = {16, "EStringListError"};
    /* Indexed by kind - 1. */
    static const TPluginErrorClass classes[3] = {FEROLINDE_ERROR_CLASS(classes, 0, rangeErrorName),
                                                 FEROLINDE_ERROR_CLASS(classes, 1, intOverflowName),
                                                 FEROLINDE_ERROR_CLASS(classes, 2, stringListErrorName)};
    return kind >= 1 && kind <= 3 ? &classes[kind - 1] : &classes[0];
}

/* The calling thread's slot: its own, claimed at its first error, or the
 * spare one when every slot is taken. */
static inline TPluginErrorSlot* pluginErrorThreadSlot(TPluginErrorSlots* table)
{
    const LONG thread = (LONG)GetCurrentThreadId();
    int i;
    for (i = 0; i < FEROLINDE_ERROR_SLOT_COUNT; ++i)
        if (table->slots[i].owner == thread)
            return &table->slots[i];
    for (i = 0; i < FEROLINDE_ERROR_SLOT_COUNT; ++i)
        if (InterlockedCompareExchange(&table->slots[i].owner, thread, 0) == 0)
            return &table->slots[i];
    return &table->slots[FEROLINDE_ERROR_SLOT_COUNT];
}

/* Gives the calling thread's slot back: call at DLL_THREAD_DETACH. */
static inline void pluginErrorReleaseThread(TPluginErrorSlots* table)
{
    const LONG thread = (LONG)GetCurrentThreadId();
    int i;
    for (i = 0; i < FEROLINDE_ERROR_SLOT_COUNT; ++i)
        InterlockedCompareExchange(&table->slots[i].owner, 0, thread);
}

/* "Index de liste hors limites (N)" into the slot's message, with its
 * header; no C runtime call, so no locale and no import. */
static inline void pluginErrorFormatListIndex(TPluginErrorSlot* slot, int32_t listIndex)
{
    static const wchar_t start[] = FEROLINDE_LIST_INDEX_MESSAGE_START;
    wchar_t digits[10];
    int32_t length = 0;
    int count = 0;
    /* Unsigned, so that the smallest index has a magnitude. */
    uint32_t magnitude = listIndex < 0 ? 0u - (uint32_t)listIndex : (uint32_t)listIndex;
    const TPluginErrorStringHeader header = {0, FEROLINDE_STRING_CODE_PAGE, sizeof(wchar_t), FEROLINDE_STRING_CONSTANT,
                                             0};
    for (; start[length] != 0; ++length)
        slot->message[length] = start[length];
    if (listIndex < 0)
        slot->message[length++] = L'-';
    do {
        digits[count++] = (wchar_t)(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0)
        slot->message[length++] = digits[--count];
    slot->message[length++] = L')';
    slot->message[length] = 0;
    slot->messageHeader = header;
    slot->messageHeader.length = length;
}

/* The slot's error object, filled in for an error of `kind` (listIndex
 * for PluginErrorListIndex, else ignored): every field but the class
 * pointer, the message, the kind and the list index zero. */
static inline TPluginError* pluginErrorFill(TPluginErrorSlot* slot, uint32_t kind, int32_t listIndex)
{
    static const TPluginErrorConstantMessage rangeCheckMessage =
        FEROLINDE_CONSTANT_MESSAGE(FEROLINDE_RANGE_CHECK_MESSAGE);
    static const TPluginErrorConstantMessage integerOverflowMessage =
        FEROLINDE_CONSTANT_MESSAGE(FEROLINDE_INTEGER_OVERFLOW_MESSAGE);
    TPluginError* const error = &slot->error;
    const TPluginError zero = {0, 0, 0, 0, 0, 0, 0, {0}, 0, 0, 0};
    *error = zero;
    error->classPointer = &pluginErrorClassOf(kind)->virtualMethods;
    error->kind = kind;
    if (kind == PluginErrorListIndex) {
        pluginErrorFormatListIndex(slot, listIndex);
        error->message = slot->message;
        error->listIndex = listIndex;
    } else {
        error->message = kind == PluginErrorIntegerOverflow ? integerOverflowMessage.text : rangeCheckMessage.text;
    }
    return error;
}

/* Raises the exception with `error`; `site` is the address inside the
 * export that the first argument gives. Never returns. */
static inline FEROLINDE_NORETURN void pluginErrorRaiseObject(const void* site, const TPluginError* error)
{
    const ULONG_PTR arguments[FEROLINDE_ERROR_ARGUMENTS] = {(ULONG_PTR)site, (ULONG_PTR)error, 0, 0, 0, 0, 0};
    RaiseException(FEROLINDE_ERROR_CODE, EXCEPTION_NONCONTINUABLE, FEROLINDE_ERROR_ARGUMENTS, arguments);
    /* Non-continuable: control never comes back. A trap rather than a loop,
     * which Wine's unwinder would hang on. */
    FEROLINDE_TRAP();
}

/* Raises the error of `kind` (PluginErrorRangeCheck, PluginErrorIntegerOverflow
 * or PluginErrorListIndex with its listIndex) with the calling thread's
 * object. Never inlined, and called straight from the export: the first
 * argument is the call instruction in the export (its return address may
 * lie past the export's last byte, as nothing follows a call that never
 * returns). */
FEROLINDE_RAISE_FUNCTION void pluginErrorRaise(TPluginErrorSlots* table, uint32_t kind, int32_t listIndex)
{
    const char* const site = (const char*)FEROLINDE_RETURN_ADDRESS() - 1;
    pluginErrorRaiseObject(site, pluginErrorFill(pluginErrorThreadSlot(table), kind, listIndex));
}

#ifdef __cplusplus
}
#endif

#endif
