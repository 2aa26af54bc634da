// The version block of a DLL file, read as a host's file properties read it.
#pragma once

#include <string>

struct VersionBlock {
    bool present = false;
    std::wstring fileVersion, productVersion;            // the strings of the block's first translation
    std::wstring fixedFileVersion, fixedProductVersion;  // its VS_FIXEDFILEINFO, as a.b.c.d
};

VersionBlock readVersionBlock(const std::wstring& path);
