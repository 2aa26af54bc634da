#include "Failure.h"

#include <windows.h>

#include <cstring>

namespace {

const wchar_t RangeCheckMessage[] = L"Erreur de v\u00e9rification d'\u00e9tendue";
const wchar_t IntegerOverflowMessage[] = L"D\u00e9bordement d'entier";
const wchar_t ListIndexMessagePrefix[] = L"Index de liste hors limites (";

// "Index de liste hors limites (-2147483648)" and its zero fit easily.
constexpr size_t ErrorTextCapacity = 64;

// One error object per thread that raised: it outlives the raise, so a host
// handler can read it, until that thread's next error. Objects are kept in
// a list owned by the module and reused once their thread has ended.
struct ErrorObject {
    TPluginError error;
    wchar_t text[ErrorTextCapacity];
    ErrorObject* next;
    volatile LONG inUse;
};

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

// Writes "<prefix><index>)" into `out`.
void formatListIndexMessage(wchar_t* out, int32_t index)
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
    object.error.kind = failure.kind;
    object.error.listIndex = failure.kind == PluginErrorListIndex ? failure.listIndex : 0;
    switch (failure.kind) {
    case PluginErrorIntegerOverflow:
        object.error.message = IntegerOverflowMessage;
        break;
    case PluginErrorListIndex:
        formatListIndexMessage(object.text, failure.listIndex);
        object.error.message = object.text;
        break;
    default:
        object.error.message = RangeCheckMessage;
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
