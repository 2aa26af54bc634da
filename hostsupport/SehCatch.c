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

static void readErrorObject(const TPluginError* error, CaughtException* caught)
{
    caught->hasErrorObject = 1;
    const unsigned char* from = (const unsigned char*)error;
    unsigned char* to = (unsigned char*)&caught->errorObject;
    for (size_t i = 0; i < sizeof *error; ++i)
        to[i] = from[i];
    caught->errorKind = error->kind;
    caught->errorListIndex = error->listIndex;

    const TPluginErrorClassName* name = pluginErrorClass(error)->className;
    for (int i = 0; i < name->length; ++i)
        caught->errorClassName[i] = name->text[i];
    caught->errorClassName[name->length] = 0;

    int length = 0;
    if (error->message != 0)
        for (; length < CAUGHT_MESSAGE_UNITS - 1 && error->message[length] != 0; ++length)
            caught->errorMessage[length] = error->message[length];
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
