// The version block of a DLL file, its VS_VERSION_INFO resource, read whole
// from the file as data (nothing of it runs): the fixed part, every string
// of every string table and the translations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// VS_FIXEDFILEINFO, field by field.
struct FixedFileInfo {
    uint32_t signature = 0;         // 0xFEEF04BD
    uint32_t structureVersion = 0;  // 0x00010000: 1.0
    uint32_t fileVersionHigh = 0, fileVersionLow = 0;
    uint32_t productVersionHigh = 0, productVersionLow = 0;
    uint32_t flagsMask = 0, flags = 0;
    uint32_t os = 0, type = 0, subtype = 0;
    uint32_t dateHigh = 0, dateLow = 0;
};

struct VersionString {
    std::wstring name, value;
};

// One block of StringFileInfo, keyed by language and code page in hex, e.g. "040904E4".
struct StringTable {
    std::wstring key;
    std::vector<VersionString> strings;
};

// One entry of VarFileInfo\Translation.
struct Translation {
    uint16_t language = 0, codePage = 0;
};

struct VersionBlock {
    bool present = false;
    bool hasFixed = false;
    FixedFileInfo fixed;
    std::vector<StringTable> tables;
    std::vector<Translation> translations;
    std::string problem;  // where the block stops making sense; empty: read whole
};

VersionBlock readVersionBlock(const std::wstring& path);

constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t FixedInfoStructureVersion = 0x00010000;

// "a.b.c.d" of a version's two words.
std::wstring dottedVersion(uint32_t high, uint32_t low);
// "VFT_DLL" and the other VFT_ names; empty for a value that has none.
const char* fileTypeName(uint32_t type);
