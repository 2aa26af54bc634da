#include "Failure.h"

#include <windows.h>

#include <cstring>

namespace {

const wchar_t RangeCheckMessage[] = L"Erreur de v\u00e9rification d'\u00e9tendue";
const wchar_t IntegerOverflowMessage[] = L"D\u00e9bordement d'entier";
const wchar_t ListIndexMessagePrefix[] = L"Index de liste hors limites (";

// "Index de liste hors limites (-2147483648)" and its zero fit easily.
constexpr size_t ErrorTextCapacity = 64;

struct ThreadError {
    TPluginError error;
    wchar_t text[ErrorTextCapacity];
};

// One error object per thread: it outlives the raise, so a host handler can
// read it, and needs no allocation that could leak.
thread_local ThreadError threadError;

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

void failRangeCheck()
{
    throw PluginFailure{PluginErrorRangeCheck, 0, FEROLINDE_CHECK_SITE()};
}

void failIntegerOverflow()
{
    throw PluginFailure{PluginErrorIntegerOverflow, 0, FEROLINDE_CHECK_SITE()};
}

void failListIndex(int32_t index)
{
    throw PluginFailure{PluginErrorListIndex, index, FEROLINDE_CHECK_SITE()};
}

void raisePluginError(const PluginFailure& failure)
{
    ThreadError& slot = threadError;
    slot.error.kind = failure.kind;
    slot.error.listIndex = failure.kind == PluginErrorListIndex ? failure.listIndex : 0;
    switch (failure.kind) {
    case PluginErrorRangeCheck:
        slot.error.message = RangeCheckMessage;
        break;
    case PluginErrorIntegerOverflow:
        slot.error.message = IntegerOverflowMessage;
        break;
    case PluginErrorListIndex:
        formatListIndexMessage(slot.text, failure.listIndex);
        slot.error.message = slot.text;
        break;
    }

    const ULONG_PTR arguments[FEROLINDE_ERROR_ARGUMENTS] = {
        reinterpret_cast<ULONG_PTR>(failure.site), reinterpret_cast<ULONG_PTR>(&slot.error), 0, 0, 0, 0, 0};
    RaiseException(FEROLINDE_ERROR_CODE, EXCEPTION_NONCONTINUABLE, FEROLINDE_ERROR_ARGUMENTS, arguments);

    // Non-continuable: control never comes back. A trap rather than a loop,
    // which Wine's unwinder would hang on.
#if defined(_MSC_VER)
    __fastfail(7 /* FAST_FAIL_FATAL_APP_EXIT */);
#else
    __builtin_trap();
#endif
}
