// The host calls that several rule families share: each one announced
// through RuleContext::call, into fenced host memory, its answer read back as a
// host reads it. The rules judge a component by these answers of its own.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "BitmapPixels.h"
#include "RuleContext.h"
#include "HostBuffers.h"
#include "Languages.h"
#include "ProcessCounters.h"

// Room for any title or line: the class library's resource strings stop at
// 1023 code units, and a line holds a title and the identity strings.
constexpr int32_t LargeTextUnits = 4096;
// The rules' name for English.
constexpr uint16_t EnglishLanguage = English;

struct TitleAnswer {
    std::string call;  // as announced, for the rule's messages
    CallOutcome outcome;
    std::wstring text;  // up to the first zero
};

// GetCompo(buffer of LargeTextUnits, size LargeTextUnits, language, 0).
TitleAnswer askTitle(RuleContext& context, uint16_t language);

struct PrintAnswer {
    std::string call;
    CallOutcome outcome;
    std::wstring text;
    uint8_t result = 0;
    std::array<uint8_t, 8> firstValue{}, secondValue{};
    uint8_t endOfLines = 0;  // the byte PrintCompo left there (the host put 0)
};

// PrintCompo(0, buffer of LargeTextUnits, size LargeTextUnits, index, language, 0, ...).
PrintAnswer askPrintLine(RuleContext& context, int32_t index, uint16_t language);

// The number of lines in `language`: the first index, from 0 up, whose
// answer is the end marker alone. -1 (with a failure recorded) when a line
// raises or no end comes within `most` lines.
int32_t printLineCount(RuleContext& context, int32_t most = 1000, uint16_t language = EnglishLanguage);

constexpr int IdentityStringCount = 5;
extern const char* const IdentityStringNames[IdentityStringCount];  // "description" ...

struct IdentityAnswer {
    std::string call;
    CallOutcome outcome;
    std::array<std::string, IdentityStringCount> strings;  // the bytes after each length byte
};

// Identity with every maximum 255, into buffers of 256 bytes.
IdentityAnswer askIdentity(RuleContext& context);

// PElectro(null, 0, language, 0), where the DLL has PElectro: the host
// telling the component its language before the calls that carry it.
void announceLanguage(RuleContext& context, uint16_t language);

// The title in `language` when every call before it carried that language
// too: announceLanguage, then GetCompo twice, the second answer. A component
// whose title lags one call behind, or follows only the stored language,
// still shows each language's own title.
TitleAnswer settledTitle(RuleContext& context, uint16_t language);

// The languages among 1 to 127 whose settled titles differ from English's
// and from each other's, at most `most` of them, each with its title: for
// the rules that need a language whose answer shows which one was used.
std::vector<std::pair<uint16_t, std::wstring>> languagesWithOwnTitles(RuleContext& context, size_t most);
// The first of them, or English where the component has no other title (or
// no GetCompo): a language whose answers show that it was the one used.
uint16_t telltaleLanguage(RuleContext& context);

// "" when the call raised the plug-in's error of this kind (and, for the
// list-index error, this index); else what it did instead.
std::string errorMismatch(const CallOutcome& outcome, uint32_t kind, int32_t listIndex = 0);
// "the range-check error (kind 1, ERangeError)" ...
std::string errorName(uint32_t kind, int32_t listIndex = 0);

// "" when every byte of `actual` equals `expected`, else the first that does
// not: "byte 12 holds 0x41, expected 0xCC". `origin` is the index of the
// byte the call was given, so canary bytes before it count negative.
std::string firstDifference(const uint8_t* actual, const std::vector<uint8_t>& expected, size_t origin = 0);

// What a rule says when a LockProbe's lockIsFree() answered false.
class LockProbe;
std::string lockProbeFailure(const LockProbe& probe);

// The process's GDI objects (ProcessCounters.h), each count held with its
// own wait: where it creates bitmaps until creation fails, a loaded machine
// may take longer than one call's budget. Nothing where nothing counts them;
// NoGdiObjectCount says why.
std::optional<GdiObjectCount> countGdiObjects(RuleContext& context, const std::string& when);
extern const char NoGdiObjectCount[];
// Objects the platform may create for itself between two counts, once the
// calls were made before the first: a leak on each of the dozens of calls
// between counts exceeds it many times.
constexpr long long GdiObjectSlack = 2;

// A UTF-16 text for messages, quoted, cut after 60 code units.
std::string shortQuoted(const std::wstring& text);

// The units before the first zero of a text buffer; all `count` of them
// when it holds no zero.
std::wstring textBeforeZero(const wchar_t* units, size_t count);

// Host memory a call was given, filled with one byte by the host.
struct FilledBuffer {
    const char* name;  // "destination", "first value" ...
    const FencedBuffer& memory;
    uint8_t fill;
};
// "" when every buffer still holds only its fill, else the first change:
// "the first value's byte 3 holds 0x41, expected 0xAB".
std::string firstChangedBuffer(std::initializer_list<FilledBuffer> buffers);
