/*
 * Converts text between UTF-16 and UTF-8, words Windows errors, and writes bytes to the two
 * standard handles. The constructor records the console's code page, mode and buffer size before
 * anything changes them, and the destructor puts back what was changed, so the object has to live
 * as long as the output does. Text goes through WriteFile as the bytes it holds, so a file or pipe
 * receives the same bytes as a console.
 */
#include "Console.h"

#include <algorithm>

std::string utf8(const std::wstring& text)
{
    // The conversion call fails on a length of zero, so empty text returns before it.
    if (text.empty())
        return {};
    // This first call only measures. The explicit length keeps a terminating zero out of the
    // count, so three ASCII letters give 3, not 4.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr, nullptr);
    return bytes;
}

std::wstring fromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A failed measurement gives 0 or less, which ends as an empty string.
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

std::wstring systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : L"";
    // The system allocated this buffer; it is freed only after the copy. After a failure it is
    // still null, which LocalFree accepts.
    LocalFree(text);
    // "Access is denied.\r\n" loses its last three characters here.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? L"Windows error " + std::to_wstring(error) : message;
}

std::string wineVersion()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using WineGetVersion = const char* (*)();
    // Only Wine's ntdll exports this name, so a null address means Windows itself.
    auto get =
        ntdll == nullptr
            ? nullptr
            : reinterpret_cast<WineGetVersion>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_get_version")));
    return get != nullptr ? get() : "";
}

Console::Console() : output_(GetStdHandle(STD_OUTPUT_HANDLE)), errorOutput_(GetStdHandle(STD_ERROR_HANDLE))
{
    // GetConsoleMode fails on a file or a pipe, which makes it the test for a console.
    outputIsConsole_ = GetConsoleMode(output_, &originalMode_) != 0;
    // A console turns the bytes written to it into characters by its output
    // code page; UTF-8 bytes need the UTF-8 code page.
    originalCodePage_ = GetConsoleOutputCP();
    if (originalCodePage_ != 0 && originalCodePage_ != CP_UTF8)
        SetConsoleOutputCP(CP_UTF8);

    // Wine's console passes escape sequences through to the terminal but
    // counts their bytes as columns, and breaks every line at the buffer
    // width, escapes included. A wide buffer leaves wrapping to the terminal.
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (outputIsConsole_ && !wineVersion().empty() && GetConsoleScreenBufferInfo(output_, &buffer)) {
        originalBufferSize_ = buffer.dwSize;
        COORD wide = buffer.dwSize;
        wide.X = 4096;
        // Set only when the width really grew, so the destructor never resets an untouched buffer.
        bufferWidened_ = wide.X > buffer.dwSize.X && SetConsoleScreenBufferSize(output_, wide) != 0;
    }
}

Console::~Console()
{
    if (bufferWidened_)
        SetConsoleScreenBufferSize(output_, originalBufferSize_);
    if (modeChanged_)
        SetConsoleMode(output_, originalMode_);
    if (originalCodePage_ != 0 && originalCodePage_ != CP_UTF8)
        SetConsoleOutputCP(originalCodePage_);
}

bool Console::acceptColourEscapes()
{
    if (!outputIsConsole_)
        return true;
    if (originalMode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    // If the console refuses, this stays false and the destructor leaves the mode alone.
    modeChanged_ = SetConsoleMode(output_, originalMode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    return modeChanged_;
}

namespace {
void writeAll(HANDLE handle, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        // 150000 bytes go out as 65536, 65536 and 18928.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 16));
        if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0)
            return;  // a closed pipe: nobody reads any more
        done += written;
    }
}
}  // namespace

void Console::out(const std::string& text) const
{
    writeAll(output_, text);
}

void Console::error(const std::string& text) const
{
    writeAll(errorOutput_, text);
}
