#include "ErrorObjects.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The header of the class library's strings, for a message of `length` code
// units that the host never frees or changes.
constexpr TPluginErrorStringHeader constantStringHeader(int32_t length)
{
    return {0, FEROLINDE_STRING_CODE_PAGE, sizeof(wchar_t), FEROLINDE_STRING_CONSTANT, length};
}

// The messages, each preceded by that header.
template <size_t SizeWithZero> struct ConstantMessage {
    TPluginErrorStringHeader header;
    wchar_t text[SizeWithZero];
};

template <size_t SizeWithZero>
constexpr ConstantMessage<SizeWithZero> constantMessage(const wchar_t (&text)[SizeWithZero])
{
    ConstantMessage<SizeWithZero> message{constantStringHeader(static_cast<int32_t>(SizeWithZero - 1)), {}};
    for (size_t i = 0; i < SizeWithZero; ++i)
        message.text[i] = text[i];
    return message;
}

constexpr auto RangeCheckMessage = constantMessage(L"Erreur de v\u00e9rification d'\u00e9tendue");
constexpr auto IntegerOverflowMessage = constantMessage(L"D\u00e9bordement d'entier");
const wchar_t ListIndexMessageFormat[] = L"Index de liste hors limites (%d)";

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
// clang-format off
#define ERROR_CLASS(table, name)                                                                  \
    const TPluginErrorClass table = {table.virtualMethods, {}, &name, sizeof(TPluginError), 0, nullptr, \
                                     {IGNORED_METHODS_8, IGNORED_METHODS_2, IGNORED_METHODS_2, IGNORED_METHODS_2}, \
                                     {IGNORED_METHODS_8}}
// clang-format on

// The classes under the names the class library gives them, so that a host
// built on it matches them in its handlers and names them in its messages.
constexpr TPluginErrorClassName RangeErrorName = {11, "ERangeError"};
constexpr TPluginErrorClassName IntOverflowName = {12, "EIntOverflow"};
constexpr TPluginErrorClassName StringListErrorName = {16, "EStringListError"};
ERROR_CLASS(RangeErrorClass, RangeErrorName);
ERROR_CLASS(IntOverflowClass, IntOverflowName);
ERROR_CLASS(StringListErrorClass, StringListErrorName);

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

ErrorObject& claimThreadErrorObject()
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

TPluginError* threadErrorObject(Failure failure)
{
    ErrorObject& object = claimThreadErrorObject();
    TPluginError& error = object.error;
    std::memset(&error, 0, sizeof error);
    error.kind = failure.kind;
    switch (failure.kind) {
    case PluginErrorIntegerOverflow:
        error.classPointer = IntOverflowClass.virtualMethods;
        error.message = IntegerOverflowMessage.text;
        break;
    case PluginErrorListIndex: {
        error.classPointer = StringListErrorClass.virtualMethods;
        error.listIndex = failure.listIndex;
        const int length = _snwprintf(object.text, ErrorTextCapacity, ListIndexMessageFormat, failure.listIndex);
        object.textHeader = constantStringHeader(length);
        error.message = object.text;
        break;
    }
    default:
        error.classPointer = RangeErrorClass.virtualMethods;
        error.message = RangeCheckMessage.text;
        break;
    }
    return &error;
}
