#include "VersionBlock.h"

#include <windows.h>

#include <cwchar>
#include <vector>

namespace {

std::wstring dotted(DWORD high, DWORD low)
{
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." + std::to_wstring(HIWORD(low)) +
           L"." + std::to_wstring(LOWORD(low));
}

}  // namespace

VersionBlock readVersionBlock(const std::wstring& path)
{
    VersionBlock version;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return version;
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return version;
    version.present = true;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof *fixed) {
        version.fixedFileVersion = dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        version.fixedProductVersion = dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }

    // The strings of the block's first translation.
    wchar_t table[16] = L"040904E4";
    WORD* translation = nullptr;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= 4)
        std::swprintf(table, 16, L"%04X%04X", translation[0], translation[1]);
    auto queryString = [&](const wchar_t* name) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + name;
        wchar_t* value = nullptr;
        UINT units = 0;
        if (VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &units) && value != nullptr)
            return std::wstring(value);
        return std::wstring();
    };
    version.fileVersion = queryString(L"FileVersion");
    version.productVersion = queryString(L"ProductVersion");
    return version;
}
