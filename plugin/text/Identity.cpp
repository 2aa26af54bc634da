#include "text/Identity.h"

#include <cstring>

#include "Ferolinde.h"

// clang-format off
#define IDENTITY_STRING(literal) IdentityString{literal, sizeof(literal) - 1}
// clang-format on

const IdentityString IdentDescription = IDENTITY_STRING("Diviseur V Osci./10");
const IdentityString IdentAuthor = IDENTITY_STRING("Kvo");
const IdentityString IdentVersion = IDENTITY_STRING("V16.0");
// A reserved example domain: the plug-in only passes it on.
const IdentityString IdentWebSite = IDENTITY_STRING("ferolinde.example");
const IdentityString IdentFileName = IDENTITY_STRING("Ferolinde");

void copyShortString(uint8_t* buffer, int32_t maximum, const IdentityString& value)
{
    // Only the low byte of the maximum counts: a 256 allows nothing.
    const uint8_t limit = static_cast<uint8_t>(maximum & 0xFF);
    if (value.length <= limit) {
        // The usual case, the whole string: once inlined, a copy of a known
        // length instead of a call into the C library.
        buffer[0] = value.length;
        std::memcpy(buffer + 1, value.text, value.length);
        return;
    }
    buffer[0] = limit;
    std::memcpy(buffer + 1, value.text, limit);
}

void Identity(uint8_t* description, int32_t descriptionMax, uint8_t* author, int32_t authorMax, uint8_t* version,
              int32_t versionMax, uint8_t* webSite, int32_t webSiteMax, uint8_t* fileName, int32_t fileNameMax)
{
    copyShortString(description, descriptionMax, IdentDescription);
    copyShortString(author, authorMax, IdentAuthor);
    copyShortString(version, versionMax, IdentVersion);
    copyShortString(webSite, webSiteMax, IdentWebSite);
    copyShortString(fileName, fileNameMax, IdentFileName);
}
