// The rule reference that `plughost check` prints instead of running:
// --list, --explain RULE, --explain-all and --clauses (--list and --clauses
// with --json as a JSON document, --explain-all with --markdown as Markdown).
#pragma once

#include "CheckOptions.h"
#include "Console.h"

// Whether the arguments ask for the reference rather than a run.
bool asksForRuleReference(const CheckArguments& arguments);

// Prints what the arguments ask for; returns the exit status.
int printRuleReference(const CheckArguments& arguments, const Console& console);
