/* The error object that travels with every failure the plug-in raises.
 *
 * A failing check leaves the export as a non-continuable Windows structured
 * exception with code FEROLINDE_ERROR_CODE and seven arguments:
 *   ExceptionInformation[0]     an address inside the export at the failing check
 *   ExceptionInformation[1]     address of a TPluginError (below)
 *   ExceptionInformation[2..6]  zero
 *
 * The code is the class library's own exception code, and the object is laid
 * out as its runtime lays out its exception objects on 64-bit Windows: a
 * class pointer first (a TPluginErrorClass, with the class name "ERangeError",
 * "EIntOverflow" or "EStringListError"), the message at offset 8 as one of
 * its strings. A host built on that class library names, reads and destroys
 * it as one of its own; every method of the class does nothing and returns 0.
 * Hosts in other languages read `kind`, `listIndex` and `message`.
 *
 * The object belongs to the plug-in. It stays valid on the raising thread at
 * least until the next error raised on that thread; copy what you need. A
 * host that left no thread-local slot free when it loaded the plug-in gets
 * one object shared by every thread: errors raised on several threads at
 * the same time may then overwrite each other's object.
 *
 * Valid C11 and C++11. */
#ifndef FEROLINDE_PLUGIN_ERROR_H
#define FEROLINDE_PLUGIN_ERROR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define FEROLINDE_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define FEROLINDE_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#define FEROLINDE_ERROR_CODE 0x0EEDFADEu
#define FEROLINDE_ERROR_ARGUMENTS 7

/* TPluginError.kind */
typedef uint32_t TPluginErrorKind;
#define PluginErrorRangeCheck 1u      /* "Erreur de vérification d'étendue", class ERangeError */
#define PluginErrorIntegerOverflow 2u /* "Débordement d'entier", class EIntOverflow */
#define PluginErrorListIndex 3u       /* "Index de liste hors limites (%d)", class EStringListError */

/* The 16 bytes in front of the message's first code unit: the class
 * library's header of a UTF-16 string. The reference count is -1, a constant
 * string that the host never frees or changes. */
typedef struct TPluginErrorStringHeader {
    uint32_t reserved;      /* -16: 0 */
    uint16_t codePage;      /* -12: 1200, UTF-16 */
    uint16_t elementSize;   /* -10: 2 */
    int32_t referenceCount; /* -8: -1 */
    int32_t length;         /* -4: code units, without the terminating zero */
} TPluginErrorStringHeader;

#define FEROLINDE_STRING_CODE_PAGE 1200
#define FEROLINDE_STRING_CONSTANT (-1)

struct TPluginError;

/* Every method slot of an error class points to one function of the plug-in
 * that does nothing and returns 0, whichever slot a host calls to destroy
 * the object: the object stays the plug-in's. */
typedef intptr_t (*TPluginErrorMethod)(struct TPluginError* self, intptr_t flag);

/* A length-prefixed ASCII class name. */
typedef struct TPluginErrorClassName {
    uint8_t length;
    char text[31];
} TPluginErrorClassName;

/* An error class, as the class library's runtime lays out a class table on
 * 64-bit Windows. The class pointer (TPluginError.classPointer) points at
 * `virtualMethods`, FEROLINDE_CLASS_POINTER_OFFSET bytes into the table; the
 * runtime reads the slots before it at negative offsets. Constant data of
 * the module. */
typedef struct TPluginErrorClass {
    const void* self;                       /* -200: the class pointer itself */
    const void* runtimeTables[7];           /* -192..-144: null */
    const TPluginErrorClassName* className; /* -136 */
    int32_t instanceSize;                   /* -128: 64, in an 8-byte slot */
    uint32_t instanceSizeHigh;              /* -124: 0 */
    const void* parent;                     /* -120: null, the chain ends here */
    TPluginErrorMethod objectMethods[14];   /* -112..-8: the methods every object has */
    TPluginErrorMethod virtualMethods[8];   /* 0..+56: the class's own virtual methods */
} TPluginErrorClass;

#define FEROLINDE_CLASS_POINTER_OFFSET 200

/* 64 bytes. */
typedef struct TPluginError {
    const void* classPointer;     /* 0: &TPluginErrorClass.virtualMethods */
    const wchar_t* message;       /* 8: zero-terminated UTF-16, a TPluginErrorStringHeader before it */
    int32_t helpContext;          /* 16: 0 */
    uint32_t reserved20;          /* 20: 0 */
    const void* innerException;   /* 24: null */
    const void* stackInformation; /* 32: null */
    uint8_t flag;                 /* 40: 0 */
    uint8_t reserved41[7];        /* 41: 0 */
    uint32_t kind;                /* 48: PluginErrorRangeCheck ... */
    int32_t listIndex;            /* 52: the offending index for PluginErrorListIndex, else 0 */
    const void* monitor;          /* 56: null */
} TPluginError;

/* The class table of an error object. */
static inline const TPluginErrorClass* pluginErrorClass(const TPluginError* error)
{
    return (const TPluginErrorClass*)((const char*)error->classPointer - FEROLINDE_CLASS_POINTER_OFFSET);
}

/* The header of an error object's message. */
static inline const TPluginErrorStringHeader* pluginErrorMessageHeader(const TPluginError* error)
{
    return (const TPluginErrorStringHeader*)((const char*)error->message - sizeof(TPluginErrorStringHeader));
}

FEROLINDE_STATIC_ASSERT(sizeof(wchar_t) == 2, "UTF-16 code units");
FEROLINDE_STATIC_ASSERT(sizeof(void*) == 8, "64-bit layout");

FEROLINDE_STATIC_ASSERT(sizeof(TPluginErrorStringHeader) == 16, "string header size");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorStringHeader, codePage) == 4, "string header: code page at -12");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorStringHeader, elementSize) == 6, "string header: element size at -10");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorStringHeader, referenceCount) == 8,
                        "string header: reference count at -8");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorStringHeader, length) == 12, "string header: length at -4");

FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorClass, self) == 0, "class: self pointer at -200");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorClass, runtimeTables) == 8, "class: runtime tables at -192");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorClass, className) == 64, "class: name at -136");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorClass, instanceSize) == 72, "class: instance size at -128");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorClass, parent) == 80, "class: parent at -120");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorClass, objectMethods) == 88, "class: object methods at -112");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginErrorClass, virtualMethods) == FEROLINDE_CLASS_POINTER_OFFSET,
                        "class: class pointer at 200");
FEROLINDE_STATIC_ASSERT(sizeof(TPluginErrorClass) == FEROLINDE_CLASS_POINTER_OFFSET + 64, "class table size");

FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, classPointer) == 0, "error: class pointer");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, message) == 8, "error: message");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, helpContext) == 16, "error: help context");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, innerException) == 24, "error: inner exception");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, stackInformation) == 32, "error: stack information");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, flag) == 40, "error: flag");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, kind) == 48, "error: kind");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, listIndex) == 52, "error: list index");
FEROLINDE_STATIC_ASSERT(offsetof(TPluginError, monitor) == 56, "error: monitor");
FEROLINDE_STATIC_ASSERT(sizeof(TPluginError) == 64, "error object size");

#ifdef __cplusplus
}
#endif

#endif
