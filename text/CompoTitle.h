// The component title in the host's language.
#pragma once

#include <stdint.h>

#include "text/TextBuffer.h"

constexpr uint16_t DefaultLanguage = 9;  // English

// Primary language ids that have a title in the string table.
constexpr uint16_t SupportedLanguages[] = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57};

// String id = language * 1000 + index.
constexpr int32_t TitleIdsPerLanguage = 1000;

// Longest text the resource-string loader gives back.
constexpr int32_t MaxResourceStringLength = 1023;

// The text of title `index` in CurrentLanguage, replacing an unsupported
// CurrentLanguage by DefaultLanguage first. The caller holds ModuleLock. The
// view points into the module's own resources and lives as long as the module.
Failure CompoName(uint16_t index, TextView& title);

// The body of GetCompo: language store, lookup and copy, under ModuleLock.
// `written`, when given, receives the number of code units before the zero.
Failure copyTitle(wchar_t* destination, int32_t size, uint16_t language, int32_t* written = nullptr);
