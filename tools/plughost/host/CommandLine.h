// plughost's arguments read word by word, for the report and the check
// alike: options as "--name value" or "--name=value", and operands.
#pragma once

#include <string>
#include <vector>

// The budget of one call, for the report and the check alike (--timeout).
constexpr unsigned DefaultCallBudgetSeconds = 10;

class OptionReader {
public:
    explicit OptionReader(const std::vector<std::wstring>& words) : words_(words) {}

    // Moves to the next word; false after the last.
    bool next();
    // The word as typed.
    const std::wstring& word() const { return words_[at_]; }
    // The option the word names: "--name=value" names "--name"; any other
    // word names itself.
    const std::wstring& option() const { return option_; }
    // The option's value: what follows its "=", else the next word, which is
    // then taken. False when there is none.
    bool value(std::wstring& value);
    // The option's value as a decimal number from `lowest` to `highest`.
    bool number(unsigned long long lowest, unsigned long long highest, unsigned long long& number);

    // Keeps the first thing wrong with the arguments. The reading goes on,
    // so that an option given later (--json) still holds for the error.
    void fail(const std::wstring& what);
    const std::wstring& wrong() const { return wrong_; }

private:
    const std::vector<std::wstring>& words_;
    size_t at_ = 0, next_ = 0;
    std::wstring option_, attached_;
    bool hasAttached_ = false;
    std::wstring wrong_;
};

// A path as typed, taken from the current folder; as typed where no full
// path can be made of it.
std::wstring fullPath(const std::wstring& path);

// `text` as a decimal number from 0 to `maximum`: digits only.
bool parseDecimal(const std::wstring& text, unsigned long long maximum, unsigned long long& number);
