#include "Errors.h"

#include <climits>

#include "HostBuffers.h"
#include "Languages.h"
#include "CallTexts.h"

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
    case PluginErrorRangeCheck:
        return "ERangeError";
    case PluginErrorIntegerOverflow:
        return "EIntOverflow";
    case PluginErrorListIndex:
        return "EStringListError";
    default:
        return nullptr;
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

CallOutcome getCompo(RuleContext& context, const std::string& call, int32_t size)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer text(8 * sizeof(wchar_t));
    return context.call(call, [&] { e.GetCompo(text.as<wchar_t>(), size, English, 0); });
}

CallOutcome printCompo(RuleContext& context, const std::string& call, int32_t size, int32_t line)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer text(8 * sizeof(wchar_t)), first(8), second(8), end(1);
    return context.call(call, [&] {
        e.PrintCompo(0, text.as<wchar_t>(), size, line, English, 0, first.as<int64_t>(), second.as<double>(),
                     end.as<TBoolean>());
    });
}

CallOutcome makeCompo(RuleContext& context, const std::string& call, size_t count, uint16_t index)
{
    const TFerolindeExports& e = context.plugin();
    HostArray<TCompo> components(count);
    return context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, English); });
}

CallOutcome initParCompo(RuleContext& context, const std::string& call, size_t componentCount, uint16_t index,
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
    {getCompoCall({.buffer = 8, .size = 0}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return getCompo(c, call, 0); }},
    {getCompoCall({.buffer = 8, .size = -1}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return getCompo(c, call, -1); }},
    {getCompoCall({.buffer = 8, .size = "INT32_MIN"}), PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const std::string& call) { return getCompo(c, call, INT32_MIN); }},
    {printCompoCall({.buffer = 8, .size = 0}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return printCompo(c, call, 0, 0); }},
    {printCompoCall({.buffer = 8, .size = "INT32_MIN"}), PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const std::string& call) { return printCompo(c, call, INT32_MIN, 0); }},
    {printCompoCall({.buffer = 8, .size = 8, .line = -1}), PluginErrorListIndex, -1,
     [](RuleContext& c, const std::string& call) { return printCompo(c, call, 8, -1); }},
    {printCompoCall({.buffer = 8, .size = 8, .line = "INT32_MIN"}), PluginErrorListIndex, INT32_MIN,
     [](RuleContext& c, const std::string& call) { return printCompo(c, call, 8, INT32_MIN); }},
    {makeCompoCall({.index = 1}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return makeCompo(c, call, 1, 1); }},
    {makeCompoCall({.components = "empty array"}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return makeCompo(c, call, 0, 0); }},
    {initParCompoCall({.counter = 65535}), PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const std::string& call) { return initParCompo(c, call, 1, 0, 1, 0, 65535); }},
    {initParCompoCall({.index = 1}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return initParCompo(c, call, 1, 1, 1, 0, 0); }},
    {initParCompoCall({.arrays = "empty component array, array of 1"}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return initParCompo(c, call, 0, 0, 1, 0, 0); }},
    {initParCompoCall({.parameterIndex = 1}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return initParCompo(c, call, 1, 0, 1, 1, 0); }},
    {initParCompoCall({.arrays = "array of 1, empty parameter array"}), PluginErrorRangeCheck, 0,
     [](RuleContext& c, const std::string& call) { return initParCompo(c, call, 1, 0, 0, 0, 0); }},
};

}  // namespace

const std::vector<FailingCall>& failingCalls()
{
    return FailingCalls;
}
