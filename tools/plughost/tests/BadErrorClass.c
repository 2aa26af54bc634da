// A plug-in with every export at its ordinal whose one error is made to be
// misread: GetCompo with size 0 raises an error object whose class is named
// otherwise than its kind says, whose argument 0 lies in no module, and whose
// method slots misbehave. plughost must report each of these as it is.
#include "StubPlugin.h"

static struct {
    TPluginErrorStringHeader header;
    wchar_t text[11];
} Message = {{0, FEROLINDE_STRING_CODE_PAGE, 2, FEROLINDE_STRING_CONSTANT, 10}, L"Stub error"};

static const TPluginErrorClassName ClassName = {10, "EStubError"};

static TPluginError Error;

static intptr_t returnSeven(TPluginError* self, intptr_t flag)
{
    (void)self, (void)flag;
    return 7;
}

static intptr_t changeListIndex(TPluginError* self, intptr_t flag)
{
    (void)flag;
    self->listIndex = 99;
    return 0;
}

static intptr_t changeMessage(TPluginError* self, intptr_t flag)
{
    (void)self, (void)flag;
    Message.text[0] = L'X';
    return 0;
}

static intptr_t raiseAnother(TPluginError* self, intptr_t flag)
{
    (void)self, (void)flag;
    RaiseException(0xE0000001u, 0, 0, NULL);
    return 0;
}

#define Z returnZero
static const TPluginErrorClass Class = {&Class.virtualMethods,
                                        {0},
                                        &ClassName,
                                        64,
                                        0,
                                        NULL,
                                        /* -112 ... -8: the slot at -88 returns 7, the one at -8 changes the object */
                                        {Z, Z, Z, returnSeven, Z, Z, Z, Z, Z, Z, Z, Z, Z, changeListIndex},
                                        /* 0 ... +56: the slot at 0 changes the message, the one at +16 raises */
                                        {changeMessage, Z, raiseAnother, Z, Z, Z, Z, Z}};
#undef Z

void GetCompo(wchar_t* destination, int32_t size, uint16_t language, uint16_t unused)
{
    (void)destination, (void)language, (void)unused;
    if (size != 0)
        return;
    Error.classPointer = &Class.virtualMethods;
    Error.message = Message.text;
    Error.kind = PluginErrorRangeCheck;
    const ULONG_PTR arguments[FEROLINDE_ERROR_ARGUMENTS] = {0x10, (ULONG_PTR)&Error};
    RaiseException(FEROLINDE_ERROR_CODE, EXCEPTION_NONCONTINUABLE, FEROLINDE_ERROR_ARGUMENTS, arguments);
}
