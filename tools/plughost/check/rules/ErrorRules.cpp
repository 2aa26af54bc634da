// The errors family: every failure the contract gives, provoked once each,
// and the structured exception and error object it raises read as a host
// built on the class library reads one of its own: through the class table,
// every address checked before it is read.
#include <climits>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "Check.h"
#include "ContractCalls.h"
#include "ErrorSlots.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "ModuleImage.h"
#include "RuleFamily.h"

namespace {

// Past this many classes a parent chain is taken for a loop.
constexpr int MostParents = 8;
// A message longer than this is taken for one without its zero.
constexpr size_t MostMessageUnits = 4096;

// Makes every failing call and hands each that raised the component's error
// to `judge`, for the rules that read the error; any other outcome is a
// failure of the rule.
template <typename Judge>
void forEachRaisedError(Check& check, Judge judge)
{
    if (!check.require({FAILING_CALL_EXPORTS}))
        return;
    for (const FailingCall& failing : failingCalls()) {
        const CallOutcome outcome = failing.make(check, failing.call);
        if (outcome.isPluginError())
            judge(failing, outcome);
        else
            check.fail(failing.call, outcome.describe(), errorName(failing.kind, failing.listIndex));
    }
}

// "" when the class table and what it points to are what a runtime of the
// class library walks without faulting; else the first thing that is not.
std::string classTableProblem(HMODULE module, const TPluginError& error)
{
    if (error.classPointer == nullptr)
        return "the class pointer is null";
    const TPluginErrorClass* errorClass = pluginErrorClass(&error);
    if (!readableMemory(errorClass, sizeof *errorClass))
        return "the class table at " + hex(reinterpret_cast<uintptr_t>(errorClass)) + " is not readable";
    if (!readOnlyInModule(module, errorClass, sizeof *errorClass))
        return "the class table at " + hex(reinterpret_cast<uintptr_t>(errorClass)) +
               " is not in read-only memory of the module";
    if (errorClass->self != error.classPointer)
        return "the class table's self pointer is " + hex(reinterpret_cast<uintptr_t>(errorClass->self)) +
               ", the class pointer " + hex(reinterpret_cast<uintptr_t>(error.classPointer));

    const TPluginErrorClassName* name = errorClass->className;
    if (!readableMemory(name, 1) || !readableMemory(name, 1u + name->length))
        return "the class name at " + hex(reinterpret_cast<uintptr_t>(name)) + " is not readable";
    if (name->length == 0)
        return "the class name is empty";
    for (uint8_t i = 0; i < name->length; ++i) {
        const char c = reinterpret_cast<const char*>(name)[1 + i];
        if (c <= ' ' || c > '~')
            return "the class name holds the byte " + hex(static_cast<uint8_t>(c), 2) + " at " + std::to_string(i);
    }

    if (errorClass->instanceSize != static_cast<int32_t>(sizeof(TPluginError)) || errorClass->instanceSizeHigh != 0)
        return "the instance size is " +
               std::to_string((int64_t{errorClass->instanceSizeHigh} << 32) | uint32_t(errorClass->instanceSize)) +
               ", not 64";

    // Each link is the address of a parent's class pointer.
    const void* parent = errorClass->parent;
    for (int classes = 1; parent != nullptr; ++classes) {
        if (classes > MostParents)
            return "the parent chain does not end within " + std::to_string(MostParents) + " classes";
        if (!readableMemory(parent, sizeof(void*)))
            return "the parent link at " + hex(reinterpret_cast<uintptr_t>(parent)) + " is not readable";
        const TPluginError asObject{*static_cast<const void* const*>(parent), nullptr, 0, 0, nullptr, nullptr,
                                    0, {}, 0, 0, nullptr};
        const TPluginErrorClass* parentClass = pluginErrorClass(&asObject);
        if (asObject.classPointer == nullptr || !readableMemory(parentClass, sizeof *parentClass))
            return "the parent class table at " + hex(reinterpret_cast<uintptr_t>(parentClass)) + " is not readable";
        parent = parentClass->parent;
    }
    return "";
}

// "" when the message and its string header are what the class library's
// strings hold; else the first thing that is not.
std::string messageProblem(const TPluginError& error)
{
    if (error.message == nullptr)
        return "the message is null";
    const TPluginErrorStringHeader* header = pluginErrorMessageHeader(&error);
    if (!readableMemory(header, sizeof *header))
        return "the message's string header is not readable";
    size_t length = 0;
    while (length < MostMessageUnits && readableMemory(error.message + length, sizeof(wchar_t)) &&
           error.message[length] != 0)
        ++length;
    if (length == MostMessageUnits || !readableMemory(error.message + length, sizeof(wchar_t)))
        return "the message has no zero within readable memory";
    if (header->codePage != FEROLINDE_STRING_CODE_PAGE)
        return "the string header's code page is " + std::to_string(header->codePage) + ", not 1200";
    if (header->elementSize != sizeof(wchar_t))
        return "the string header's element size is " + std::to_string(header->elementSize) + ", not 2";
    if (header->referenceCount != FEROLINDE_STRING_CONSTANT)
        return "the string header's reference count is " + std::to_string(header->referenceCount) +
               ", not -1 (a constant the host never frees)";
    if (header->length != static_cast<int32_t>(length))
        return "the string header's length is " + std::to_string(header->length) + ", the message holds " +
               std::to_string(length) + " code units";
    return "";
}

// "" when every method slot is in the module's code, answers 0 and leaves
// the object and its message as they were.
std::string methodSlotProblem(const CaughtException& caught, HMODULE module)
{
    const MethodSlotsCalled called = callMethodSlots(caught, module);
    for (const MethodSlotFault& fault : called.faults) {
        const std::string slot = "the method slot at offset " + std::to_string(fault.offset);
        if (fault.notCode)
            return slot + " points outside the module's code";
        if (fault.raised)
            return slot + " raised " + hex(fault.code, 8) + " when called with (object, 1)";
        return slot + " answered " + std::to_string(fault.result) + " when called with (object, 1)";
    }
    if (!called.objectUnchanged)
        return "the object's bytes changed when its method slots were called";
    if (!called.messageUnchanged)
        return "the message changed when the object's method slots were called";
    return "";
}

// The class library's own text for an error.
std::wstring classLibraryMessage(uint32_t kind, int32_t listIndex)
{
    switch (kind) {
    case PluginErrorRangeCheck: return L"Erreur de v\u00e9rification d'\u00e9tendue";
    case PluginErrorIntegerOverflow: return L"D\u00e9bordement d'entier";
    default: return L"Index de liste hors limites (" + std::to_wstring(listIndex) + L")";
    }
}

// A PrintCompo call with a negative line index: the list-index error with
// that index, whatever the size and the language, since the index is
// checked before the size.
struct NegativeLine {
    int32_t line, size;
    uint16_t language;
};

std::vector<NegativeLine> negativeLines(Check& check)
{
    std::vector<uint16_t> languages = {EnglishLanguage};
    for (const auto& own : languagesWithOwnTitles(check, 1))
        languages.push_back(own.first);
    std::vector<NegativeLine> calls;
    for (const uint16_t language : languages)
        for (const int32_t line : {-1, -2, -1000, -32768, -65536, INT32_MIN + 1, INT32_MIN})
            calls.push_back({line, 64, language});
    for (const int32_t size : {0, -1, INT32_MIN})
        for (const int32_t line : {-1, -2, INT32_MIN})
            calls.push_back({line, size, EnglishLanguage});
    return calls;
}

std::string describe(const NegativeLine& call)
{
    return "PrintCompo(0, buffer of 64, size " + std::to_string(call.size) + ", line " + std::to_string(call.line) +
           ", language " + std::to_string(call.language) + ", 0, ...)";
}

CallOutcome printNegativeLine(Check& check, const NegativeLine& call)
{
    const TFerolindeExports& e = check.plugin();
    FencedBuffer text(64 * sizeof(wchar_t)), first(8), second(8), end(1);
    return check.call(describe(call), [&] {
        e.PrintCompo(0, text.as<wchar_t>(), call.size, call.line, call.language, 0, first.as<int64_t>(),
                     second.as<double>(), end.as<TBoolean>());
    });
}

// Whether `message` holds `number` as a whole decimal number: no digit and
// no sign just before it, no digit after it.
bool holdsNumber(const std::wstring& message, const std::wstring& number)
{
    for (size_t at = message.find(number); at != std::wstring::npos; at = message.find(number, at + 1)) {
        const bool before = at > 0 && (iswdigit(message[at - 1]) || message[at - 1] == L'-');
        const size_t after = at + number.size();
        if (!before && (after == message.size() || !iswdigit(message[after])))
            return true;
    }
    return false;
}

bool holdsAnyDigit(const std::wstring& message)
{
    for (const wchar_t c : message)
        if (iswdigit(c))
            return true;
    return false;
}

}  // namespace

static void checkListIndexErrors(Check& check)
{
    if (!check.require({"PrintCompo", "GetCompo"}))
        return;
    for (const NegativeLine& call : negativeLines(check)) {
        const CallOutcome outcome = printNegativeLine(check, call);
        const std::string wanted = errorName(PluginErrorListIndex, call.line) +
                                   (call.size < 1 ? ": the index is checked before the size" : "");
        if (!outcome.isPluginError() || outcome.caught.errorKind != PluginErrorListIndex) {
            check.fail(describe(call), errorMismatch(outcome, PluginErrorListIndex, call.line), wanted);
            continue;
        }
        if (outcome.caught.errorListIndex != call.line) {
            check.fail(describe(call),
                       "the error object's listIndex (offset 52) holds " +
                           std::to_string(outcome.caught.errorListIndex),
                       wanted + ", the object carrying that index exactly");
            continue;
        }
        // The message's wording is the class library's (errors.messages);
        // where it names a number, it is the index in signed decimal (%d).
        const std::wstring message = outcome.caught.errorMessageReadable ? outcome.caught.errorMessage : L"";
        if (holdsAnyDigit(message) && !holdsNumber(message, std::to_wstring(call.line)))
            check.fail(describe(call), "its message is " + quoted(message),
                       "a message that names the index as a signed decimal, " + std::to_string(call.line) +
                           " (\"Index de liste hors limites (%d)\")");
    }
}

static void checkErrorException(Check& check)
{
    if (!check.require({FAILING_CALL_EXPORTS}))
        return;
    const HMODULE module = check.module();
    for (const FailingCall& failing : failingCalls()) {
        const CallOutcome outcome = failing.make(check, failing.call);
        const CaughtException& caught = outcome.caught;
        const std::string expected = "the non-continuable exception 0x0EEDFADE with seven arguments: an address in "
                                     "the module's code, the error object, five zeros";
        std::string problem;
        if (!caught.raised)
            problem = "it returned";
        else if (caught.code != FEROLINDE_ERROR_CODE)
            problem = "raised exception " + hex(caught.code, 8);
        else if ((caught.flags & EXCEPTION_NONCONTINUABLE) == 0)
            problem = "the exception is continuable (flags " + hex(caught.flags) + ")";
        else if (caught.parameterCount != FEROLINDE_ERROR_ARGUMENTS)
            problem = "the exception has " + std::to_string(caught.parameterCount) + " arguments";
        else if (!insideModuleCode(module, caught.parameters[0]))
            problem = "argument 0, " + hex(caught.parameters[0]) + ", is not in the module's code";
        else if (!caught.hasErrorObject)
            problem = "argument 1, " + hex(caught.parameters[1]) + ", is no readable error object";
        for (int i = 2; problem.empty() && i < FEROLINDE_ERROR_ARGUMENTS; ++i)
            if (caught.parameters[i] != 0)
                problem = "argument " + std::to_string(i) + " is " + hex(caught.parameters[i]);
        if (!problem.empty())
            check.fail(failing.call, problem, expected);
    }
}

static void checkErrorObject(Check& check)
{
    const HMODULE module = check.module();
    forEachRaisedError(check, [&](const FailingCall& failing, const CallOutcome& outcome) {
        // The object as the filter read it; it stays the component's.
        const TPluginError& error = outcome.caught.errorObject;
        std::string problem = classTableProblem(module, error);
        if (problem.empty())
            problem = messageProblem(error);
        if (problem.empty())
            problem = methodSlotProblem(outcome.caught, module);
        if (!problem.empty())
            check.fail(failing.call, problem,
                       "an error object a class-library host names, reads and destroys: its class table in "
                       "read-only memory of the module, pointing to itself, with a readable short-string name, "
                       "instance size 64 and a parent chain that ends; the message with a constant UTF-16 string "
                       "header; every method slot in the module's code, answering 0 and changing nothing");
    });
}

static void checkErrorKind(Check& check)
{
    forEachRaisedError(check, [&](const FailingCall& failing, const CallOutcome& outcome) {
        const CaughtException& caught = outcome.caught;
        const std::string expectedClass = errorClassName(failing.kind);
        std::string problem = errorMismatch(outcome, failing.kind, failing.listIndex);
        if (problem.empty() && caught.errorListIndex != failing.listIndex)
            problem = "its list index is " + std::to_string(caught.errorListIndex) + ", not 0";
        if (problem.empty() && (!caught.errorClassNameReadable || caught.errorClassName != expectedClass))
            problem = "its kind is right but its class is " +
                      (caught.errorClassNameReadable ? std::string(caught.errorClassName) : "unreadable");
        if (!problem.empty())
            check.fail(failing.call, problem, errorName(failing.kind, failing.listIndex));
    });
}

static void checkErrorMessages(Check& check)
{
    const auto judge = [&](const std::string& call, uint32_t kind, int32_t listIndex, const CallOutcome& outcome) {
        const std::wstring expected = classLibraryMessage(kind, listIndex);
        const std::wstring message = outcome.caught.errorMessageReadable ? outcome.caught.errorMessage : L"";
        if (!outcome.caught.errorMessageReadable)
            check.fail(call, "its message is not readable", "the message " + quoted(expected));
        else if (message != expected)
            check.fail(call, "its message is " + quoted(message),
                       "the class library's text for " + errorName(kind, listIndex) + ": " + quoted(expected));
    };
    forEachRaisedError(check, [&](const FailingCall& failing, const CallOutcome& outcome) {
        judge(failing.call, failing.kind, failing.listIndex, outcome);
    });
    if (check.failed() || !check.has({"PrintCompo", "GetCompo"}))
        return;
    // Every negative line index: its own text, the index in signed decimal.
    // Another outcome is errors.list-index's to judge.
    for (const NegativeLine& call : negativeLines(check)) {
        const CallOutcome outcome = printNegativeLine(check, call);
        if (outcome.isPluginError() && outcome.caught.errorKind == PluginErrorListIndex)
            judge(describe(call), PluginErrorListIndex, call.line, outcome);
    }
}

namespace {

const Rule Rows[] = {
    {"errors.exception", MUST, "PluginError.h: a non-continuable Windows structured exception with code FEROLINDE_ERROR_CODE and seven arguments",
     "every failure is the non-continuable 0x0EEDFADE: argument 0 in the module's code, 1 an error object, "
     "2 to 6 zero",
     checkErrorException,
     SameAtEveryLevel,
     {"Makes every failing call and reads the raised exception's record.",
      "FAILED naming the call and the code, flags or argument that differ.",
      "A C++ throw or another exception type crossing the boundary: raise the contract's exception "
      "with RaiseException, non-continuable, with its seven arguments."}},
    {"errors.object", MUST, ClassLibraryHost,
     "the runtime can name, read and destroy the error object: class table, name, size, parent chain, "
     "message and header, harmless method slots",
     checkErrorObject,
     SameAtEveryLevel,
     {"Reads the error object of each failing call as the class library's runtime does: class "
      "table, name, size, parent chain, message, header, method slots.",
      "FAILED naming the call and the part of the object that cannot be read or is wrong.",
      "An object laid out by hand that differs from the runtime's: build it as PluginError.h lays "
      "it out."}},
    {"errors.kind", MUST, "PluginError.h: TPluginError.kind",
     "the kind, class and list index match the error: range check, integer overflow, list index",
     checkErrorKind,
     SameAtEveryLevel,
     {"Makes a failure of each kind and reads its kind, class and list index.",
      "FAILED naming the call, the kind found and the kind expected.",
      "One error kind used for all failures: raise the kind the contract names for each check."}},
    {"errors.list-index", MUST, "Ferolinde.h: Fails: index < 0, size; PluginError.h: listIndex, the offending index",
     "every negative line index, before any size, raises the list-index error whose object carries that index "
     "and whose message, where it names a number, names it in signed decimal",
     checkListIndexErrors,
     SameAtEveryLevel,
     {"Calls PrintCompo with line indices -1, -2, -1000, -32768, -65536, INT32_MIN + 1 and INT32_MIN in English "
      "and in a language with a title of its own, and with sizes 0, -1 and INT32_MIN at indices -1, -2 and "
      "INT32_MIN, and reads the error's kind, its listIndex and the number its message names.",
      "FAILED naming the call, and the error raised instead, the index the object carries, or the message that "
      "names another number.",
      "The size checked before the index, the index stored as 0 or cut to 16 bits, or printed as unsigned: check "
      "the index first, store it unchanged in listIndex and format it with %d."}},
    {"errors.messages", SHOULD, ClassLibraryHost, "each message is the class library's own text for its error",
     checkErrorMessages,
     SameAtEveryLevel,
     {"Makes a failure of each kind, and PrintCompo at every negative line index of errors.list-index, and "
      "compares the message with the class library's text (\"Index de liste hors limites (-1)\" ...).",
      "WARNING naming the call, the message found and the one expected.",
      "A message of the component's own: use the class library's text."}},
};

}  // namespace

const RuleFamily ErrorRules = {std::begin(Rows), std::end(Rows)};
