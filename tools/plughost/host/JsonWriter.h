// A JSON document written as it is built: nested objects and arrays with
// two-space indentation, strings as UTF-8.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Console.h"

// Writes nested objects and arrays with two-space indentation.
class Json {
public:
    // Calls nest as the document does: each begin needs its matching end, and inside an object
    // each value needs a key before it. Nothing here checks that.
    Json& beginObject() { return open('{'); }
    Json& endObject() { return close('}'); }
    Json& beginArray() { return open('['); }
    Json& endArray() { return close(']'); }

    // The comma and the new line go ahead of the key; afterKey_ then keeps the value on the same
    // line.
    Json& key(const char* name)
    {
        separate();
        quote(name);
        text_ += ": ";
        afterKey_ = true;
        return *this;
    }
    Json& value(const std::string& text)
    {
        return scalar([&] { quote(text); });
    }
    // Without this overload a string literal would be written as true: a pointer converts to bool
    // in preference to std::string.
    Json& value(const char* text) { return text == nullptr ? null() : value(std::string(text)); }
    Json& value(const std::wstring& text) { return value(utf8(text)); }
    Json& value(bool flag)
    {
        return scalar([&] { text_ += flag ? "true" : "false"; });
    }
    Json& value(int64_t number)
    {
        return scalar([&] { text_ += std::to_string(number); });
    }
    Json& value(uint64_t number)
    {
        return scalar([&] { text_ += std::to_string(number); });
    }
    // These three spare callers a cast: an int, unsigned or long fits several of the overloads
    // equally well, and the call would be ambiguous.
    Json& value(int number) { return value(static_cast<int64_t>(number)); }
    Json& value(unsigned number) { return value(static_cast<uint64_t>(number)); }
    Json& value(long number) { return value(static_cast<int64_t>(number)); }
    Json& value(double number)
    {
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(number))
            return null();
        return scalar([&] {
            // The shortest form that reads back as the same number: 0.417, not 0.41699999999999998.
            char buffer[32];
            // 17 significant digits give back any double exactly, so the last pass needs no test.
            // The longest result, such as -1.7976931348623157e+308, has 24 characters and fits the
            // buffer.
            for (int digits = 15; digits <= 17; ++digits) {
                std::snprintf(buffer, sizeof buffer, "%.*g", digits, number);
                if (std::strtod(buffer, nullptr) == number)
                    break;
            }
            text_ += buffer;
        });
    }
    Json& null()
    {
        return scalar([&] { text_ += "null"; });
    }

    template <typename Value> Json& field(const char* name, const Value& content)
    {
        key(name);
        return value(content);
    }

    std::string finish() { return text_ + "\n"; }

private:
    Json& open(char bracket)
    {
        separate();
        text_ += bracket;
        first_.push_back(true);
        return *this;
    }
    Json& close(char bracket)
    {
        const bool empty = first_.back();
        first_.pop_back();
        // The level is popped first, so the bracket lines up with the line that opened it. An
        // empty container stays on one line, as {} or [].
        if (!empty)
            newline();
        text_ += bracket;
        return *this;
    }
    template <typename Write> Json& scalar(Write write)
    {
        separate();
        write();
        return *this;
    }
    // A comma and a new line before every element but the first; nothing after a key.
    void separate()
    {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // At the top level there is nothing to separate or indent.
        if (first_.empty())
            return;
        if (!first_.back())
            text_ += ',';
        first_.back() = false;
        newline();
    }
    void newline()
    {
        text_ += '\n';
        text_.append(first_.size() * 2, ' ');
    }
    void quote(const std::string& text)
    {
        text_ += '"';
        // Unsigned, so that the bytes of a UTF-8 sequence (0x80 and up) do not count as negative
        // and end up escaped; they are copied unchanged.
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += static_cast<char>(c);
            } else if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                text_ += escaped;
            } else {
                text_ += static_cast<char>(c);
            }
        }
        text_ += '"';
    }

    std::string text_;
    // One flag for each open object or array, true until its first element is written; the number
    // of flags is the depth of indentation.
    std::vector<bool> first_;
    bool afterKey_ = false;
};
