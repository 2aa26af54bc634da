// Errors: the plug-in's errors by name, the calls that must raise one, and how a rule judges what was raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RuleContext.h"

// "the range-check error (kind 1, ERangeError)" ...
std::string errorName(uint32_t kind, int32_t listIndex = 0);
// "the component's error of this kind" as the class library names it:
// "ERangeError" ...; null for a kind the contract does not give.
const char* errorClassName(uint32_t kind);

// "" when the call raised the plug-in's error of this kind (and, for the
// list-index error, this index); else what it did instead.
std::string errorMismatch(const CallOutcome& outcome, uint32_t kind, int32_t listIndex = 0);

// A call that must fail: FAILED unless it raised the plug-in's error, and
// FAILED for whatever it changed of its host memory (`change`, "" when
// nothing), with `expected` as the contract's word.
void judgeFailure(RuleContext& context, const std::string& call, const CallOutcome& outcome, const std::string& change,
                  const std::string& expected);

struct FailingCall {
    std::string call;   // what is called, and with what
    uint32_t kind;      // the error it must raise: PluginErrorRangeCheck ...
    int32_t listIndex;  // the list index that error carries (0 unless kind is PluginErrorListIndex)
    // Sets up host memory of its own and makes the call through check.call.
    CallOutcome (*make)(RuleContext& context, const std::string& call);
};

// One call for every failure the contract gives: a text size below 1
// (GetCompo, PrintCompo), a negative line index, a component index at the
// count or into an empty array (MakeCompo, InitParCompo), the counter at
// 65535 and a parameter index at the count or into an empty array.
const std::vector<FailingCall>& failingCalls();
// The exports those calls need.
#define FAILING_CALL_EXPORTS "GetCompo", "PrintCompo", "MakeCompo", "InitParCompo"
