// What the host may rely on for each call, stated from the host's side only:
// given the arguments as the plug-in must read them (the low bits of each
// narrow one) and images of the host memory the call receives, the model
// turns the images into what that memory must hold afterwards and says how
// the call ends. It shares nothing with the plug-in's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "StressSupport.h"

namespace model {

struct Outcome {
    ErrorKind error = ErrorKind::None;
    int32_t listIndex = 0;  // for ErrorKind::ListIndex
};

constexpr uint16_t GetTypOpResult = 4;
constexpr int32_t RInCompoResult = 1;
constexpr int32_t MemDonDllResult = 0;
constexpr uint8_t CalCompoResult = 1;     // true
constexpr uint8_t ChangeCompoResult = 0;  // false
constexpr uint8_t PrintCompoResult = 0;   // false
constexpr uint8_t RecordResult = 1;       // MakeCompo and InitParCompo, when they return

// Code units written into a TextBuffer of `size` for a text of `length`
// code units (its zero included), 0 when the size fails.
size_t textUnitsWritten(int32_t size, size_t length);
// The line PrintCompo delivers at `lineIndex`; false when it delivers none.
bool printLine(int32_t lineIndex, uint16_t language, const std::string& webSite, std::wstring& line);
// Bytes Identity writes into one buffer (its length byte included).
size_t identityBytesWritten(int32_t maximum, size_t length);

Outcome getCompo(uint8_t* destination, int32_t size, uint16_t language);

struct PrintOutputs {
    uint8_t* firstValue;   // 8 bytes
    uint8_t* secondValue;  // a Double
    uint8_t* endOfLines;   // a Boolean
};
Outcome printCompo(uint8_t* destination, int32_t size, int32_t lineIndex, uint16_t language,
                   const PrintOutputs& outputs, const std::string& webSite);

void identity(uint8_t* const buffers[5], const int32_t maxima[5], const std::string& webSite);

void pointCompo(uint8_t* component);
void initFlag(uint8_t* record);

// A host array as its variable shows it: null, or element 0 with the header
// (reference count at -12, element count at -8) in front of it.
struct HostArrayImage {
    uint8_t* firstElement;  // null for an empty array
    size_t elementBytes;
    int64_t count() const;
    uint8_t* element(size_t index) const { return firstElement + index * elementBytes; }
};

Outcome makeCompo(uint16_t index, const HostArrayImage& components);
// The Double array the call is given ends as it began, its reference count
// included, whatever the count was: the model leaves its image alone.
Outcome initParCompo(uint16_t index, uint16_t parameterIndex, const HostArrayImage& components,
                     const HostArrayImage& parameters, uint8_t* counter);

void donneCompoGeometry(uint8_t* component, uint8_t writeGeometry);  // the Boolean's low byte
void supImage(uint8_t* handleVariable);

}  // namespace model
