// Standard output and error as UTF-8 bytes, on a console or into a pipe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Hex.h"

std::string utf8(const std::wstring& text);
// UTF-8 bytes as UTF-16.
std::wstring fromUtf8(const std::string& text);
// The system's words for a Windows error code, without the final period.
std::wstring systemMessage(DWORD error);
// The version of Wine this runs under, e.g. "8.0"; empty on Windows.
std::string wineVersion();

class Console {
public:
    Console();
    ~Console();  // gives the console back its code page and mode
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Standard output is a console (not a file or a pipe).
    bool outputIsTerminal() const { return outputIsConsole_; }
    // Lets the console interpret colour escapes; false where it cannot.
    // Output that is not a console passes them on unchanged.
    bool acceptColourEscapes();

    void out(const std::string& text) const;
    void error(const std::string& text) const;

private:
    HANDLE output_;
    HANDLE errorOutput_;
    bool outputIsConsole_ = false;
    bool bufferWidened_ = false;
    COORD originalBufferSize_{};
    DWORD originalMode_ = 0;
    bool modeChanged_ = false;
    UINT originalCodePage_ = 0;
};
