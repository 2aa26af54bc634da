// Compiled with clang for the MSVC target: mingw GCC has no __try/__except.
// The object links into the mingw-built tests. Freestanding (no Windows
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

#define FEROLINDE_ERROR_CODE 0x0EEDFADEu

typedef struct ErrorObject {  // see PluginError.h
    uint32_t kind;
    int32_t listIndex;
    const wchar_t* message;
} ErrorObject;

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
        record->ExceptionInformation[1] != 0) {
        const ErrorObject* error = (const ErrorObject*)record->ExceptionInformation[1];
        caught->errorKind = error->kind;
        caught->errorListIndex = error->listIndex;
        if (error->message != 0) {
            int i = 0;
            for (; i < 127 && error->message[i] != 0; ++i)
                caught->errorMessage[i] = error->message[i];
            caught->errorMessage[i] = 0;
        }
    }
    return EXCEPTION_EXECUTE_HANDLER;
}

int callCatchingSeh(SehGuardedCall call, void* context, CaughtException* caught)
{
    for (unsigned i = 0; i < sizeof *caught; ++i)
        ((unsigned char*)caught)[i] = 0;
    __try {
        call(context);
    } __except (copyException((ExceptionPointers*)__exception_info(), caught)) {
        return 1;
    }
    return 0;
}
