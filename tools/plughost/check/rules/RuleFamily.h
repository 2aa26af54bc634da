// What each rule file hands to the rule table: its rows, in the order of
// the report. A family may span several files of one topic each (the
// lifecycle family's loads, threads and leaks); the functions that check the
// rules stay inside their files, what several files share is in check/kit/;
// RuleTable.cpp puts the files in the report's order.
#pragma once

#include <iterator>

#include "RuleContext.h"

struct RuleFamily {
    const Rule* begin;
    const Rule* end;
};

extern const RuleFamily BinaryRules;
// The lifecycle family.
extern const RuleFamily LoadRules;
extern const RuleFamily ThreadRules;
extern const RuleFamily LifecycleRules;
extern const RuleFamily LeakRules;
extern const RuleFamily BufferRules;
// The arguments family.
extern const RuleFamily ArgumentRules;
extern const RuleFamily UnreadArgumentRules;
extern const RuleFamily ResultWidthRules;
extern const RuleFamily TextRules;
// The records family.
extern const RuleFamily RecordRules;
extern const RuleFamily RecordCountRules;
extern const RuleFamily RecordIndexRules;
extern const RuleFamily RecordQuietRules;
extern const RuleFamily ErrorRules;
extern const RuleFamily LockRules;
extern const RuleFamily LanguageRules;
extern const RuleFamily HostStateRules;
extern const RuleFamily BitmapRules;
extern const RuleFamily RandomRules;
extern const RuleFamily ExpectRules;

// For the rows.
constexpr RuleLevel MUST = RuleLevel::Must;
constexpr RuleLevel SHOULD = RuleLevel::Should;
constexpr char ClassLibraryHost[] = "class-library host";
