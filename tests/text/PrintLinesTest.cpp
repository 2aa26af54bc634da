// PrintCompo as a host calls it: every line, the end marker, the failures,
// and which host bytes each call may and may not touch. The same calls with
// junk above the narrow arguments are plughost check's (arguments.upper-bits):
// it holds them to the clean answers, which these tests fix.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "Expected.h"
#include "PluginTest.h"

namespace {

const std::wstring EnglishHeader = expectedHeaderLine(9);  // 52 code units
const std::wstring FrenchHeader = expectedHeaderLine(12);
const std::wstring IdentityLine = expectedIdentityLine(ChosenWebSite);  // 57 code units

// Unused arguments carry junk: the plug-in must not read them.
constexpr int64_t Junk = static_cast<int64_t>(0x5A5A5A5A5A5A5A5Aull);

constexpr uint8_t DestinationFill = 0xCC;
constexpr uint8_t NumberFill = 0xAB;
constexpr uint8_t MarkerFill = 0xFF;

// The host's memory for one PrintCompo call, each output fenced on its own,
// so a write wider than the output faults.
struct PrintOutputs {
    explicit PrintOutputs(size_t destinationUnits)
        : destination(destinationUnits * sizeof(wchar_t), DestinationFill),
          first(sizeof(int64_t), NumberFill),
          second(sizeof(double), NumberFill),
          end(sizeof(TBoolean), MarkerFill)
    {
    }
    FencedBuffer destination, first, second, end;
};

enum class Outcome { Line, EndMarker, Error };

struct Expected {
    Outcome outcome;
    std::wstring text;  // Line: the destination's text
    ErrorKind kind;     // Error: which one
    int32_t listIndex;  // for ErrorKind::ListIndex
};

Expected line(const std::wstring& text)
{
    return {Outcome::Line, text, ErrorKind::None, 0};
}
Expected endMarker()
{
    return {Outcome::EndMarker, {}, ErrorKind::None, 0};
}
Expected error(ErrorKind kind, int32_t listIndex = 0)
{
    return {Outcome::Error, {}, kind, listIndex};
}

void expectUntouched(const FencedBuffer& buffer, uint8_t fill, const char* what, const std::string& row)
{
    EXPECT_EQ(firstChangedByte(buffer, fill), -1) << row << ": " << what << " was written";
}

// Calls PrintCompo through `call` with fresh host memory and checks every
// output against `expected`, and that the lock is free afterwards.
void checkPrintCall(const Plugin& plugin, const std::string& row, int32_t size, const Expected& expected,
                    const std::function<TBoolean(PrintOutputs&)>& call)
{
    // A delivering call gets exactly `size` code units, fenced right after.
    PrintOutputs outputs(expected.outcome == Outcome::Line ? static_cast<size_t>(size) : 64);
    TBoolean result = 0xEE;
    const CaughtException caught = catchingSeh([&] { result = call(outputs); });

    if (expected.outcome == Outcome::Error) {
        EXPECT_EQ(outcomeMismatch(caught, expected.kind, expected.listIndex, plugin.module), "") << row;
        expectUntouched(outputs.destination, DestinationFill, "the destination", row);
        expectUntouched(outputs.first, NumberFill, "the first number", row);
        expectUntouched(outputs.second, NumberFill, "the second number", row);
        expectUntouched(outputs.end, MarkerFill, "the end marker", row);
    } else {
        ASSERT_EQ(outcomeMismatch(caught, ErrorKind::None, 0, plugin.module), "") << row;
        EXPECT_EQ(result, 0) << row << ": the result is always false";
    }

    if (expected.outcome == Outcome::EndMarker) {
        expectUntouched(outputs.destination, DestinationFill, "the destination", row);
        expectUntouched(outputs.first, NumberFill, "the first number", row);
        expectUntouched(outputs.second, NumberFill, "the second number", row);
        EXPECT_EQ(outputs.end.data()[0], 1) << row << ": the end marker";
    }

    if (expected.outcome == Outcome::Line) {
        // Bounded by the buffer: a missing zero must fail the row, not fault.
        const wchar_t* destination = outputs.destination.as<wchar_t>();
        const std::wstring text(destination, wcsnlen(destination, static_cast<size_t>(size)));
        EXPECT_EQ(text, expected.text) << row << ": " << printable(text);
        ASSERT_LT(text.size(), static_cast<size_t>(size)) << row << ": no terminating zero";
        const size_t afterZero = (text.size() + 1) * sizeof(wchar_t);
        EXPECT_EQ(firstChangedByte(outputs.destination, DestinationFill, afterZero), -1)
            << row << ": written past the terminating zero";
        const uint8_t zeros[8] = {};
        EXPECT_EQ(std::memcmp(outputs.first.data(), zeros, 8), 0) << row << ": the first number is not 8 zero bytes";
        const double minusOne = -1.0;
        EXPECT_EQ(std::memcmp(outputs.second.data(), &minusOne, 8), 0) << row << ": the second number is not -1.0";
        EXPECT_EQ(outputs.end.data()[0], 0) << row << ": the end marker";
    }

    EXPECT_TRUE(pluginLockIsFree(plugin)) << row << ": the lock is held";
}

using PrintLinesTest = PluginTest;

TEST_F(PrintLinesTest, EveryLineTheEndMarkerAndEveryFailure)
{
    struct {
        const char* name;
        uint16_t language;
        int32_t size;
        int32_t index;
        Expected expected;
    } const cases[] = {
        {"English header", 9, 200, 0, line(EnglishHeader)},
        {"French header", 12, 200, 0, line(FrenchHeader)},
        {"unsupported language 1036 gives the English header", 1036, 200, 0, line(EnglishHeader)},
        {"header fits exactly", 9, 53, 0, line(EnglishHeader)},
        {"header one code unit short", 9, 52, 0, line(L"Components Ferolinde: Voltage divider for Osci. /10")},
        {"header cut at size 10", 9, 10, 0, line(L"Component")},
        {"size 1 gives only the zero", 9, 1, 0, line(L"")},
        {"identity line", 9, 200, 1, line(IdentityLine)},
        {"identity line does not depend on the language", 12, 200, 1, line(IdentityLine)},
        {"identity line fits exactly", 9, 58, 1, line(IdentityLine)},
        {"identity line cut at size 10", 9, 10, 1, line(L"Ferolinde")},

        {"index 2", 9, 200, 2, endMarker()},
        {"index 3", 12, 200, 3, endMarker()},
        {"index 1000", 9, 200, 1000, endMarker()},
        {"index INT32_MAX", 9, 200, INT32_MAX, endMarker()},
        {"index 2 does not check size 0", 9, 0, 2, endMarker()},
        {"index 2 does not check size INT32_MIN", 9, INT32_MIN, 2, endMarker()},
        {"index INT32_MAX with size INT32_MAX", 9, INT32_MAX, INT32_MAX, endMarker()},

        {"index -1", 9, 200, -1, error(ErrorKind::ListIndex, -1)},
        {"index INT32_MIN", 9, 200, INT32_MIN, error(ErrorKind::ListIndex, INT32_MIN)},
        {"index -1 is checked before size 0", 12, 0, -1, error(ErrorKind::ListIndex, -1)},

        {"header, size 0", 9, 0, 0, error(ErrorKind::RangeCheck)},
        {"header, size -1", 9, -1, 0, error(ErrorKind::RangeCheck)},
        {"header, size INT32_MIN + 1", 9, INT32_MIN + 1, 0, error(ErrorKind::RangeCheck)},
        {"header, size INT32_MIN", 9, INT32_MIN, 0, error(ErrorKind::IntegerOverflow)},
        {"identity line, size 0", 9, 0, 1, error(ErrorKind::RangeCheck)},
        {"identity line, size -5", 12, -5, 1, error(ErrorKind::RangeCheck)},
        {"identity line, size INT32_MIN", 9, INT32_MIN, 1, error(ErrorKind::IntegerOverflow)},
    };
    for (const auto& c : cases) {
        checkPrintCall(plugin, c.name, c.size, c.expected, [&](PrintOutputs& out) {
            return plugin.PrintCompo(Junk, out.destination.as<wchar_t>(), c.size, c.index, c.language, Junk,
                                     out.first.as<int64_t>(), out.second.as<double>(), out.end.as<TBoolean>());
        });
    }
}

}  // namespace
