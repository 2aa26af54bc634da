// Call texts: one text per export's call, as rules, failures, notes and repeat lines announce it.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

#include "Languages.h"

// Every call a rule makes is announced and reported in the export's own
// argument order, each argument named where its number alone would not say
// what it is: "MakeCompo(0, index 1, array of 2, 0, 0, 0, language 9)". Each
// function takes the arguments as they are to read, with the sound call's
// as defaults, so a rule names only what it changes:
//   makeCompoCall({.index = 1, .components = "array of 2"})

// Room for any title or line: the class library's resource strings stop at
// 1023 code units, and a line holds a title and the identity strings.
constexpr int32_t LargeTextUnits = 4096;

// An argument as a call text shows it: a number, or words of its own
// ("INT32_MIN", "unused4", "record filled with pattern A").
struct Shown {
    std::string text;
    template <std::integral Number> Shown(Number value) : text(std::to_string(value)) {}
    Shown(const char* words) : text(words) {}
    Shown(std::string words) : text(std::move(words)) {}
};

struct PElectroArgs {
    Shown hostWindow = "null", unused2 = 0, language = English, unused4 = 0;
};
std::string pElectroCall(const PElectroArgs& args = {});  // PElectro(null, 0, language 9, 0)

std::string getTypOpCall();   // GetTypOp()
std::string memDonDllCall();  // MemDonDll()

struct FourUnusedArgs {
    Shown unused1 = 0, unused2 = 0, unused3 = 0, unused4 = 0;
};
std::string rInCompoCall(const FourUnusedArgs& args = {});  // RInCompo(0, 0, 0, 0)
std::string calCompoCall(const FourUnusedArgs& args = {});  // CalCompo(0, 0, 0, 0)

struct ChangeCompoArgs {
    Shown unused1 = 0, unused2 = 0, unused3 = 0, unused4 = 0, unused5 = 0, unused6 = 0, language = English;
};
std::string changeCompoCall(const ChangeCompoArgs& args = {});  // ChangeCompo(0, 0, 0, 0, 0, 0, language 9)

struct CtlValCompoArgs {
    Shown unused1 = 0, unused2 = 0, unused3 = 0, language = English;
};
std::string ctlValCompoCall(const CtlValCompoArgs& args = {});  // CtlValCompo(0, 0, 0, language 9)

// `buffer` is the destination's code units, `size` the size argument.
struct GetCompoArgs {
    Shown buffer = LargeTextUnits, size = LargeTextUnits, language = English, unused4 = 0;
};
std::string getCompoCall(const GetCompoArgs& args = {});  // GetCompo(buffer of 4096, size 4096, language 9, 0)

struct IdentityArgs {
    Shown buffers = "five buffers of 256 bytes", maxima = "each maximum 255";
};
std::string identityCall(const IdentityArgs& args = {});  // Identity(five buffers of 256 bytes, each maximum 255)
// Identity with each string's buffer and maximum told apart: "description
// buffer of 5 bytes, maximum 0x4", ... in the export's order.
std::string identityCallOfEach(const std::array<std::string, 5>& bufferAndMaximum);

// `outputs` stands for the first value, the second value and the end marker.
struct PrintCompoArgs {
    Shown unused1 = 0, buffer = LargeTextUnits, size = LargeTextUnits, line = 0, language = English, unused6 = 0,
          outputs = "...";
};
// PrintCompo(0, buffer of 4096, size 4096, line 0, language 9, 0, ...)
std::string printCompoCall(const PrintCompoArgs& args = {});

// The TCompo record a call is given: "record", "record filled with pattern A".
std::string pointCompoCall(const Shown& record = "record");  // PointCompo(record)
std::string initFlagCall(const Shown& record = "record");    // InitFlag(record)

struct MakeCompoArgs {
    Shown unused1 = 0, index = 0, components = "array of 1", unused4 = 0, unused5 = 0, unused6 = 0, language = English;
};
std::string makeCompoCall(const MakeCompoArgs& args = {});  // MakeCompo(0, index 0, array of 1, 0, 0, 0, language 9)

// `arrays` stands for the component and the parameter array: "arrays of 1".
struct InitParCompoArgs {
    Shown unused1 = 0, index = 0, parameterIndex = 0, arrays = "arrays of 1", unused6 = 0, counter = 0, unused8 = 0,
          unused9 = 0, values = "null";
};
// InitParCompo(0, index 0, parameter index 0, arrays of 1, 0, counter 0, 0, 0, null)
std::string initParCompoCall(const InitParCompoArgs& args = {});

struct ImagCompoArgs {
    Shown unused1 = 0, bitmap = "&bitmap", unused3 = 0;
};
std::string imagCompoCall(const ImagCompoArgs& args = {});  // ImagCompo(0, &bitmap, 0)

struct DonneCompoArgs {
    Shown bitmap = "&bitmap", record = "record", writeGeometry = 1;
};
std::string donneCompoCall(const DonneCompoArgs& args = {});  // DonneCompo(&bitmap, record, 1)

std::string supImageCall(const Shown& bitmap = "&bitmap");  // SupImage(&bitmap)
