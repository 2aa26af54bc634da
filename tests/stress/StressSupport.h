// What the stress tests share: the exports as a caller that fills whole
// 64-bit argument slots sees them, and the texts the host must receive.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "PluginTestSupport.h"
#include "WideExports.h"

// "0x..." for failure messages.
std::string hex(uint64_t value);

// What the host's records hold after the plug-in wrote them, applied to an
// image of the record's bytes (little-endian, offsets of the host's layout).
void applySymbolGeometry(uint8_t* component);  // PointCompo's nine fields
void applyComponentName(uint8_t* component);   // "Ins" and seven zero code units at 6
void applyFlagWord(uint8_t* record);           // 16-bit 1 at 48
void applyParameterRecord(uint8_t* parameter, uint16_t componentIndex, uint16_t counter);
void putLittleEndian(uint8_t* at, uint64_t value, size_t bytes);

// Host memory that ends at a PAGE_NOACCESS page and starts after a run of
// guard bytes, so a write past either end is seen: past the end it faults,
// before the start it changes a guard byte.
class FencedBytes {
public:
    static constexpr size_t GuardBytes = 32;
    FencedBytes(size_t bytes, uint8_t fill);
    uint8_t* data() const { return memory_.data() + GuardBytes; }
    size_t size() const { return memory_.size() - GuardBytes; }
    template <typename T> T* as() const { return reinterpret_cast<T*>(data()); }
    bool guardIntact() const;
    // Index of the first byte that differs from `expected` (size() bytes), or -1.
    long firstDifference(const uint8_t* expected) const;

private:
    FencedBuffer memory_;
    uint8_t fill_;
};

// The texts the host receives.
const wchar_t* expectedTitle(uint16_t language);  // English for an unsupported language
extern const uint16_t SupportedLanguageIds[13];
std::wstring expectedHeaderLine(uint16_t language);
// The identity line, given the plug-in's web address (its value is the
// plug-in's own choice; the tests learn it once with webSiteOf).
std::wstring expectedIdentityLine(const std::string& webSite);
std::string webSiteOf(const Plugin& plugin);

struct IdentityConstant {
    const char* name;
    const char* text;  // null for the web address, which is learned
};
extern const IdentityConstant IdentityConstants[5];  // in the order of Identity's arguments

// How a call is expected to end: returning (None) or raising the plug-in's
// structured exception with an error of that kind.
enum class Failure : uint32_t { None = 0, RangeCheck = 1, IntegerOverflow = 2, ListIndex = 3 };
const char* failureName(Failure failure);

// Empty when `caught` matches: nothing raised for Failure::None, else the
// plug-in's exception (code, flags, seven arguments, an address inside
// `module`) carrying the error object of that kind, message and list index.
std::string outcomeMismatch(const CaughtException& caught, Failure expected, int32_t listIndex, HMODULE module);

extern const wchar_t RangeCheckText[];
extern const wchar_t IntegerOverflowText[];
std::wstring listIndexText(int32_t index);
