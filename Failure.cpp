#include "Failure.h"

#include <windows.h>

#include <cstring>

namespace {

// The messages, each preceded by the header of the class library's strings.
template <size_t SizeWithZero>
struct ConstantMessage {
    TPluginErrorStringHeader header;
    wchar_t text[SizeWithZero];
};

template <size_t SizeWithZero>
constexpr ConstantMessage<SizeWithZero> constantMessage(const wchar_t (&text)[SizeWithZero])
{
    ConstantMessage<SizeWithZero> message{
        {0, FEROLINDE_STRING_CODE_PAGE, sizeof(wchar_t), FEROLINDE_STRING_CONSTANT,
         static_cast<int32_t>(SizeWithZero - 1)},
        {}};
    for (size_t i = 0; i < SizeWithZero; ++i)
        message.text[i] = text[i];
    return message;
}

constexpr auto RangeCheckMessage = constantMessage(L"Erreur de v\u00e9rification d'\u00e9tendue");
constexpr auto IntegerOverflowMessage = constantMessage(L"D\u00e9bordement d'entier");
const wchar_t ListIndexMessagePrefix[] = L"Index de liste hors limites (";

// Whichever method a host's runtime calls on the object (its destructor
// among them), nothing happens: the object is the plug-in's, reused at the
// thread's next error.
intptr_t ignoreErrorMethod(TPluginError*, intptr_t)
{
    return 0;
}

#define IGNORED_METHODS_2 ignoreErrorMethod, ignoreErrorMethod
#define IGNORED_METHODS_8 IGNORED_METHODS_2, IGNORED_METHODS_2, IGNORED_METHODS_2, IGNORED_METHODS_2
// A class table that names itself: its self slot and every object's class
// pointer point at its virtual methods.
#define ERROR_CLASS(table, name)                                                                  \
    const TPluginErrorClass table = {table.virtualMethods, {}, &name, sizeof(TPluginError), 0, nullptr, \
                                     {IGNORED_METHODS_8, IGNORED_METHODS_2, IGNORED_METHODS_2, IGNORED_METHODS_2}, \
                                     {IGNORED_METHODS_8}}

// The classes under the names the class library gives them, so that a host
// built on it matches them in its handlers and names them in its messages.
constexpr TPluginErrorClassName RangeErrorName = {11, "ERangeError"};
constexpr TPluginErrorClassName IntOverflowName = {12, "EIntOverflow"};
constexpr TPluginErrorClassName StringListErrorName = {16, "EStringListError"};
ERROR_CLASS(RangeErrorClass, RangeErrorName);
ERROR_CLASS(IntOverflowClass, IntOverflowName);
ERROR_CLASS(StringListErrorClass, StringListErrorName);

// "Index de liste hors limites (-2147483648)" and its zero fit easily.
constexpr size_t ErrorTextCapacity = 64;

// One error object per thread that raised: it outlives the raise, so a host
// handler can read it, until that thread's next error. Objects are kept in
// a list owned by the module and reused once their thread has ended.
struct ErrorObject {
    TPluginError error;
    TPluginErrorStringHeader textHeader;  // the list-index message, formatted per error
    wchar_t text[ErrorTextCapacity];
    ErrorObject* next;
    volatile LONG inUse;
};
static_assert(offsetof(ErrorObject, text) == offsetof(ErrorObject, textHeader) + sizeof(TPluginErrorStringHeader),
              "the header sits right before the text");

ErrorObject* volatile allErrorObjects = nullptr;
DWORD errorObjectSlot = TLS_OUT_OF_INDEXES;

// Used when no thread slot or memory is left: shared, but never absent.
ErrorObject sharedErrorObject;

ErrorObject* claimErrorObject()
{
    for (ErrorObject* object = allErrorObjects; object != nullptr; object = object->next) {
        if (InterlockedCompareExchange(&object->inUse, 1, 0) == 0)
            return object;
    }
    auto* object = static_cast<ErrorObject*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ErrorObject)));
    if (object == nullptr)
        return nullptr;
    object->inUse = 1;
    ErrorObject* head;
    do {
        head = allErrorObjects;
        object->next = head;
    } while (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&allErrorObjects), object, head) !=
             head);
    return object;
}

ErrorObject& threadErrorObject()
{
    if (errorObjectSlot == TLS_OUT_OF_INDEXES)
        return sharedErrorObject;
    auto* object = static_cast<ErrorObject*>(TlsGetValue(errorObjectSlot));
    if (object == nullptr) {
        object = claimErrorObject();
        if (object == nullptr)
            return sharedErrorObject;
        TlsSetValue(errorObjectSlot, object);
    }
    return *object;
}

// Writes "<prefix><index>)" into `out`; returns its length.
int32_t formatListIndexMessage(wchar_t* out, int32_t index)
{
    const size_t prefixLength = sizeof ListIndexMessagePrefix / sizeof(wchar_t) - 1;
    std::memcpy(out, ListIndexMessagePrefix, prefixLength * sizeof(wchar_t));
    wchar_t* cursor = out + prefixLength;

    int64_t value = index;  // 64 bits: negating INT32_MIN must not overflow
    if (value < 0) {
        *cursor++ = L'-';
        value = -value;
    }
    wchar_t digits[12];
    int digitCount = 0;
    do {
        digits[digitCount++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (digitCount > 0)
        *cursor++ = digits[--digitCount];
    *cursor++ = L')';
    *cursor = L'\0';
    return static_cast<int32_t>(cursor - out);
}

}  // namespace

void errorObjectsAttach()
{
    errorObjectSlot = TlsAlloc();
}

void errorObjectsThreadDetach()
{
    if (errorObjectSlot == TLS_OUT_OF_INDEXES)
        return;
    auto* object = static_cast<ErrorObject*>(TlsGetValue(errorObjectSlot));
    if (object != nullptr) {
        TlsSetValue(errorObjectSlot, nullptr);
        InterlockedExchange(&object->inUse, 0);
    }
}

void errorObjectsDetach()
{
    ErrorObject* object = allErrorObjects;
    allErrorObjects = nullptr;
    while (object != nullptr) {
        ErrorObject* next = object->next;
        HeapFree(GetProcessHeap(), 0, object);
        object = next;
    }
    if (errorObjectSlot != TLS_OUT_OF_INDEXES)
        TlsFree(errorObjectSlot);
    errorObjectSlot = TLS_OUT_OF_INDEXES;
}

void raisePluginError(const Failure& failure)
{
    ErrorObject& object = threadErrorObject();
    TPluginError& error = object.error;
    std::memset(&error, 0, sizeof error);
    error.kind = failure.kind;
    switch (failure.kind) {
    case PluginErrorIntegerOverflow:
        error.classPointer = IntOverflowClass.virtualMethods;
        error.message = IntegerOverflowMessage.text;
        break;
    case PluginErrorListIndex:
        error.classPointer = StringListErrorClass.virtualMethods;
        error.listIndex = failure.listIndex;
        object.textHeader = {0, FEROLINDE_STRING_CODE_PAGE, sizeof(wchar_t), FEROLINDE_STRING_CONSTANT,
                             formatListIndexMessage(object.text, failure.listIndex)};
        error.message = object.text;
        break;
    default:
        error.classPointer = RangeErrorClass.virtualMethods;
        error.message = RangeCheckMessage.text;
        break;
    }

    const ULONG_PTR arguments[FEROLINDE_ERROR_ARGUMENTS] = {
        reinterpret_cast<ULONG_PTR>(failure.site), reinterpret_cast<ULONG_PTR>(&object.error), 0, 0, 0, 0, 0};
    RaiseException(FEROLINDE_ERROR_CODE, EXCEPTION_NONCONTINUABLE, FEROLINDE_ERROR_ARGUMENTS, arguments);

    // Non-continuable: control never comes back. A trap rather than a loop,
    // which Wine's unwinder would hang on.
#if defined(_MSC_VER)
    __fastfail(7 /* FAST_FAIL_FATAL_APP_EXIT */);
#else
    __builtin_trap();
#endif
}
