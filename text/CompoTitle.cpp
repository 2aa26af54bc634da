#include "text/CompoTitle.h"

#include <windows.h>

#include "Failure.h"
#include "Ferolinde.h"
#include "ModuleState.h"

namespace {

constexpr int LanguageCount = sizeof SupportedLanguages / sizeof SupportedLanguages[0];

constexpr uint16_t largestSupportedLanguage()
{
    uint16_t largest = 0;
    for (uint16_t language : SupportedLanguages)
        largest = language > largest ? language : largest;
    return largest;
}

// For each language id up to the largest supported one, its position in
// SupportedLanguages or -1: one load instead of a search, under the lock, on
// every title request.
struct LanguageSlotTable {
    int8_t slots[largestSupportedLanguage() + 1];
};

constexpr LanguageSlotTable makeLanguageSlotTable()
{
    LanguageSlotTable table{};
    for (int8_t& slot : table.slots)
        slot = -1;
    for (int slot = 0; slot < LanguageCount; ++slot)
        table.slots[SupportedLanguages[slot]] = static_cast<int8_t>(slot);
    return table;
}

constexpr LanguageSlotTable LanguageSlots = makeLanguageSlotTable();

// An unsupported language is replaced by the default, whose slot then indexes
// the title cache: it must have a title of its own.
static_assert(DefaultLanguage < sizeof LanguageSlots.slots && LanguageSlots.slots[DefaultLanguage] >= 0,
              "DefaultLanguage is one of the SupportedLanguages");

// Position of `language` in SupportedLanguages, or -1.
int supportedLanguageSlot(uint16_t language)
{
    return language < sizeof LanguageSlots.slots ? LanguageSlots.slots[language] : -1;
}

// A string of the module's string table, read in place: LoadStringW with a
// buffer size of 0 hands out a pointer into the resource and its length. An
// id without a string gives the empty text.
TextView loadResourceString(int32_t id)
{
    const wchar_t* text = nullptr;
    int length = LoadStringW(ModuleInstance, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    if (text == nullptr || length <= 0)
        return TextView{L"", 0};
    if (length > MaxResourceStringLength)
        length = MaxResourceStringLength;
    return TextView{text, length};
}

// Titles already found, per supported language. Searching the resource
// section is many times the cost of the copy itself, and the texts never
// change while the module is loaded. Guarded by ModuleLock, like the lookup.
struct CachedTitle {
    bool found;
    TextView view;
};
CachedTitle titleCache[LanguageCount];

}  // namespace

Failure CompoName(uint16_t index, TextView& title)
{
    int slot = supportedLanguageSlot(CurrentLanguage);
    if (slot < 0) {
        CurrentLanguage = DefaultLanguage;
        slot = supportedLanguageSlot(DefaultLanguage);
    }

    int32_t languageBase, id;
    if (const Failure failure = FEROLINDE_CHECKED_MULTIPLY(CurrentLanguage, TitleIdsPerLanguage, languageBase))
        return failure;
    if (const Failure failure = FEROLINDE_CHECKED_ADD(languageBase, index, id))
        return failure;
    if (index != 0) {
        title = loadResourceString(id);
        return NoFailure;
    }

    CachedTitle& cached = titleCache[slot];
    if (!cached.found) {
        cached.view = loadResourceString(id);
        cached.found = true;
    }
    title = cached.view;
    return NoFailure;
}

Failure copyTitle(wchar_t* destination, int32_t size, uint16_t language, int32_t* written)
{
    ModuleLockGuard lock;
    storeLanguage(language);
    TextView title;
    if (const Failure failure = CompoName(0, title))
        return failure;
    return copyToTextBuffer(destination, size, &title, 1, written);
}

void GetCompo(wchar_t* destination, int32_t size, uint16_t language, uint16_t)
{
    raiseIfFailed(copyTitle(destination, size, language));
}
