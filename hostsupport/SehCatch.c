// Compiled with clang for the MSVC target: mingw GCC has no __try/__except.
// The object links into the mingw-built programs. Freestanding (no Windows
// headers for that target here), so the two records it reads are declared
// below with their fixed x64 layout.
#include "SehCatch.h"

typedef struct ExceptionRecord {
    uint32_t ExceptionCode;
    uint32_t ExceptionFlags;
    struct ExceptionRecord* ExceptionRecord;
    void* ExceptionAddress;
    uint32_t NumberParameters;
    uintptr_t ExceptionInformation[15];
} ExceptionRecord;

typedef struct ExceptionPointers {
    ExceptionRecord* ExceptionRecord;
    void* ContextRecord;
} ExceptionPointers;

#define EXCEPTION_EXECUTE_HANDLER 1

// MEMORY_BASIC_INFORMATION on x64, and the kernel32 call that fills it: a
// component's error object, class table, name and message are read only
// where they are committed and readable, so that a broken one cannot fault
// the host inside its own filter.
typedef struct MemoryRegion {
    void* BaseAddress;
    void* AllocationBase;
    uint32_t AllocationProtect;
    uint16_t PartitionId;
    size_t RegionSize;
    uint32_t State;
    uint32_t Protect;
    uint32_t Type;
} MemoryRegion;

__declspec(dllimport) size_t __stdcall VirtualQuery(const void* address, MemoryRegion* region, size_t size);

#define MEM_COMMIT 0x1000u
#define PAGE_GUARD 0x100u
#define READABLE_PROTECTIONS 0xEEu /* READONLY, READWRITE, WRITECOPY and their EXECUTE forms */

int memoryIsReadable(const void* address, size_t bytes)
{
    uintptr_t at = (uintptr_t)address;
    const uintptr_t end = at + (bytes == 0 ? 1 : bytes);
    if (address == 0 || end < at)
        return 0;
    while (at < end) {
        MemoryRegion region;
        if (VirtualQuery((const void*)at, &region, sizeof region) != sizeof region)
            return 0;
        if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD) != 0 ||
            (region.Protect & READABLE_PROTECTIONS) == 0)
            return 0;
        at = (uintptr_t)region.BaseAddress + region.RegionSize;
    }
    return 1;
}

static void readErrorObject(const TPluginError* error, CaughtException* caught)
{
    if (!memoryIsReadable(error, sizeof *error))
        return;
    caught->hasErrorObject = 1;
    const unsigned char* from = (const unsigned char*)error;
    unsigned char* to = (unsigned char*)&caught->errorObject;
    for (size_t i = 0; i < sizeof *error; ++i)
        to[i] = from[i];
    // From here on only the copy is read: an object that the component shares
    // between threads may be rewritten by another thread's error meanwhile.
    const TPluginError* copy = &caught->errorObject;
    caught->errorKind = copy->kind;
    caught->errorListIndex = copy->listIndex;

    const TPluginErrorClass* errorClass = copy->classPointer == 0 ? 0 : pluginErrorClass(copy);
    if (errorClass != 0 && memoryIsReadable(errorClass, sizeof *errorClass)) {
        caught->errorClassReadable = 1;
        const TPluginErrorClassName* name = errorClass->className;
        if (memoryIsReadable(name, 1) && memoryIsReadable(name, 1u + name->length)) {
            caught->errorClassNameReadable = 1;
            const int length = name->length;  // at most 255: errorClassName holds 256
            for (int i = 0; i < length; ++i)
                caught->errorClassName[i] = ((const char*)name)[1 + i];
            caught->errorClassName[length] = 0;
        }
    }

    int length = 0;
    const wchar_t* message = copy->message;
    if (memoryIsReadable(message, sizeof(wchar_t))) {
        caught->errorMessageReadable = 1;
        for (; length < CAUGHT_MESSAGE_UNITS - 1 && memoryIsReadable(message + length, sizeof(wchar_t)) &&
               message[length] != 0;
             ++length)
            caught->errorMessage[length] = message[length];
    }
    caught->errorMessage[length] = 0;
}

static int copyException(ExceptionPointers* pointers, CaughtException* caught)
{
    const ExceptionRecord* record = pointers->ExceptionRecord;
    caught->raised = 1;
    caught->code = record->ExceptionCode;
    caught->flags = record->ExceptionFlags;
    caught->parameterCount = record->NumberParameters;
    for (uint32_t i = 0; i < record->NumberParameters && i < 15; ++i)
        caught->parameters[i] = record->ExceptionInformation[i];
    if (record->ExceptionCode == FEROLINDE_ERROR_CODE && record->NumberParameters >= 2 &&
        record->ExceptionInformation[1] != 0)
        readErrorObject((const TPluginError*)record->ExceptionInformation[1], caught);
    return EXCEPTION_EXECUTE_HANDLER;
}

int callCatchingSeh(SehGuardedCall call, void* context, CaughtException* caught)
{
    for (size_t i = 0; i < sizeof *caught; ++i)
        ((unsigned char*)caught)[i] = 0;
    __try {
        call(context);
    } __except (copyException((ExceptionPointers*)__exception_info(), caught)) {
        return 1;
    }
    return 0;
}
