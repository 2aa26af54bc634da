#include "text/CompoTitle.h"

#include <windows.h>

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
static_assert(DefaultLanguage < sizeof LanguageSlots.slots, "DefaultLanguage is one of the SupportedLanguages");
constexpr int DefaultLanguageSlot = LanguageSlots.slots[DefaultLanguage];
static_assert(DefaultLanguageSlot >= 0, "DefaultLanguage is one of the SupportedLanguages");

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

// The id cannot overflow 32 signed bits, whatever language is stored.
static_assert(int64_t{UINT16_MAX} * TitleIdsPerLanguage + UINT16_MAX <= INT32_MAX, "title ids fit in 32 bits");

TextView CompoName()
{
    const int slot = supportedLanguageSlot(CurrentLanguage);
    if (slot < 0)
        CurrentLanguage = DefaultLanguage;
    CachedTitle& cached = titleCache[slot < 0 ? DefaultLanguageSlot : slot];
    if (!cached.found) {
        cached.view = loadResourceString(CurrentLanguage * TitleIdsPerLanguage);
        cached.found = true;
    }
    return cached.view;
}

TextView lookUpTitle(uint16_t language)
{
    ModuleLockGuard lock;
    storeLanguage(language);
    return CompoName();
}

namespace {

Failure copyTitle(wchar_t* destination, int32_t size, uint16_t language)
{
    // The copy too runs under the lock.
    ModuleLockGuard lock;
    storeLanguage(language);
    const TextView title = CompoName();
    return copyToTextBuffer(destination, size, &title, 1);
}

}  // namespace

void GetCompo(wchar_t* destination, int32_t size, uint16_t language, uint16_t)
{
    raiseIfFailed(copyTitle(destination, size, language));
}
