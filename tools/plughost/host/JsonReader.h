// A JSON document read into a tree, for the reports plughost reads back
// (--expect). Strings stay UTF-8; a number keeps its text, so an integer
// of 64 bits and a Double written with 17 digits come back exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class JsonValue {
public:
    enum class Kind { Null, Boolean, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }

    // Each gives its default when the value is of another kind.
    bool boolean(bool otherwise = false) const { return kind_ == Kind::Boolean ? flag_ : otherwise; }
    bool isInteger() const;  // a number without fraction or exponent, within 64 bits
    int64_t integer(int64_t otherwise = 0) const;
    // A number of digits alone that fits 64 bits unsigned (a seed), else `otherwise`.
    uint64_t unsignedInteger(uint64_t otherwise = 0) const;
    double real(double otherwise = 0) const;
    const std::string& text() const { return kind_ == Kind::String ? text_ : empty_; }
    std::wstring wideText() const;  // text() as UTF-16

    // Array elements; object members in the document's order.
    const std::vector<JsonValue>& elements() const { return kind_ == Kind::Array ? elements_ : noElements_; }
    const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }
    // The member named `key`, or null when there is none (or this is no object).
    const JsonValue* find(const std::string& key) const;
    // The member, or a null value when there is none: for chains such as
    // report["symbol"]["bitmap"]["width"].
    const JsonValue& operator[](const std::string& key) const;

private:
    friend class JsonParser;
    Kind kind_ = Kind::Null;
    bool flag_ = false;
    std::string text_;  // a string, or a number as written
    std::vector<JsonValue> elements_;
    std::vector<std::pair<std::string, JsonValue>> members_;
    static const std::string empty_;
    static const std::vector<JsonValue> noElements_;
};

// Parses one document. On failure returns false and says where and why in
// `problem`, e.g. "line 3, column 7: a comma or ] expected".
bool parseJson(const std::string& text, JsonValue& document, std::string& problem);
