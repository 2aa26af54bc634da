// The five identity strings of the module.
#pragma once

#include <stdint.h>

// A length-prefixed ASCII string constant.
struct IdentityString {
    const char* text;
    uint8_t length;
};

extern const IdentityString IdentDescription;
extern const IdentityString IdentAuthor;
extern const IdentityString IdentVersion;
extern const IdentityString IdentWebSite;
extern const IdentityString IdentFileName;

// Longest ShortStringBuffer text.
constexpr int ShortStringCapacity = 255;

// The body of Identity: copies one string into a host ShortStringBuffer,
// cut at the low 8 bits of `maximum`.
void copyShortString(uint8_t* buffer, int32_t maximum, const IdentityString& value);
