// Compiled by clang for the MSVC target and linked into plughost as an object.
// Freestanding: no Windows headers exist for that target here, so the two
// records the filter reads are declared with their fixed x64 layout.
#include "GuardedCall.h"

typedef struct ExceptionRecord64 {
    uint32_t ExceptionCode;
    uint32_t ExceptionFlags;
    struct ExceptionRecord64* ExceptionRecord;
    void* ExceptionAddress;
    uint32_t NumberParameters;
    uintptr_t ExceptionInformation[15];
} ExceptionRecord64;

typedef struct ExceptionPointers64 {
    ExceptionRecord64* ExceptionRecord;
    void* ContextRecord;
} ExceptionPointers64;

#define HANDLE_EXCEPTION 1
#define PLUGIN_ERROR_CODE 0x0EEDFADEu

// The plug-in's error object (PluginError.h).
typedef struct PluginErrorObject {
    uint32_t kind;
    int32_t listIndex;
    const wchar_t* message;
} PluginErrorObject;

static int describeFault(const ExceptionPointers64* pointers, GuardedFault* fault)
{
    const ExceptionRecord64* record = pointers->ExceptionRecord;
    fault->code = record->ExceptionCode;
    fault->parameterCount = record->NumberParameters;
    for (uint32_t i = 0; i < 2 && i < record->NumberParameters; ++i)
        fault->parameters[i] = record->ExceptionInformation[i];

    if (record->ExceptionCode == PLUGIN_ERROR_CODE && record->NumberParameters >= 2 &&
        record->ExceptionInformation[1] != 0) {
        const PluginErrorObject* error = (const PluginErrorObject*)record->ExceptionInformation[1];
        fault->hasErrorObject = 1;
        fault->errorKind = error->kind;
        fault->errorListIndex = error->listIndex;
        int length = 0;
        if (error->message != 0)
            for (; length < GUARDED_MESSAGE_UNITS - 1 && error->message[length] != 0; ++length)
                fault->errorMessage[length] = error->message[length];
        fault->errorMessage[length] = 0;
    }
    return HANDLE_EXCEPTION;
}

int runGuarded(GuardedFunction function, void* context, GuardedFault* fault)
{
    unsigned char* bytes = (unsigned char*)fault;
    for (size_t i = 0; i < sizeof *fault; ++i)
        bytes[i] = 0;
    __try {
        function(context);
    } __except (describeFault((const ExceptionPointers64*)__exception_info(), fault)) {
        return 1;
    }
    return 0;
}
