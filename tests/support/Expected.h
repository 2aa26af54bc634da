// What the host must receive, written out here and kept apart from the
// plug-in's own constants: the titles, the identity strings and the two print
// lines, the errors with their messages, and the images of the host's
// records. The images are built from raw byte offsets rather than from the
// structs in HostRecords.h, so that a test of the values also checks the
// layout the plug-in writes through.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SehCatch.h"

// --- texts -------------------------------------------------------------------

struct ExpectedTitle {
    uint16_t language;
    size_t length;  // in code units, without the zero
    const wchar_t* text;
};
// The thirteen supported languages, by identifier, code unit by code unit.
extern const ExpectedTitle Titles[13];

// The title the host receives for `language`: English for an unsupported one.
const wchar_t* expectedTitle(uint16_t language);
// PrintCompo's line 0.
std::wstring expectedHeaderLine(uint16_t language);

struct IdentityText {
    const char* name;
    const char* text;  // null for the web address
};
// The five identity strings, in the order of Identity's arguments.
extern const IdentityText IdentityTexts[5];
// The web address is the plug-in's own choice, a bare host name of 17 ASCII
// bytes. This is the one it made: the text tests hold it to the letter, the
// stress tests learn it from the plug-in and check only its shape.
extern const char ChosenWebSite[];
// Identity string `index`, given the web address.
std::string identityText(size_t index, const std::string& webSite);
// PrintCompo's line 1, given the web address.
std::wstring expectedIdentityLine(const std::string& webSite);

// --- errors ------------------------------------------------------------------

// The plug-in's errors, by the kind the host reads in the error object;
// None: no error, the call returns.
enum class ErrorKind : uint32_t { None = 0, RangeCheck = 1, IntegerOverflow = 2, ListIndex = 3 };

// The message of an error of `kind`; a list-index message names its index.
std::wstring errorMessage(ErrorKind kind, int32_t listIndex = 0);

// The class name the host reads through the class pointer for `kind`.
const char* errorClassName(ErrorKind kind);

// Empty when the call ended as `expected`: returning for ErrorKind::None,
// else the plug-in's whole exception: its code, non-continuable, seven
// arguments (the first inside the code of `module`, then the error object,
// then five zeros), and the error object read through the second: its class
// name through the class pointer, its kind, its list index (`listIndex` for
// ErrorKind::ListIndex, else 0) and its message. Every test that expects an
// error checks it here.
std::string outcomeMismatch(const CaughtException& caught, ErrorKind expected, int32_t listIndex, HMODULE module);

// --- record images -----------------------------------------------------------

using Bytes = std::vector<uint8_t>;

constexpr size_t CompoSize = 6680;
constexpr size_t ParCompoSize = 152;
constexpr size_t HostArrayHeaderSize = 16;

// Offset of element `index` in the bytes of a host array (header included).
inline size_t elementOffset(size_t index, size_t elementSize)
{
    return HostArrayHeaderSize + index * elementSize;
}

void putLittleEndian(uint8_t* at, uint64_t value, size_t bytes);

// What the plug-in writes into the image of one record, starting at its
// first byte.
// The symbol geometry (PointCompo, DonneCompo): size 16 x 16, two points
// (8, 0) and (8, 15), each point's byte 11 cleared. The bytes 56-62 and
// 68-74 inside the point entries stay the host's.
void putSymbolGeometry(uint8_t* component);
// Geometry plus the name field, "Ins" and seven zero code units at offset 6
// (MakeCompo, InitParCompo).
void putInitialisedComponent(uint8_t* component);
// The 16-bit 1 at offset 48 (InitFlag).
void putFlagWord(uint8_t* record);
// The parameter record as InitParCompo initialises it.
void putInitialisedParameter(uint8_t* parameter, uint32_t componentIndex, uint16_t counter);

// Empty when the images match; otherwise the first differing offsets.
std::string byteDifferences(const Bytes& actual, const Bytes& expected);
