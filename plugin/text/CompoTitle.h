// The component title in the host's language.
#pragma once

#include <stdint.h>

#include "text/TextBuffer.h"

constexpr uint16_t DefaultLanguage = 9;  // English

// Primary language ids that have a title in the string table.
constexpr uint16_t SupportedLanguages[] = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57};

// String id = language * 1000 + index; the component has title 0 only.
constexpr int32_t TitleIdsPerLanguage = 1000;

// Longest text the resource-string loader gives back.
constexpr int32_t MaxResourceStringLength = 1023;

// The title (index 0) in CurrentLanguage, replacing an unsupported
// CurrentLanguage by DefaultLanguage first. The caller holds ModuleLock. The
// view points into the module's own resources and lives as long as the
// module, so it may be read after the lock is released.
TextView CompoName();

// The title in `language`: the language store and CompoName, under ModuleLock.
TextView lookUpTitle(uint16_t language);
