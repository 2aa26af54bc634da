// Exercises: every export called with sound arguments, each call repeatable,
// for the rules that look at what calls leave behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "RuleContext.h"

// One call, or a bitmap's hand-out and its return through SupImage as the
// host gives it back, each made through RuleContext::call with host memory of
// its own, so that it can be made again and again.
struct ExportExercise {
    std::string call;
    std::vector<const char*> exports;
    std::function<void(RuleContext&)> make;
};
// One call, announced under `call`, into no host memory of its own.
ExportExercise plainCall(const std::string& call, const char* name, std::function<void(const TFerolindeExports&)> body);
// Every export with sound arguments, then every call of failingCalls():
// for the rules that make each call and look at what it left behind.
std::vector<ExportExercise> everyExportExercise();
