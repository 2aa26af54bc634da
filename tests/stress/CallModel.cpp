/*
 * Works out, from a call's arguments, what host memory must hold afterwards and how the call ends.
 * The functions edit images owned by the caller in place, and those whose call can fail return an
 * Outcome. A failure found midway keeps the writes made before it, so the order of the steps is
 * part of the expectation. Titles and printed lines go through one bounded copy and so share its
 * size rules.
 */
#include "CallModel.h"

#include <climits>
#include <cstring>

namespace model {

namespace {

uint16_t read16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// A TextBuffer receives at most size - 1 code units and a zero. size - 1 is
// computed first, overflow-checked; a negative limit is a range check.
Outcome copyToTextBuffer(uint8_t* destination, int32_t size, const std::wstring& text)
{
    if (size == INT32_MIN)
        return {ErrorKind::IntegerOverflow};
    const int64_t limit = int64_t{size} - 1;
    if (limit < 0)
        return {ErrorKind::RangeCheck};
    // With size 4 the limit is 3: a text of five units is cut to three and the zero lands in the
    // fourth and last unit. Size 1 gives limit 0 and leaves room for the zero alone.
    const size_t copied = text.size() < static_cast<uint64_t>(limit) ? text.size() : static_cast<size_t>(limit);
    for (size_t i = 0; i < copied; ++i)
        putLittleEndian(destination + 2 * i, static_cast<uint16_t>(text[i]), 2);
    putLittleEndian(destination + 2 * copied, 0, 2);
    return {};
}

void writeLineOutputs(const PrintOutputs& outputs)
{
    std::memset(outputs.firstValue, 0, 8);
    putLittleEndian(outputs.secondValue, 0xBFF0000000000000ull, 8);  // -1.0
    outputs.endOfLines[0] = 0;
}

}  // namespace

size_t textUnitsWritten(int32_t size, size_t length)
{
    if (size < 1)
        return 0;
    // The final + 1 is the zero: size 4 and length 5 give 3 + 1 = 4, size 10 and length 5 give 6.
    // The check above keeps the unsigned subtraction from wrapping.
    return (static_cast<uint64_t>(size) - 1 < length ? static_cast<size_t>(size) - 1 : length) + 1;
}

bool printLine(int32_t lineIndex, uint16_t language, const std::string& webSite, std::wstring& line)
{
    // The list holds the header alone; one past it is the identity line.
    if (lineIndex == 0)
        line = expectedHeaderLine(language);
    else if (lineIndex == 1)
        line = expectedIdentityLine(webSite);
    else
        return false;
    return true;
}

size_t identityBytesWritten(int32_t maximum, size_t length)
{
    // Only the low byte of the maximum counts, so 256 allows no characters and -1 allows 255. The
    // length therefore always fits its single byte.
    const size_t allowed = static_cast<uint32_t>(maximum) & 0xFF;
    return 1 + (length < allowed ? length : allowed);
}

Outcome getCompo(uint8_t* destination, int32_t size, uint16_t language)
{
    return copyToTextBuffer(destination, size, expectedTitle(language));
}

Outcome printCompo(uint8_t* destination, int32_t size, int32_t lineIndex, uint16_t language,
                   const PrintOutputs& outputs, const std::string& webSite)
{
    const int32_t lineCount = 1;
    // The index is settled before the size. A negative index fails and an index of 2 or more sets
    // only the end marker, both without looking at the size; 0 and 1 go on to the copy.
    if (lineIndex <= lineCount - 1) {
        if (lineIndex < 0)
            return {ErrorKind::ListIndex, lineIndex};  // the list lookup fails first
    } else if (lineIndex > lineCount) {
        outputs.endOfLines[0] = 1;
        return {};
    }
    std::wstring line;
    printLine(lineIndex, language, webSite, line);
    const Outcome copied = copyToTextBuffer(destination, size, line);
    // A size that fails leaves all three outputs as they were.
    if (copied.error == ErrorKind::None)
        writeLineOutputs(outputs);
    return copied;
}

void identity(uint8_t* const buffers[5], const int32_t maxima[5], const std::string& webSite)
{
    for (int i = 0; i < 5; ++i) {
        const std::string text = identityText(i, webSite);
        const size_t length = identityBytesWritten(maxima[i], text.size()) - 1;
        buffers[i][0] = static_cast<uint8_t>(length);
        std::memcpy(buffers[i] + 1, text.data(), length);
    }
}

void pointCompo(uint8_t* component)
{
    putSymbolGeometry(component);
}

void initFlag(uint8_t* record)
{
    putFlagWord(record);
}

int64_t HostArrayImage::count() const
{
    if (firstElement == nullptr)
        return 0;
    int64_t count;
    std::memcpy(&count, firstElement - 8, sizeof count);
    return count;
}

Outcome makeCompo(uint16_t index, const HostArrayImage& components)
{
    if (components.firstElement == nullptr || index >= components.count())
        return {ErrorKind::RangeCheck};
    putInitialisedComponent(components.element(index));
    return {};
}

Outcome initParCompo(uint16_t index, uint16_t parameterIndex, const HostArrayImage& components,
                     const HostArrayImage& parameters, uint8_t* counter)
{
    if (components.firstElement == nullptr || index >= components.count())
        return {ErrorKind::RangeCheck};
    putInitialisedComponent(components.element(index));
    const uint16_t was = read16(counter);
    const uint16_t now = static_cast<uint16_t>(was + 1);
    putLittleEndian(counter, now, 2);
    // By now the component is initialised and the counter stored, so from 65535 the image already
    // shows 0 when the overflow is reported. A bad parameter index below likewise keeps both
    // writes.
    if (was == 65535)
        return {ErrorKind::IntegerOverflow};
    if (parameters.firstElement == nullptr || parameterIndex >= parameters.count())
        return {ErrorKind::RangeCheck};
    putInitialisedParameter(parameters.element(parameterIndex), index, now);
    return {};
}

void donneCompoGeometry(uint8_t* component, uint8_t writeGeometry)
{
    if (writeGeometry != 0)
        putSymbolGeometry(component);
}

void supImage(uint8_t* handleVariable)
{
    std::memset(handleVariable, 0, 8);
}

}  // namespace model
