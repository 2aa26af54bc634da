/*
 * Loads the plug-in for a test and binds its exports, drops both again, and turns buffers and
 * UTF-16 text into values a failure message can show.
 */
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

bool Plugin::load()
{
    module = LoadLibraryW(ferolindePathBesideProgram().c_str());
    if (module == nullptr) {
        ADD_FAILURE() << "LoadLibraryW failed with error " << GetLastError();
        return false;
    }
    // A missing export is reported by name as a non-fatal failure, and load still returns true.
    if (!bindFerolindeExports(module, *this)) {
        for (const TFerolindeExportEntry& entry : FerolindeExportTable)
            EXPECT_NE(GetProcAddress(module, entry.name), nullptr) << "export " << entry.name << " is missing";
    }
    return true;
}

void Plugin::unload()
{
    if (module != nullptr)
        FreeLibrary(module);
    module = nullptr;
    // Assigning through the base clears the export pointers, which would otherwise point into the
    // unloaded module.
    static_cast<TFerolindeExports&>(*this) = TFerolindeExports{};
}

long firstChangedByte(const FencedBuffer& buffer, uint8_t fill, size_t from)
{
    for (size_t i = from; i < buffer.size(); ++i) {
        if (buffer.data()[i] != fill)
            return static_cast<long>(i);
    }
    return -1;
}

std::wstring wideString(const wchar_t* text)
{
    return std::wstring(text);
}

std::string printable(const std::wstring& text)
{
    std::string out;
    for (wchar_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out;
}
