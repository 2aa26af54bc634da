// The errors family: every failure the contract gives, provoked once each,
// and the structured exception and error object it raises read as a host
// built on the class library reads one of its own: through the class table,
// every address checked before it is read; and read again after later calls,
// for as long as the contract keeps it.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include "RuleContext.h"
#include "ErrorSlots.h"
#include "HostBuffers.h"
#include "HostThread.h"
#include "ModuleImage.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/Errors.h"

namespace {

// Past this many classes a parent chain is taken for a loop.
constexpr int MostParents = 8;
// A message longer than this is taken for one without its zero.
constexpr size_t MostMessageUnits = 4096;

// Whether a function of the module, as its unwind table lists them, begins
// at `address` with none ending there. A failing check's address never
// does: the call to the raise lies inside the export, and the address after
// it is at most the export's end.
bool functionStartsAlone(uintptr_t address)
{
    // The lookup writes the module's load address into base, and the table's addresses are offsets
    // from it. Each comparison below therefore adds base before it is held against a real address.
    DWORD64 base = 0;
    const RUNTIME_FUNCTION* here = RtlLookupFunctionEntry(address, &base, nullptr);
    // No entry means that no listed function covers the address, as for a leaf function, which
    // needs no unwind entry on x64. An entry that begins elsewhere means the address lies inside a
    // function. Neither counts as a start.
    if (here == nullptr || base + here->BeginAddress != address)
        return false;
    // The byte before the address tells whether another function ends there. When the call to the
    // raise is an export's last instruction, the return address equals that export's end and may
    // also be the next function's first byte. With functions at 0x1000 to 0x1050 and from 0x1050
    // on, the address 0x1050 gives false, so a genuine failing check is not refused.
    const RUNTIME_FUNCTION* before = RtlLookupFunctionEntry(address - 1, &base, nullptr);
    // EndAddress is exclusive, so a function that ends right at the address has it equal to the
    // address itself. Padding between two functions belongs to no entry, which makes before null
    // and the start a lone one.
    return before == nullptr || base + before->EndAddress != address;
}

// Makes every failing call and hands each that raised the component's error
// to `judge`, for the rules that read the error; any other outcome is a
// failure of the rule.
template <typename Judge> void forEachRaisedError(RuleContext& context, Judge judge)
{
    if (!context.require({FAILING_CALL_EXPORTS}))
        return;
    // The kind of the error is not compared here, so judge may be handed an error of another kind
    // than the call should give. A judge that depends on the kind has to compare it, as
    // checkErrorKind does.
    for (const FailingCall& failing : failingCalls()) {
        const CallOutcome outcome = failing.make(context, failing.call);
        if (outcome.isPluginError())
            judge(failing, outcome);
        else
            context.fail(failing.call, outcome.describe(), errorName(failing.kind, failing.listIndex));
    }
}

// "" when the class table and what it points to are what a runtime of the
// class library walks without faulting; else the first thing that is not.
std::string classTableProblem(HMODULE module, const TPluginError& error)
{
    // The checks run in the order in which a runtime follows the pointers, and each proves what
    // the next one reads. Moving a read above its check could fault the host on a broken object
    // instead of naming the problem.
    if (error.classPointer == nullptr)
        return "the class pointer is null";
    // This only works out where the table lies; nothing is read through errorClass until the whole
    // structure has been found readable.
    const TPluginErrorClass* errorClass = pluginErrorClass(&error);
    if (!readableMemory(errorClass, sizeof *errorClass))
        return "the class table at " + hex(reinterpret_cast<uintptr_t>(errorClass)) + " is not readable";
    if (!readOnlyInModule(module, errorClass, sizeof *errorClass))
        return "the class table at " + hex(reinterpret_cast<uintptr_t>(errorClass)) +
               " is not in read-only memory of the module";
    // The self field has to repeat the class pointer as the object holds it, not the address at
    // which the table structure starts.
    if (errorClass->self != error.classPointer)
        return "the class table's self pointer is " + hex(reinterpret_cast<uintptr_t>(errorClass->self)) +
               ", the class pointer " + hex(reinterpret_cast<uintptr_t>(error.classPointer));

    const TPluginErrorClassName* name = errorClass->className;
    // The length byte has to be readable before it can say how many bytes follow, so the name is
    // checked in two steps. A length of 5 asks for 6 bytes in the second step: the length byte and
    // five characters.
    if (!readableMemory(name, 1) || !readableMemory(name, 1u + name->length))
        return "the class name at " + hex(reinterpret_cast<uintptr_t>(name)) + " is not readable";
    if (name->length == 0)
        return "the class name is empty";
    // The counter is as wide as the length byte. With the longest name, 255 characters, it stops
    // at 255 and does not wrap.
    for (uint8_t i = 0; i < name->length; ++i) {
        const char c = reinterpret_cast<const char*>(name)[1 + i];
        // Accepted are the bytes 0x21 to 0x7E, so a space is refused as well. A byte from 0x80 up
        // is refused whether char is signed or not: as a negative value it falls below the space,
        // as a positive one it lies above the tilde. The position in the message counts from 0
        // after the length byte.
        if (c <= ' ' || c > '~')
            return "the class name holds the byte " + hex(static_cast<uint8_t>(c), 2) + " at " + std::to_string(i);
    }

    // Both halves of the size have to match. For the message they are joined into one 64-bit
    // number; the cast to uint32_t keeps a negative low half from spreading its sign over the high
    // half, so a low half of -1 with a high half of 0 is shown as 4294967295.
    if (errorClass->instanceSize != static_cast<int32_t>(sizeof(TPluginError)) || errorClass->instanceSizeHigh != 0)
        return "the instance size is " +
               std::to_string((int64_t{errorClass->instanceSizeHigh} << 32) | uint32_t(errorClass->instanceSize)) +
               ", not 64";

    // Each link is the address of a parent's class pointer.
    const void* parent = errorClass->parent;
    // A class without a parent skips the loop and is accepted. The count guards against a chain
    // that leads back to itself: eight parents are walked, and a link that is still not null when
    // classes reaches 9 is reported.
    for (int classes = 1; parent != nullptr; ++classes) {
        if (classes > MostParents)
            return "the parent chain does not end within " + std::to_string(MostParents) + " classes";
        // The link names a place that holds the parent's class pointer, one step further away than
        // the class pointer in the object. That place has to be readable before the pointer is
        // taken out of it.
        if (!readableMemory(parent, sizeof(void*)))
            return "the parent link at " + hex(reinterpret_cast<uintptr_t>(parent)) + " is not readable";
        // A stand-alone object with nothing but its class pointer set lets pluginErrorClass find
        // the parent's table by the same calculation as for the real error. Its other members are
        // not used.
        const TPluginError asObject{
            *static_cast<const void* const*>(parent), nullptr, 0, 0, nullptr, nullptr, 0, {}, 0, 0, nullptr};
        const TPluginErrorClass* parentClass = pluginErrorClass(&asObject);
        // A parent is asked for less than the error's own class: its table must be readable, but
        // its name, its size and the memory it lies in are not judged.
        if (asObject.classPointer == nullptr || !readableMemory(parentClass, sizeof *parentClass))
            return "the parent class table at " + hex(reinterpret_cast<uintptr_t>(parentClass)) + " is not readable";
        parent = parentClass->parent;
    }
    return "";
}

// The code units of a text before its zero, up to MostMessageUnits; where
// memory ends unreadable, only those before it.
std::wstring readableText(const wchar_t* text)
{
    std::wstring units;
    // The limit comes first, then the check that the unit can be read, then the read itself, and
    // the order matters: a text without a zero may run up to the end of its memory. A result of
    // exactly MostMessageUnits units tells the caller that no zero was met within the limit.
    while (units.size() < MostMessageUnits && readableMemory(text + units.size(), sizeof(wchar_t)) &&
           text[units.size()] != 0)
        units += text[units.size()];
    return units;
}

// "" when the message and its string header are what the class library's
// strings hold; else the first thing that is not.
std::string messageProblem(const TPluginError& error)
{
    if (error.message == nullptr)
        return "the message is null";
    // The header lies in front of the first character and is found from the message pointer, which
    // is why a null message has to be turned away first.
    const TPluginErrorStringHeader* header = pluginErrorMessageHeader(&error);
    if (!readableMemory(header, sizeof *header))
        return "the message's string header is not readable";
    const size_t length = readableText(error.message).size();
    // readableText stops at the limit, at unreadable memory or at a zero. Once the first two are
    // ruled out here, the unit at length must be the zero, so the length can be held against the
    // header below.
    if (length == MostMessageUnits || !readableMemory(error.message + length, sizeof(wchar_t)))
        return "the message has no zero within readable memory";
    if (header->codePage != FEROLINDE_STRING_CODE_PAGE)
        return "the string header's code page is " + std::to_string(header->codePage) + ", not 1200";
    if (header->elementSize != sizeof(wchar_t))
        return "the string header's element size is " + std::to_string(header->elementSize) + ", not 2";
    if (header->referenceCount != FEROLINDE_STRING_CONSTANT)
        return "the string header's reference count is " + std::to_string(header->referenceCount) +
               ", not -1 (a constant the host never frees)";
    // The header counts code units without the zero. For a message of three characters it must say
    // 3; 4 would count the zero and 6 would count bytes.
    if (header->length != static_cast<int32_t>(length))
        return "the string header's length is " + std::to_string(header->length) + ", the message holds " +
               std::to_string(length) + " code units";
    if (header->reserved != 0)
        return "the string header's first four bytes (offset -16) hold " + hex(header->reserved, 8) + ", not 0";
    return "";
}

// The fields of the error object, for the messages that name one.
struct ErrorField {
    const char* name;
    // Both are in bytes and come from the structure itself through offsetof and sizeof, so reading
    // and comparing fields needs no offsets written by hand.
    size_t offset, size;
    bool zero;  // 0 or null in every error
};

// clang-format off
#define ERROR_FIELD(name, zero) {#name, offsetof(TPluginError, name), sizeof(TPluginError::name), zero}
// clang-format on
const ErrorField ErrorFields[] = {
    ERROR_FIELD(classPointer, false), ERROR_FIELD(message, false),       ERROR_FIELD(helpContext, true),
    ERROR_FIELD(reserved20, true),    ERROR_FIELD(innerException, true), ERROR_FIELD(stackInformation, true),
    ERROR_FIELD(flag, true),          ERROR_FIELD(reserved41, true),     ERROR_FIELD(kind, false),
    ERROR_FIELD(listIndex, false),    ERROR_FIELD(monitor, true),
};
#undef ERROR_FIELD

// "01 00 00 00"
std::string fieldBytes(const ErrorField& field, const TPluginError& error)
{
    // The bytes are shown in memory order, so an int32 of 1 appears with its 01 first on this
    // little-endian platform. substr(2) drops the two characters that hex puts before the digits.
    // Two digits for each byte also make two of these texts equal exactly when the bytes are,
    // which methodSlotProblem relies on.
    std::string text;
    for (size_t i = 0; i < field.size; ++i)
        text += (i ? " " : "") + hex(reinterpret_cast<const uint8_t*>(&error)[field.offset + i], 2).substr(2);
    return text;
}

// "helpContext (offset 16) holds 01 00 00 00"
std::string fieldText(const ErrorField& field, const TPluginError& error)
{
    return std::string(field.name) + " (offset " + std::to_string(field.offset) + ") holds " + fieldBytes(field, error);
}

// "" when every field the contract gives as 0 or null is; else the first
// that is not.
std::string fieldProblem(const TPluginError& error)
{
    // Fields not marked as zero are passed over because other checks judge them: the class pointer
    // and the message in the two functions above, the kind and the list index in checkErrorKind.
    for (const ErrorField& field : ErrorFields) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&error) + field.offset;
        if (field.zero && std::any_of(bytes, bytes + field.size, [](uint8_t byte) { return byte != 0; }))
            return fieldText(field, error) + ", not zero";
    }
    return "";
}

// "" when every method slot is in the module's code, answers 0 and leaves
// the object and its message as they were.
std::string methodSlotProblem(const CaughtException& caught, HMODULE module)
{
    // This runs the component's own code on the live object, so it may alter what the other checks
    // read. It has to stay the last check made on an object.
    const MethodSlotsCalled called = callMethodSlots(caught, module);
    // Each path through the body returns, so the first fault alone is reported. The result is
    // quoted only for a slot that is code and did not raise, since in the other cases there is no
    // answer to show.
    for (const MethodSlotFault& fault : called.faults) {
        const std::string slot = "the method slot at offset " + std::to_string(fault.offset);
        if (fault.notCode)
            return slot + " points outside the module's code";
        if (fault.raised)
            return slot + " raised " + hex(fault.code, 8) + " when called with (object, 1)";
        return slot + " answered " + std::to_string(fault.result) + " when called with (object, 1)";
    }
    // The exception's second argument is the address of the live object, while caught.errorObject
    // is the copy taken at the raise. Comparing the two finds the field that a method changed.
    if (!called.objectUnchanged) {
        const auto* object = reinterpret_cast<const TPluginError*>(caught.parameters[1]);
        // A method called as a destructor may have released the object, so its memory is checked
        // again before any field is read.
        if (!readableMemory(object, sizeof *object))
            return "the object is no longer readable once its method slots were called";
        for (const ErrorField& field : ErrorFields)
            if (fieldBytes(field, *object) != fieldBytes(field, caught.errorObject))
                return "the object's " + fieldText(field, *object) +
                       " once its method slots were called with "
                       "(object, 1), " +
                       fieldBytes(field, caught.errorObject) + " before";
    }
    if (!called.messageUnchanged)
        return "the message changed when the object's method slots were called";
    return "";
}

// The class library's own text for an error.
std::wstring classLibraryMessage(uint32_t kind, int32_t listIndex)
{
    // The list index matters in the default case alone, where it is written in signed decimal: -1
    // gives a text ending in (-1). The accented letters are written as escapes so that the
    // comparison does not depend on how the source file is encoded.
    switch (kind) {
    case PluginErrorRangeCheck:
        return L"Erreur de v\u00e9rification d'\u00e9tendue";
    case PluginErrorIntegerOverflow:
        return L"D\u00e9bordement d'entier";
    default:
        return L"Index de liste hors limites (" + std::to_wstring(listIndex) + L")";
    }
}

// A PrintCompo call with a negative line index: the list-index error with
// that index, whatever the size and the language, since the index is
// checked before the size.
struct NegativeLine {
    // The size is the number passed to the call, not the room behind it: printNegativeLine
    // provides 64 units whatever it says. The lists below fill these members by position, so their
    // order must stay line, size, language.
    int32_t line, size;
    uint16_t language;
};

// With one other language found, this gives 2 times 7 calls with a valid size and 3 times 3 with
// an invalid one, 23 in all. Both checkListIndexErrors and checkErrorMessages walk this list, so a
// value added here reaches both rules.
std::vector<NegativeLine> negativeLines(RuleContext& context)
{
    std::vector<uint16_t> languages = {EnglishLanguage};
    for (const auto& own : languagesWithOwnTitles(context, 1))
        languages.push_back(own.first);
    std::vector<NegativeLine> calls;
    // The values are chosen for how an index can be damaged. -65536 has its low 16 bits all zero,
    // so an index cut to 16 bits would arrive as 0. INT32_MIN has no positive counterpart in 32
    // bits, so code that negates the index fails on it.
    for (const uint16_t language : languages)
        for (const int32_t line : {-1, -2, -1000, -32768, -65536, INT32_MIN + 1, INT32_MIN})
            calls.push_back({line, 64, language});
    // Each of these calls is wrong in two ways, so the error that comes back shows which check ran
    // first. A size below 1 with a valid line would give a range-check or an overflow error
    // instead of the list-index error.
    for (const int32_t size : {0, -1, INT32_MIN})
        for (const int32_t line : {-1, -2, INT32_MIN})
            calls.push_back({line, size, EnglishLanguage});
    return calls;
}

std::string describe(const NegativeLine& call)
{
    return printCompoCall({.buffer = 64, .size = call.size, .line = call.line, .language = call.language});
}

CallOutcome printNegativeLine(RuleContext& context, const NegativeLine& call)
{
    const TFerolindeExports& e = context.plugin();
    // Every call gets fresh buffers of the full size, even when the size it passes is 0 or
    // negative. Their contents are not looked at afterwards; this call serves the error alone.
    FencedBuffer text(64 * sizeof(wchar_t)), first(8), second(8), end(1);
    return context.call(describe(call), [&] {
        e.PrintCompo(0, text.as<wchar_t>(), call.size, call.line, call.language, 0, first.as<int64_t>(),
                     second.as<double>(), end.as<TBoolean>());
    });
}

// Whether `message` holds `number` as a whole decimal number: no digit and
// no sign just before it, no digit after it.
bool holdsNumber(const std::wstring& message, const std::wstring& number)
{
    // The search goes on one character after each hit, so a refused hit does not hide a later good
    // one. Looking for -1 in (-10) finds it, but the 0 behind it refuses the hit; in (-1) the
    // bracket on each side lets it pass.
    for (size_t at = message.find(number); at != std::wstring::npos; at = message.find(number, at + 1)) {
        // True when the character in front would make this a different number: a digit lengthens
        // it, and a minus turns a 1 that was looked for into -1.
        const bool before = at > 0 && (iswdigit(message[at - 1]) || message[at - 1] == L'-');
        const size_t after = at + number.size();
        if (!before && (after == message.size() || !iswdigit(message[after])))
            return true;
    }
    return false;
}

// An empty text gives false, and so does a message worded without a number. checkListIndexErrors
// lets both pass.
bool holdsAnyDigit(const std::wstring& message)
{
    for (const wchar_t c : message)
        if (iswdigit(c))
            return true;
    return false;
}

}  // namespace

static void checkListIndexErrors(RuleContext& context)
{
    // GetCompo is needed although this rule judges PrintCompo, because negativeLines looks for a
    // language by its title.
    if (!context.require({"PrintCompo", "GetCompo"}))
        return;
    for (const NegativeLine& call : negativeLines(context)) {
        const CallOutcome outcome = printNegativeLine(context, call);
        const std::string wanted = errorName(PluginErrorListIndex, call.line) +
                                   (call.size < 1 ? ": the index is checked before the size" : "");
        // The kind is compared only once the outcome is known to be the component's error. Kind,
        // index and message are judged in that order, and a failure ends the call's turn, so one
        // call gives at most one failure.
        if (!outcome.isPluginError() || outcome.caught.errorKind != PluginErrorListIndex) {
            context.fail(describe(call), errorMismatch(outcome, PluginErrorListIndex, call.line), wanted);
            continue;
        }
        // This catches an error of the right kind that lost its index on the way, such as a call
        // with line -65536 whose object holds 0.
        if (outcome.caught.errorListIndex != call.line) {
            context.fail(
                describe(call),
                "the error object's listIndex (offset 52) holds " + std::to_string(outcome.caught.errorListIndex),
                wanted + ", the object carrying that index exactly");
            continue;
        }
        // The message's wording is the class library's (errors.messages);
        // where it names a number, it is the index in signed decimal (%d).
        const std::wstring message = outcome.caught.errorMessageReadable ? outcome.caught.errorMessage : L"";
        // An index printed as unsigned fails here: for line -1 the message would hold 4294967295,
        // which has digits but nowhere -1. An unreadable message was replaced by an empty one
        // above and passes; errors.messages reports that case.
        if (holdsAnyDigit(message) && !holdsNumber(message, std::to_wstring(call.line)))
            context.fail(describe(call), "its message is " + quoted(message),
                         "a message that names the index as a signed decimal, " + std::to_string(call.line) +
                             " (\"Index de liste hors limites (%d)\")");
    }
}

constexpr Rule ListIndexRule = {
    .id = "errors.list-index",
    .level = MUST,
    .contract = "Ferolinde.h: Fails: index < 0, size; PluginError.h: listIndex, the offending index",
    .summary =
        "every negative line index, before any size, raises the list-index error whose object carries that index "
        "and whose message, where it names a number, names it in signed decimal",
    .run = checkListIndexErrors,
    .does =
        "Calls PrintCompo with line indices -1, -2, -1000, -32768, -65536, INT32_MIN + 1 and INT32_MIN in English "
        "and in a language with a title of its own, and with sizes 0, -1 and INT32_MIN at indices -1, -2 and "
        "INT32_MIN, and reads the error's kind, its listIndex and the number its message names.",
    .failure =
        "FAILED naming the call, and the error raised instead, the index the object carries, or the message that "
        "names another number.",
    .fixes =
        "The size checked before the index, the index stored as 0 or cut to 16 bits, or printed as unsigned: check "
        "the index first, store it unchanged in listIndex and format it with %d.",
};

static void checkErrorException(RuleContext& context)
{
    if (!context.require({FAILING_CALL_EXPORTS}))
        return;
    const HMODULE module = context.module();
    // The calls are made here and not through forEachRaisedError because this rule judges the raw
    // exception record, including outcomes that would never reach a judge there: a call that
    // returned or an exception of another type.
    for (const FailingCall& failing : failingCalls()) {
        const CallOutcome outcome = failing.make(context, failing.call);
        const CaughtException& caught = outcome.caught;
        const std::string expected =
            "the non-continuable exception 0x0EEDFADE with seven arguments: an address in "
            "the export at its failing check, the error object, five zeros";
        std::string problem;
        // The order of this chain carries meaning, as each condition relies on those before it.
        // The arguments are read only after their count is known to be seven, and the function
        // table is asked only about an address already found in the module's code.
        if (!caught.raised)
            problem = "it returned";
        else if (caught.code != FEROLINDE_ERROR_CODE)
            problem = "raised exception " + hex(caught.code, 8) + ", not " + hex(FEROLINDE_ERROR_CODE, 8);
        else if ((caught.flags & EXCEPTION_NONCONTINUABLE) == 0)
            problem = "the exception is continuable (flags " + hex(caught.flags) + ")";
        else if (caught.parameterCount != FEROLINDE_ERROR_ARGUMENTS)
            problem = "the exception has " + std::to_string(caught.parameterCount) + " arguments";
        else if (!insideModuleCode(module, caught.parameters[0]))
            problem = "argument 0, " + hex(caught.parameters[0]) + ", is not in the module's code" +
                      (moduleHolding(caught.parameters[0]) == module ? " (it lies in the module's data)"
                                                                     : " (it lies outside the module)");
        else if (functionStartsAlone(caught.parameters[0]))
            problem = "argument 0, " + hex(caught.parameters[0]) + ", is where a function of the module begins (+" +
                      hex(caught.parameters[0] - reinterpret_cast<uintptr_t>(module)) +
                      "), not an address inside the export at its failing check";
        else if (!caught.hasErrorObject)
            problem = "argument 1, " + hex(caught.parameters[1]) + ", is no readable error object";
        // Testing problem first keeps an earlier finding from being overwritten, stops at the
        // first argument that is not zero, and lets the arguments be read only when the chain
        // above has accepted their count.
        for (int i = 2; problem.empty() && i < FEROLINDE_ERROR_ARGUMENTS; ++i)
            if (caught.parameters[i] != 0)
                problem = "argument " + std::to_string(i) + " is " + hex(caught.parameters[i]) + ", not 0";
        if (!problem.empty())
            context.fail(failing.call, problem, expected);
    }
}

constexpr Rule ExceptionRule = {
    .id = "errors.exception",
    .level = MUST,
    .contract =
        "PluginError.h: a non-continuable Windows structured exception with code FEROLINDE_ERROR_CODE and seven "
        "arguments",
    .summary =
        "every failure is the non-continuable 0x0EEDFADE: argument 0 in the module's code, 1 an error object, "
        "2 to 6 zero",
    .run = checkErrorException,
    .does =
        "Makes every failing call and reads the raised exception's record: its code, its flags, and its seven "
        "arguments (0 an address in the module's code where no function of its unwind table begins alone, 1 a "
        "readable error object, 2 to 6 zero).",
    .failure = "FAILED naming the call and the code, flags or argument that differ.",
    .fixes =
        "A C++ throw or another exception type crossing the boundary, a code of the component's own, or arguments "
        "filled in by hand: raise the contract's exception with RaiseException, non-continuable, with the address "
        "in the export first, then the error object, then five zeros.",
};

static void checkErrorObject(RuleContext& context)
{
    const HMODULE module = context.module();
    forEachRaisedError(context, [&](const FailingCall& failing, const CallOutcome& outcome) {
        // The object as the filter read it; it stays the component's.
        const TPluginError& error = outcome.caught.errorObject;
        // Each check runs only if those before it found nothing, so a failure names the first
        // thing wrong. It also means that the method slots are called only on an object whose
        // class table, message and zero fields have passed.
        std::string problem = classTableProblem(module, error);
        if (problem.empty())
            problem = messageProblem(error);
        if (problem.empty())
            problem = fieldProblem(error);
        if (problem.empty())
            problem = methodSlotProblem(outcome.caught, module);
        if (!problem.empty())
            context.fail(failing.call, problem,
                         "an error object a class-library host names, reads and destroys: its class table in "
                         "read-only memory of the module, pointing to itself, with a readable short-string name, "
                         "instance size 64 and a parent chain that ends; the message with a constant UTF-16 string "
                         "header; helpContext, innerException, stackInformation, flag, monitor and the reserved "
                         "bytes zero; every method slot in the module's code, answering 0 and changing nothing");
    });
}

constexpr Rule ObjectRule = {
    .id = "errors.object",
    .level = MUST,
    .contract = ClassLibraryHost,
    .summary =
        "the runtime can name, read and destroy the error object: class table, name, size, parent chain, "
        "message and header, zero fields, harmless method slots",
    .run = checkErrorObject,
    .does =
        "Reads the error object of each failing call as the class library's runtime does: class "
        "table, name, size, parent chain, message and its string header (code page 1200, element size 2, "
        "reference count -1, the length of the text, the first four bytes 0), the fields that are 0 or null "
        "(helpContext, innerException, stackInformation, flag, monitor, the reserved bytes), then calls every "
        "method slot with (object, 1) and reads the object and its message again.",
    .failure =
        "FAILED naming the call and the part of the object that cannot be read or is wrong: the header's field "
        "and its value, the field by name and offset with its bytes, the method slot by offset and its answer.",
    .fixes =
        "An object laid out by hand that differs from the runtime's: a length that counts the zero, a counted "
        "reference, a field set to a value of the component's own, a destructor that frees or clears: build it "
        "as PluginError.h lays it out, every method doing nothing and answering 0.",
};

static void checkErrorKind(RuleContext& context)
{
    forEachRaisedError(context, [&](const FailingCall& failing, const CallOutcome& outcome) {
        const CaughtException& caught = outcome.caught;
        const std::string expectedClass = errorClassName(failing.kind);
        std::string problem = errorMismatch(outcome, failing.kind, failing.listIndex);
        if (problem.empty() && caught.errorListIndex != failing.listIndex)
            problem = "its list index is " + std::to_string(caught.errorListIndex) + ", not 0";
        // Kind and class are stored apart: the object may hold the right kind while its class
        // pointer leads to the class of another error. The name is compared only when it could be
        // read.
        if (problem.empty() && (!caught.errorClassNameReadable || caught.errorClassName != expectedClass))
            problem = "its kind is right but its class is " +
                      (caught.errorClassNameReadable ? std::string(caught.errorClassName) : "unreadable");
        if (!problem.empty())
            context.fail(failing.call, problem, errorName(failing.kind, failing.listIndex));
    });
}

constexpr Rule KindRule = {
    .id = "errors.kind",
    .level = MUST,
    .contract = "PluginError.h: TPluginError.kind",
    .summary = "the kind, class and list index match the error: range check, integer overflow, list index",
    .run = checkErrorKind,
    .does = "Makes a failure of each kind and reads its kind, class and list index.",
    .failure = "FAILED naming the call, the kind found and the kind expected.",
    .fixes = "One error kind used for all failures: raise the kind the contract names for each check.",
};

static void checkErrorMessages(RuleContext& context)
{
    // Shared by both passes below, the failing calls and the negative line indices. It takes the
    // kind and index that the call should give, not those found in the object, so an error of the
    // wrong kind also shows as a wrong text.
    const auto judge = [&](const std::string& call, uint32_t kind, int32_t listIndex, const CallOutcome& outcome) {
        const std::wstring expected = classLibraryMessage(kind, listIndex);
        const std::wstring message = outcome.caught.errorMessageReadable ? outcome.caught.errorMessage : L"";
        if (!outcome.caught.errorMessageReadable)
            context.fail(call, "its message is not readable", "the message " + quoted(expected));
        else if (message != expected)
            context.fail(call, "its message is " + quoted(message),
                         "the class library's text for " + errorName(kind, listIndex) + ": " + quoted(expected));
    };
    forEachRaisedError(context, [&](const FailingCall& failing, const CallOutcome& outcome) {
        judge(failing.call, failing.kind, failing.listIndex, outcome);
    });
    // One failure in the first pass ends the rule, so wording that is wrong throughout is not
    // reported again for each negative index.
    if (context.failed() || !context.has({"PrintCompo", "GetCompo"}))
        return;
    // Every negative line index: its own text, the index in signed decimal.
    // Another outcome is errors.list-index's to judge.
    for (const NegativeLine& call : negativeLines(context)) {
        const CallOutcome outcome = printNegativeLine(context, call);
        // Only errors of the list-index kind are compared. For line -32768 the text must end in
        // (-32768), whatever size the call passed.
        if (outcome.isPluginError() && outcome.caught.errorKind == PluginErrorListIndex)
            judge(describe(call), PluginErrorListIndex, call.line, outcome);
    }
}

// The level is SHOULD, so a different wording is a WARNING, while the rules on the object, the
// kind and the index are MUST and end in FAILED.
constexpr Rule MessagesRule = {
    .id = "errors.messages",
    .level = SHOULD,
    .contract = ClassLibraryHost,
    .summary = "each message is the class library's own text for its error",
    .run = checkErrorMessages,
    .does =
        "Makes a failure of each kind, and PrintCompo at every negative line index of errors.list-index, and "
        "compares the message with the class library's text (\"Index de liste hors limites (-1)\" ...).",
    .failure = "WARNING naming the call, the message found and the one expected.",
    .fixes = "A message of the component's own: use the class library's text.",
};

namespace {

// How often the raising thread makes each call that does not raise, and how
// many other threads make them and raise errors of their own, before the
// error object is read again.
constexpr int LifetimeRounds = 3;
// The number also decides which indices otherThreadLine hands out, and the rule's description
// below spells out both the count and the lines, so a change here has to be made there too.
constexpr int LifetimeThreads = 4;

// Calls the contract never lets raise, as a host makes them.
struct QuietCall {
    std::string call;
    // The context comes in as an argument and is not captured, so the same list can be run on the
    // raising thread and on the other threads alike.
    std::function<CallOutcome(RuleContext&)> make;
};

std::vector<QuietCall> quietCalls(RuleContext& context)
{
    std::vector<QuietCall> calls = {
        {getCompoCall(), [](RuleContext& c) { return askTitle(c, EnglishLanguage).outcome; }},
        {printCompoCall({.line = 0}), [](RuleContext& c) { return askPrintLine(c, 0, EnglishLanguage).outcome; }},
        {printCompoCall({.line = 1}), [](RuleContext& c) { return askPrintLine(c, 1, EnglishLanguage).outcome; }},
    };
    // These exports are optional for the rule. When one is absent its call is left out of the
    // list, and the object's lifetime is still judged with the others.
    if (context.has({"Identity"}))
        calls.push_back({identityCall(), [](RuleContext& c) { return askIdentity(c).outcome; }});
    if (context.has({"GetTypOp"}))
        calls.push_back({getTypOpCall(), [](RuleContext& c) {
                             const TFerolindeExports& e = c.plugin();
                             return c.call(getTypOpCall(), [&] { e.GetTypOp(); });
                         }});
    return calls;
}

// The error as the host saw it at the raise: the object's bytes as the
// filter read them, the message's header and text.
struct KeptError {
    // The address of the component's live object, read again after later calls. The members below
    // are the host's own copies and do not change with it.
    const TPluginError* object;
    TPluginError bytes;
    // False when the message was null or its header could not be read at the raise.
    // changeSinceRaise then compares the object's fields and nothing more, as there is no earlier
    // text to compare with.
    bool headerReadable;
    TPluginErrorStringHeader header;
    std::wstring text;
};

KeptError keepError(const CaughtException& caught)
{
    KeptError kept{reinterpret_cast<const TPluginError*>(caught.parameters[1]), caught.errorObject, false, {}, L""};
    const TPluginError& error = caught.errorObject;
    // The object's bytes come from the filter's copy, but the header and the text are read from
    // the component's memory now. This has to run before any further call to the component, or a
    // change made by that call would be kept as the original state.
    if (error.message != nullptr && readableMemory(pluginErrorMessageHeader(&error), sizeof kept.header)) {
        kept.headerReadable = true;
        std::memcpy(&kept.header, pluginErrorMessageHeader(&error), sizeof kept.header);
        kept.text = readableText(error.message);
    }
    return kept;
}

// "" when the object and its message are as the raise left them; else the
// first thing that changed.
std::string changeSinceRaise(const KeptError& kept)
{
    if (!readableMemory(kept.object, sizeof *kept.object))
        return "the object at " + hex(reinterpret_cast<uintptr_t>(kept.object)) + " is no longer readable";
    // One copy is taken and used for both the comparison and the message, so the bytes reported
    // are the bytes that were found different.
    const TPluginError now = *kept.object;
    // Every field in the table is compared here, not just those that must be zero. The kind, the
    // list index and the two pointers also have to stay as they were.
    for (const ErrorField& field : ErrorFields)
        if (std::memcmp(reinterpret_cast<const char*>(&now) + field.offset,
                        reinterpret_cast<const char*>(&kept.bytes) + field.offset, field.size) != 0)
            return "the object's " + fieldText(field, now) + ", at the raise " + fieldBytes(field, kept.bytes);
    // The message pointer was among the fields just compared, so from here on it is the same one
    // as at the raise. What is left to find is a text or header rewritten in place.
    if (!kept.headerReadable)
        return "";
    if (!readableMemory(pluginErrorMessageHeader(&now), sizeof kept.header))
        return "its message's string header is no longer readable";
    const std::wstring text = readableText(now.message);
    // The text is compared before the header so that a rewritten message is shown by its words. A
    // change from (-1) to (-101) alters the header's length as well, and the header's message
    // would say less.
    if (text != kept.text)
        return "its message reads " + shortQuoted(text) + ", at the raise " + shortQuoted(kept.text);
    if (std::memcmp(pluginErrorMessageHeader(&now), &kept.header, sizeof kept.header) != 0)
        return "its message's string header changed since the raise";
    return "";
}

// A list-index error of each other thread's own, its last: no error the
// raising thread made carries that index.
int32_t otherThreadLine(int thread)
{
    return -101 - thread;
}

}  // namespace

static void checkErrorLifetime(RuleContext& context)
{
    if (!context.require({FAILING_CALL_EXPORTS}))
        return;
    const std::vector<QuietCall> quiet = quietCalls(context);
    const std::string expected =
        "the object and its message as the raise left them, readable and unchanged until "
        "that thread's next error: calls that do not raise, on any thread, and errors "
        "raised on other threads leave them alone";
    for (const FailingCall& failing : failingCalls()) {
        const CallOutcome raise = failing.make(context, failing.call);
        if (!raise.isPluginError())
            continue;  // errors.exception's to judge
        // Taken straight after the raise, before the quiet calls and the other threads get a
        // chance to touch the object.
        const KeptError kept = keepError(raise.caught);
        const std::string raised = std::string(failing.call) + " raised its error";

        // The raising thread: calls that do not raise, the object read after each.
        std::string change, after;
        bool quietHere = true;
        // With both optional exports present this makes 3 times 5 calls, and the object is read
        // after each one, so a failure can name the very call that changed it.
        for (int round = 0; round < LifetimeRounds && quietHere && change.empty(); ++round)
            for (const QuietCall& call : quiet) {
                // A raise on this thread ends the object's guaranteed life, so later changes prove
                // nothing. The break leaves the inner loop only; quietHere ends the rounds and
                // then skips the other threads for this failing call.
                if (call.make(context).raised()) {
                    quietHere = false;  // an error of the thread's own: the object is its to reuse
                    break;
                }
                change = changeSinceRaise(kept);
                if (!change.empty()) {
                    after = raised + ", then " + call.call + " on the same thread, which did not raise";
                    break;
                }
            }
        if (!quietHere)
            continue;

        // Other threads, one after another (a component that shares one
        // object would have two filters read it while a third thread
        // rewrites it): the same calls, every failing call, and an error of
        // each one's own.
        for (int i = 0; i < LifetimeThreads && change.empty(); ++i) {
            // The index is captured by value, the context and the list by reference. The
            // references hold because the thread is waited for below, within the same pass of the
            // loop.
            HostThread other([&context, &quiet, i] {
                // The outcomes are dropped on purpose: on another thread even a raised error must
                // leave the kept object alone, so here it does not matter whether a call raises.
                for (const QuietCall& call : quiet)
                    call.make(context);
                for (const FailingCall& otherFailing : failingCalls())
                    otherFailing.make(context, otherFailing.call);
                // This has to be the thread's last call. If it ended with the same failing call as
                // the raising thread, a shared object could be filled with the same bytes again
                // and look untouched; a list index of -101 in place of -1 shows it.
                printNegativeLine(context, {otherThreadLine(i), 64, EnglishLanguage});
            });
            // The thread has to be finished before the object is read, so that the comparison does
            // not run while another thread is still making calls.
            other.returnedWithin(INFINITE);
            change = changeSinceRaise(kept);
            // Written on each pass but reported only if this pass found a change, which also ends
            // the loop, so the text names the right thread. A change found on the raising thread
            // skips this loop and keeps its own text.
            after = raised + ", then another thread (" + std::to_string(i + 1) + " of " +
                    std::to_string(LifetimeThreads) +
                    ", one after another) made the calls that do not raise, "
                    "every failing call and its own list-index error, line " +
                    std::to_string(otherThreadLine(i));
        }
        if (!change.empty())
            context.fail(after, change, expected);
    }
}

constexpr Rule ObjectLifetimeRule = {
    .id = "errors.object-lifetime",
    .level = MUST,
    .contract =
        "PluginError.h: It stays valid on the raising thread at least until the next error raised on that thread",
    .summary =
        "the error object stays as raised until the thread's next error: through calls that do not raise, on "
        "that thread and others, and other threads' errors",
    .run = checkErrorLifetime,
    .does =
        "Makes each failing call and keeps the error object's bytes, its message and the message's header; then, "
        "on the raising thread, makes 3 rounds of calls that never raise (GetCompo, PrintCompo lines 0 and 1, "
        "Identity, GetTypOp), reading the object again after each; then on 4 other threads, one after another, "
        "makes the same calls, every failing call and a list-index error of each thread's own (lines -101 to "
        "-104), reading the object again after each thread. The host leaves thread-local slots free at the load, so no "
        "object is shared.",
    .failure =
        "FAILED naming the error, the call after which the object changed (or the other threads' calls), and the "
        "field by name and offset with its bytes then and at the raise, or the message then and at the raise.",
    .fixes =
        "An object that lasts one call (cleared or reused at the next call), or one object for every thread: keep "
        "one object for each thread that raised, filled only by that thread's next error, and a shared one only "
        "where no thread-local slot is left.",
};

namespace {

// Some rules pass over outcomes that another row judges: the lifetime rule leaves a missing or
// foreign exception to ExceptionRule, and the messages rule leaves a wrong kind at a negative
// index to ListIndexRule. Removing a row would leave those cases unreported.
const Rule Rows[] = {
    ExceptionRule, ObjectRule, ObjectLifetimeRule, KindRule, ListIndexRule, MessagesRule,
};

}  // namespace

// The bounds are taken from the array, so a new rule needs only its row above and no count to keep
// in step.
const RuleFamily ErrorRules = {std::begin(Rows), std::end(Rows)};
