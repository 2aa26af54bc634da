// Answers: the component's title, print lines and identity, asked as a host asks them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CallTexts.h"
#include "Languages.h"
#include "RuleContext.h"

// Each call is announced through RuleContext::call, into fenced host memory,
// its answer read back as a host reads it. The rules judge a component by
// these answers of its own.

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

// A UTF-16 text for messages, quoted, cut after 60 code units.
std::string shortQuoted(const std::wstring& text);

// The units before the first zero of a text buffer; all `count` of them
// when it holds no zero.
std::wstring textBeforeZero(const wchar_t* units, size_t count);
