/*
 * Turns JSON text into a tree of JsonValue and reads typed answers back out of it. parseJson
 * empties the caller's value and hands it to a JsonParser, which goes through the text by
 * recursive descent, moving one shared position, at_, and filling each value in place. A failure
 * leaves its reason in why_ and comes back as false through the callers, until document() turns
 * at_ into a line and a column. The accessors work on the finished tree and answer with a default,
 * rather than failing, where the kind does not fit.
 */
#include "JsonReader.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "Console.h"

// text() and elements() return references, so for a value of another kind they need an object that
// outlives the call.
const std::string JsonValue::empty_;
const std::vector<JsonValue> JsonValue::noElements_;

bool JsonValue::isInteger() const
{
    // The number is judged as written: 1.0 and 1e3 are refused although their values are whole.
    if (kind_ != Kind::Number || text_.find_first_of(".eE") != std::string::npos)
        return false;
    // strtoll leaves errno alone on success, so an old ERANGE has to be cleared first.
    // 9223372036854775808, one above the largest int64_t, sets it and is refused;
    // -9223372036854775808 still passes.
    errno = 0;
    std::strtoll(text_.c_str(), nullptr, 10);
    return errno == 0;
}

int64_t JsonValue::integer(int64_t otherwise) const
{
    return isInteger() ? static_cast<int64_t>(std::strtoll(text_.c_str(), nullptr, 10)) : otherwise;
}

uint64_t JsonValue::unsignedInteger(uint64_t otherwise) const
{
    // Digits alone, because strtoull accepts a minus sign and wraps: "-1" would come back as
    // 18446744073709551615.
    if (kind_ != Kind::Number || text_.empty() || text_.find_first_not_of("0123456789") != std::string::npos)
        return otherwise;
    errno = 0;
    const unsigned long long number = std::strtoull(text_.c_str(), nullptr, 10);
    return errno == 0 ? static_cast<uint64_t>(number) : otherwise;
}

double JsonValue::real(double otherwise) const
{
    return kind_ == Kind::Number ? std::strtod(text_.c_str(), nullptr) : otherwise;
}

std::wstring JsonValue::wideText() const
{
    return fromUtf8(text());
}

const JsonValue* JsonValue::find(const std::string& key) const
{
    // A linear search: where the document repeats a key, the first member wins. For any other kind
    // than an object members_ is empty.
    for (const auto& member : members_)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

const JsonValue& JsonValue::operator[](const std::string& key) const
{
    // One shared null value, so a missing member can be returned by reference; looking up a key in
    // it gives the same value again, which is how a chain survives a missing link.
    static const JsonValue null;
    const JsonValue* member = find(key);
    return member != nullptr ? *member : null;
}

// Reads one document and is then done: at_ and why_ start fresh with the object and are not reset.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : text_(text) {}

    bool document(JsonValue& value, std::string& problem)
    {
        space();
        bool parsed = parse(value, 0);
        space();
        if (parsed && at_ != text_.size())
            parsed = fail("text after the end of the document");
        if (!parsed) {
            size_t line = 1, column = 1;
            for (size_t i = 0; i < at_ && i < text_.size(); ++i, ++column)
                if (text_[i] == '\n')
                    ++line, column = 0;
            problem = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why_;
            return false;
        }
        return true;
    }

private:
    // A document nested deeper than this is no report; the limit keeps a
    // hostile file from exhausting the stack.
    static constexpr int MaximumDepth = 64;

    // Returns false so that callers can write `return fail(...)`. The first reason is kept, as it
    // lies closest to the cause.
    bool fail(const char* why)
    {
        if (why_.empty())
            why_ = why;
        return false;
    }
    void space()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // at_ moves only after the whole word has matched, so a misspelt word is reported at its first
    // letter.
    bool literal(const char* word)
    {
        for (size_t i = 0; word[i] != 0; ++i)
            if (at_ + i >= text_.size() || text_[at_ + i] != word[i])
                return fail("a value expected");
        at_ += std::char_traits<char>::length(word);
        return true;
    }

    // `value` must be freshly made: null leaves the kind as it is, and strings, members and
    // elements are appended to what is there.
    bool parse(JsonValue& value, int depth)
    {
        // The outermost value has depth 0, so a value within 64 brackets is read and one within 65
        // is refused.
        if (depth > MaximumDepth)
            return fail("nested too deeply");
        if (at_ >= text_.size())
            return fail("the document ends early");
        const char c = text_[at_];
        if (c == '{')
            return object(value, depth);
        if (c == '[')
            return array(value, depth);
        if (c == '"') {
            value.kind_ = JsonValue::Kind::String;
            return string(value.text_);
        }
        if (c == 't' || c == 'f') {
            value.kind_ = JsonValue::Kind::Boolean;
            value.flag_ = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n')
            return literal("null");
        // Any other character ends up here too, and number() reports it as "a value expected".
        return number(value);
    }

    // True, and past it, when `c` comes next.
    bool take(char c)
    {
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }

    // The items of an object or an array, from its opening bracket to
    // `closer`, each read by `item`.
    template <typename Item> bool items(char closer, const char* commaOrCloser, Item item)
    {
        ++at_;
        space();
        if (take(closer))
            return true;
        // After a comma an item must follow, so "[1,]" fails in `item` at the closing bracket.
        for (;;) {
            space();
            if (!item())
                return false;
            space();
            if (take(','))
                continue;
            if (take(closer))
                return true;
            return fail(commaOrCloser);
        }
    }

    bool object(JsonValue& value, int depth)
    {
        value.kind_ = JsonValue::Kind::Object;
        return items('}', "a comma or } expected", [&] {
            std::string key;
            if (at_ >= text_.size() || text_[at_] != '"')
                return fail("a member name in double quotes expected");
            if (!string(key))
                return false;
            space();
            if (!take(':'))
                return fail("a colon expected");
            space();
            // The member goes in first and is parsed in place. The reference to it stays valid,
            // since the nested parse grows only vectors of that member's own.
            value.members_.emplace_back(std::move(key), JsonValue());
            return parse(value.members_.back().second, depth + 1);
        });
    }

    bool array(JsonValue& value, int depth)
    {
        value.kind_ = JsonValue::Kind::Array;
        return items(']', "a comma or ] expected", [&] {
            value.elements_.emplace_back();
            return parse(value.elements_.back(), depth + 1);
        });
    }

    // Checks the form only; the text from `start` to at_ is kept and converted by the accessors.
    bool number(JsonValue& value)
    {
        const size_t start = at_;
        auto digits = [this] {
            const size_t first = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > first;
        };
        take('-');
        if (!digits())
            return fail("a value expected");
        if (take('.') && !digits())
            return fail("digits after the decimal point expected");
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return fail("digits of the exponent expected");
        }
        value.kind_ = JsonValue::Kind::Number;
        value.text_ = text_.substr(start, at_ - start);
        return true;
    }

    bool hexUnit(unsigned& unit)
    {
        unit = 0;
        // Past the end of the text `c` is 0, no hex digit, so a cut-off escape fails like a wrong
        // one.
        for (int i = 0; i < 4; ++i, ++at_) {
            const char c = at_ < text_.size() ? text_[at_] : 0;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return fail("four hex digits expected after \\u");
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82
    // AC.
    static void appendUtf8(std::string& out, unsigned codePoint)
    {
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            out += static_cast<char>(0xC0 | (codePoint >> 6));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            out += static_cast<char>(0xE0 | (codePoint >> 12));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (codePoint >> 18));
            out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }

    bool string(std::string& out)
    {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return true;
            // Without the cast, bytes of 0x80 and above would be negative where char is signed,
            // and UTF-8 text would be refused.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character gives 0 here and fails as an unknown escape.
            const char escape = at_ < text_.size() ? text_[at_++] : 0;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned unit = 0;
                if (!hexUnit(unit))
                    return false;
                // A surrogate pair is one code point; a lone surrogate stays as it is.
                if (unit >= 0xD800 && unit < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
                    const size_t mark = at_;
                    at_ += 2;
                    unsigned low = 0;
                    if (hexUnit(low) && low >= 0xDC00 && low < 0xE000)
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    else
                        at_ = mark;
                    // A reason left by the look-ahead does not count yet; a malformed escape fails
                    // again when the loop reaches it.
                    why_.clear();
                }
                appendUtf8(out, unit);
                break;
            }
            default:
                return fail("an unknown escape in a string");
            }
        }
        return fail("a string without its closing quote");
    }

    // Only a reference: the text has to outlive the parser.
    const std::string& text_;
    size_t at_ = 0;
    std::string why_;
};

bool parseJson(const std::string& text, JsonValue& document, std::string& problem)
{
    // Drops what an earlier parse left. After a failure the value may hold the part read so far.
    document = JsonValue();
    return JsonParser(text).document(document, problem);
}
