// What each family file hands to the rule table: its rows, in the order of
// the report. The functions that check the rules stay inside their files;
// RuleTable.cpp puts the families in order.
#pragma once

#include <iterator>

#include "RuleContext.h"

struct RuleFamily {
    const Rule* begin;
    const Rule* end;
};

extern const RuleFamily BinaryRules;
extern const RuleFamily LoadRules;  // the lifecycle family, over four files
extern const RuleFamily ThreadRules;
extern const RuleFamily LifecycleRules;
extern const RuleFamily LeakRules;
extern const RuleFamily BufferRules;
extern const RuleFamily ArgumentRules;  // the arguments family, over three files
extern const RuleFamily UnreadArgumentRules;
extern const RuleFamily ResultWidthRules;
extern const RuleFamily TextRules;
extern const RuleFamily RecordRules;  // the records family, over four files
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
