#include "Errors.h"

#include <climits>

#include "HostBuffers.h"
#include "Languages.h"

std::string errorName(uint32_t kind, int32_t listIndex)
{
    const char* error = kind == PluginErrorRangeCheck        ? "the range-check error"
                        : kind == PluginErrorIntegerOverflow ? "the integer-overflow error"
                        : kind == PluginErrorListIndex       ? "the list-index error"
                                                             : "the error";
    std::string name = std::string(error) + " (kind " + std::to_string(kind);
    if (const char* className = errorClassName(kind))
        name += std::string(", ") + className;
    if (kind == PluginErrorListIndex)
        name += ", list index " + std::to_string(listIndex);
    return name + ")";
}

std::string errorMismatch(const CallOutcome& outcome, uint32_t kind, int32_t listIndex)
{
    if (outcome.isPluginError() && outcome.caught.errorKind == kind &&
        (kind != PluginErrorListIndex || outcome.caught.errorListIndex == listIndex))
        return "";
    std::string happened = outcome.describe();
    if (outcome.isPluginError() && outcome.caught.errorKind == PluginErrorListIndex)
        happened += " with list index " + std::to_string(outcome.caught.errorListIndex);
    return happened;
}

const char* errorClassName(uint32_t kind)
{
    switch (kind) {
    case PluginErrorRangeCheck: return "ERangeError";
    case PluginErrorIntegerOverflow: return "EIntOverflow";
    case PluginErrorListIndex: return "EStringListError";
    default: return nullptr;
    }
}

void judgeFailure(RuleContext& context, const std::string& call, const CallOutcome& outcome, const std::string& change,
                  const std::string& expected)
{
    if (!outcome.isPluginError())
        context.fail(call, outcome.describe() + (change.empty() ? "" : "; " + change), expected);
    else if (!change.empty())
        context.fail(call, change, expected);
}

namespace {

CallOutcome getCompo(RuleContext& context, const char* call, int32_t size)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer text(8 * sizeof(wchar_t));
    return context.call(call, [&] { e.GetCompo(text.as<wchar_t>(), size, English, 0); });
}

CallOutcome printCompo(RuleContext& context, const char* call, int32_t size, int32_t line)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer text(8 * sizeof(wchar_t)), first(8), second(8), end(1);
    return context.call(call, [&] {
        e.PrintCompo(0, text.as<wchar_t>(), size, line, English, 0, first.as<int64_t>(), second.as<double>(),
                     end.as<TBoolean>());
    });
}

CallOutcome makeCompo(RuleContext& context, const char* call, size_t count, uint16_t index)
{
    const TFerolindeExports& e = context.plugin();
    HostArray<TCompo> components(count);
    return context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, English); });
}

CallOutcome initParCompo(RuleContext& context, const char* call, size_t componentCount, uint16_t index,
                         size_t parameterCount, uint16_t parameterIndex, uint16_t counter)
{
    const TFerolindeExports& e = context.plugin();
    HostArray<TCompo> components(componentCount);
    HostArray<TParCompo> parameters(parameterCount);
    return context.call(call, [&] {
        e.InitParCompo(0, index, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                       nullptr);
    });
}

const std::vector<FailingCall> FailingCalls = {
    {"GetCompo(buffer of 8, size 0, language 9, 0)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return getCompo(c, call, 0); }},
    {"GetCompo(buffer of 8, size -1, language 9, 0)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return getCompo(c, call, -1); }},
    {"GetCompo(buffer of 8, size INT32_MIN, language 9, 0)", PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const char* call) { return getCompo(c, call, INT32_MIN); }},
    {"PrintCompo(0, buffer of 8, size 0, line 0, language 9, ...)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return printCompo(c, call, 0, 0); }},
    {"PrintCompo(0, buffer of 8, size INT32_MIN, line 0, language 9, ...)", PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const char* call) { return printCompo(c, call, INT32_MIN, 0); }},
    {"PrintCompo(0, buffer of 8, size 8, line -1, language 9, ...)", PluginErrorListIndex, -1,
     [](RuleContext& c, const char* call) { return printCompo(c, call, 8, -1); }},
    {"PrintCompo(0, buffer of 8, size 8, line INT32_MIN, language 9, ...)", PluginErrorListIndex, INT32_MIN,
     [](RuleContext& c, const char* call) { return printCompo(c, call, 8, INT32_MIN); }},
    {"MakeCompo(0, index 1, array of 1, 0, 0, 0, language 9)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return makeCompo(c, call, 1, 1); }},
    {"MakeCompo(0, index 0, empty array, 0, 0, 0, language 9)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return makeCompo(c, call, 0, 0); }},
    {"InitParCompo(0, index 0, parameter index 0, arrays of 1, counter 65535, null)", PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 1, 0, 1, 0, 65535); }},
    {"InitParCompo(0, index 1, parameter index 0, arrays of 1, counter 0, null)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 1, 1, 1, 0, 0); }},
    {"InitParCompo(0, index 0, parameter index 0, empty component array, counter 0, null)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 0, 0, 1, 0, 0); }},
    {"InitParCompo(0, index 0, parameter index 1, arrays of 1, counter 0, null)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 1, 0, 1, 1, 0); }},
    {"InitParCompo(0, index 0, parameter index 0, empty parameter array, counter 0, null)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 1, 0, 0, 0, 0); }},
};

}  // namespace

const std::vector<FailingCall>& failingCalls()
{
    return FailingCalls;
}
