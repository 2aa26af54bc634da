/*
 * Walks the argument words with one position for the current word and one for the next. next()
 * takes a word and splits an attached value off it; value() and number() then hand out that value
 * or take the following word. next() must have returned true before word() or a value is asked
 * for, and the vector of words must outlive the reader.
 */
#include "CommandLine.h"

#include <windows.h>

bool OptionReader::next()
{
    if (next_ >= words_.size())
        return false;
    at_ = next_++;
    const std::wstring& word = words_[at_];
    const size_t equals = word.find(L'=');
    // Only a word that starts with "--" is split, so an operand such as a=b.dll stays whole.
    // "--name=" gives an empty value, which still counts as given.
    hasAttached_ = word.rfind(L"--", 0) == 0 && equals != std::wstring::npos;
    option_ = hasAttached_ ? word.substr(0, equals) : word;
    attached_ = hasAttached_ ? word.substr(equals + 1) : std::wstring();
    return true;
}

bool OptionReader::value(std::wstring& value)
{
    if (hasAttached_) {
        value = attached_;
        return true;
    }
    if (next_ >= words_.size())
        return false;
    value = words_[next_++];
    return true;
}

bool OptionReader::number(unsigned long long lowest, unsigned long long highest, unsigned long long& number)
{
    std::wstring text;
    return value(text) && parseDecimal(text, highest, number) && number >= lowest;
}

void OptionReader::fail(const std::wstring& what)
{
    if (wrong_.empty())
        wrong_ = what;
}

std::wstring fullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    // The call returns 0 on failure and the size it needs when the buffer is too small; both fall
    // back to the path as typed.
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : path;
}

bool parseDecimal(const std::wstring& text, unsigned long long maximum, unsigned long long& number)
{
    if (text.empty())
        return false;
    number = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - L'0');
        // With maximum 25, "26" is refused: (25 - 6) / 10 is 1 and the number so far is 2. For
        // "25" the limit is 2, so it passes. The first test keeps maximum - digit from wrapping
        // below zero.
        if (digit > maximum || number > (maximum - digit) / 10)
            return false;  // above the maximum, and never past 64 bits
        number = number * 10 + digit;
    }
    return true;
}
