// The exports as a careless caller reaches them: junk above every 16- and
// 32-bit argument and above the Boolean's low byte, and host memory that ends
// at a PAGE_NOACCESS page after canary bytes, so one byte written too many
// faults and one written too early shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <functional>
#include <memory>
#include <vector>

#include "PluginTest.h"
#include "StressSupport.h"

namespace {

// The exports as a caller that fills whole 64-bit slots reaches them.
class AbiEdgeTest : public PluginTest {
protected:
    // The base class must run first, because the WideExports object is built from the plugin
    // member that the base fixture provides. Each test gets its own instance, and the tests make
    // their calls through it so that an argument can carry bits above its declared width.
    void SetUp() override
    {
        PluginTest::SetUp();
        wide = std::make_unique<WideExports>(plugin);
    }

    std::unique_ptr<WideExports> wide;
};

// The image a buffer of exactly `units` code units must hold: the first
// units - 1 code units of `text` and a zero (nothing for a zero-sized one).
std::vector<uint8_t> textImage(const std::wstring& text, size_t units)
{
    // The vector starts zeroed, so units = 0 returns an empty image. With units = 10 it holds the
    // first 9 code units of the text and a zero, 20 bytes in all.
    std::vector<uint8_t> image(units * sizeof(wchar_t));
    // Without this guard units - 1 would wrap round to the largest size_t at zero. substr would
    // then return the whole text, and the copy below would run past an empty vector.
    if (units > 0) {
        std::wstring shown = text.substr(0, units - 1);
        shown.push_back(L'\0');
        std::memcpy(image.data(), shown.data(), shown.size() * sizeof(wchar_t));
    }
    return image;
}

// What the object in `region` must hold after the call: the first bytes()
// bytes of `image`.
void expectBytes(HostRegion& region, const std::vector<uint8_t>& image)
{
    // This sets only the expected side; nothing is compared until regionDifference runs. The image
    // must hold at least region.bytes() bytes, and any bytes beyond that are ignored.
    std::memcpy(region.expected(), image.data(), region.bytes());
}

// Shows both ways a stray write is detected. Past the end it raises an access violation at once,
// while before the start it succeeds and appears only when regionDifference compares the canaries.
TEST(FencedMemory, AWriteOneBytePastEitherEndIsSeen)
{
    // The fence must really fault and the canaries must show, or every test
    // below would prove nothing.
    HostRegion memory(10, 0xCC);
    const CaughtException inside = catchingSeh([&] { memory.object()[9] = 1; });
    // Index 10 is the first byte past a 10-byte object. The volatile access keeps the compiler
    // from dropping a store whose result is not read.
    const CaughtException past = catchingSeh([&] { static_cast<volatile uint8_t*>(memory.object())[10] = 1; });
    EXPECT_FALSE(inside.raised);
    ASSERT_TRUE(past.raised);
    EXPECT_EQ(past.code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
    // Byte 9 now holds 1 instead of the 0xCC fill, because the write inside the object went
    // through. Accepting that one byte takes it as expected, so the next comparison must come out
    // empty.
    memory.accept(9, 1);
    EXPECT_EQ(regionDifference(memory), "");
    // This byte lies in accessible canary memory, so no exception handler is needed around the
    // store. The comparison must then name its offset relative to the object, -1.
    memory.object()[-1] = 0;
    EXPECT_EQ(regionDifference(memory), "byte -1 is 0x0, expected 0xCC");
}

// Each row runs once per junk pattern, with the low bits of size and language unchanged. The
// outcome and the bytes written must therefore be the same for each pattern. The failing sizes 0,
// -1 and INT32_MIN get a buffer of no bytes, so a write at the buffer address would hit the fence.
TEST_F(AbiEdgeTest, TitleReadsOnlyTheLowBitsOfSizeAndLanguage)
{
    struct Row {
        int32_t size;
        uint16_t language;
        ErrorKind error;
    } const rows[] = {
        {10, 12, ErrorKind::None},  // a 32-bit language read would be unsupported: English
        {30, 57, ErrorKind::None},  // cut inside the Hindi title
        {29, 9, ErrorKind::None},      {1, 9, ErrorKind::None},         {1000, 4, ErrorKind::None},
        {0, 9, ErrorKind::RangeCheck}, {-1, 12, ErrorKind::RangeCheck}, {INT32_MIN, 9, ErrorKind::IntegerOverflow},
    };
    for (const Row& row : rows) {
        // The French title has 28 code units, so a size of 10 limits the write to 10 units: 9 of
        // text and the zero. A size of 1000 is limited by the title instead, to its length plus
        // one. The error test has to come before std::min, because a negative size converted to
        // size_t would become huge.
        const std::wstring title = expectedTitle(row.language);
        // Exactly the code units the call may write; nothing for a failing call.
        const size_t units = row.error != ErrorKind::None ? 0 : std::min<size_t>(row.size, title.size() + 1);
        for (uint64_t junk : UpperBitJunk) {
            // The region is as long as the permitted write, not as long as the size argument
            // claims. With size 1000 the call is told of far more room than exists, so padding the
            // rest of the buffer would fault.
            HostRegion buffer(units * sizeof(wchar_t), 0xCC);
            const CaughtException caught = catchingSeh([&] {
                wide->GetCompo(buffer.as<wchar_t>(), junk32(junk, row.size), junk16(junk, row.language), junk);
            });
            const std::string context = "GetCompo size " + std::to_string(row.size) + " language " +
                                        std::to_string(row.language) + " junk " + hex(junk);
            EXPECT_EQ(outcomeMismatch(caught, row.error, 0, plugin.module), "") << context;
            expectBytes(buffer, textImage(title, units));
            EXPECT_EQ(regionDifference(buffer), "") << context;
        }
    }
    // Three of the rows end in an exception, so this also checks that the error path gave the lock
    // back. A lock still held here would block later calls from other threads.
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

TEST_F(AbiEdgeTest, PrintLineReadsOnlyTheLowBitsOfSizeIndexAndLanguage)
{
    const std::wstring identityLine = expectedIdentityLine(webSiteOf(plugin));
    // Line means text plus all three output values, EndMarker means only the end flag is written,
    // and Nothing means the call raises and leaves each output as it was.
    enum Delivers { Line, EndMarker, Nothing };
    struct Row {
        int32_t size;
        int32_t lineIndex;
        uint16_t language;
        Delivers delivers;
        ErrorKind error;
    } const rows[] = {
        {200, 0, 12, Line, ErrorKind::None},
        {10, 0, 9, Line, ErrorKind::None},
        {200, 1, 17, Line, ErrorKind::None},
        {5, 1, 9, Line, ErrorKind::None},
        {200, 2, 9, EndMarker, ErrorKind::None},
        {0, 2, 9, EndMarker, ErrorKind::None},  // no line delivered: the size is not checked
        {200, INT32_MAX, 9, EndMarker, ErrorKind::None},
        {200, -1, 9, Nothing, ErrorKind::ListIndex},
        {200, INT32_MIN, 9, Nothing, ErrorKind::ListIndex},
        {0, 0, 9, Nothing, ErrorKind::RangeCheck},
        {INT32_MIN, 1, 9, Nothing, ErrorKind::IntegerOverflow},
    };
    for (const Row& row : rows) {
        // Only the header line, index 0, depends on the language. For indexes other than 0 and 1
        // the text chosen here has no effect, because units is then 0 and textImage returns an
        // empty image.
        const std::wstring line = row.lineIndex == 0 ? expectedHeaderLine(row.language) : identityLine;
        const size_t units = row.delivers == Line ? std::min<size_t>(row.size, line.size() + 1) : 0;
        for (uint64_t junk : UpperBitJunk) {
            HostRegion destination(units * sizeof(wchar_t), 0xCC);
            // Each output has a region of its own, cut to the width of its type. A Boolean written
            // as 4 bytes, for example, would run past the 1-byte end region and fault.
            HostRegion first(8, 0xAB), second(8, 0xAB), end(1, 0xAB);
            // 0xEE is neither Boolean value, so a call that returns has to replace it to pass the
            // check for 0. If the call raises, the assignment does not happen and the value is not
            // checked.
            uint8_t result = 0xEE;
            const CaughtException caught = catchingSeh([&] {
                result = wide->PrintCompo(static_cast<int64_t>(junk), destination.as<wchar_t>(), junk32(junk, row.size),
                                          junk32(junk, row.lineIndex), junk16(junk, row.language),
                                          static_cast<int64_t>(junk), first.as<int64_t>(), second.as<double>(),
                                          end.as<uint8_t>());
            });
            const std::string context = "PrintCompo size " + std::to_string(row.size) + " index " +
                                        std::to_string(row.lineIndex) + " language " + std::to_string(row.language) +
                                        " junk " + hex(junk);
            EXPECT_EQ(outcomeMismatch(caught, row.error, row.lineIndex, plugin.module), "") << context;
            if (!caught.raised) {
                EXPECT_EQ(result, 0) << context << ": PrintCompo answers false";
            }

            // The images begin with the same 0xAB fill as the regions. An output that the row does
            // not expect to be written must therefore still hold its fill, which covers the
            // failing rows and the two values next to an end marker.
            std::vector<uint8_t> firstImage(8, 0xAB), secondImage(8, 0xAB), endImage(1, 0xAB);
            if (row.delivers == Line) {
                // The first value is a 64-bit integer zero, so all 8 bytes must change from 0xAB
                // to 0. A 32-bit store would leave the upper four bytes at the fill and be
                // reported.
                putLittleEndian(firstImage.data(), 0, 8);
                putLittleEndian(secondImage.data(), 0xBFF0000000000000ull, 8);  // -1.0
                endImage[0] = 0;
            } else if (row.delivers == EndMarker) {
                // Only the flag changes at the end of the list. Both values keep their 0xAB fill,
                // and the destination has no bytes that could be written.
                endImage[0] = 1;
            }
            expectBytes(destination, textImage(line, units));
            expectBytes(first, firstImage);
            expectBytes(second, secondImage);
            expectBytes(end, endImage);
            const std::pair<const char*, const HostRegion*> outputs[] = {
                {"destination", &destination}, {"first value", &first}, {"second value", &second}, {"end", &end}};
            for (const auto& [name, output] : outputs)
                EXPECT_EQ(regionDifference(*output), "") << context << ", " << name;
        }
    }
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

// The maximum is passed as a 32-bit number, but only its low byte counts, and the junk lies above
// the 32 bits. Each text must be cut to that byte, with a length byte in front and no terminating
// zero behind.
TEST_F(AbiEdgeTest, IdentityUsesOnlyTheLowByteOfEachMaximum)
{
    const std::string webSite = webSiteOf(plugin);
    // Maximum arguments and the byte count they allow.
    struct Row {
        int32_t maximum;
        // This is the low byte of maximum: 0x103 gives 3, 0x7FFFFF13 gives 0x13 = 19, -1 gives
        // 255, and both 256 and INT32_MIN give 0.
        uint8_t allows;
    } const rows[] = {
        {255, 255}, {3, 3}, {256, 0}, {0x103, 3}, {-1, 255}, {INT32_MIN, 0}, {0x7FFFFF13, 19}, {0, 0}, {1, 1},
    };
    for (const Row& row : rows) {
        for (uint64_t junk : UpperBitJunk) {
            std::vector<std::unique_ptr<HostRegion>> buffers;
            std::vector<std::string> texts;
            for (size_t i = 0; i < 5; ++i) {
                // substr leaves a text shorter than the limit whole, so with 255 the buffer
                // follows the text's own length. With 0 the text is empty and the buffer is the
                // length byte alone.
                texts.push_back(identityText(i, webSite).substr(0, row.allows));
                // The length byte and exactly the bytes it announces.
                buffers.push_back(std::make_unique<HostRegion>(1 + texts.back().size(), uint8_t{0xCC}));
            }
            const uint64_t maximum = junk32(junk, row.maximum);
            const CaughtException caught = catchingSeh([&] {
                wide->Identity(buffers[0]->object(), maximum, buffers[1]->object(), maximum, buffers[2]->object(),
                               maximum, buffers[3]->object(), maximum, buffers[4]->object(), maximum);
            });
            const std::string context = "Identity maximum " + std::to_string(row.maximum) + " junk " + hex(junk);
            EXPECT_EQ(outcomeMismatch(caught, ErrorKind::None, 0, plugin.module), "") << context;
            for (size_t i = 0; i < buffers.size(); ++i) {
                // The length comes from the cut text, not from the maximum. For a limit of 3 and a
                // longer text the image is the byte 3 followed by three characters.
                std::vector<uint8_t> image(1, static_cast<uint8_t>(texts[i].size()));
                image.insert(image.end(), texts[i].begin(), texts[i].end());
                expectBytes(*buffers[i], image);
                EXPECT_EQ(regionDifference(*buffers[i]), "") << context << ", " << IdentityTexts[i].name;
            }
        }
    }
}

// The array has two elements, so index 1 is the last valid one and 2 the first that must fail.
// 65535 checks that a 16-bit index with its top bit set is not taken as -1.
TEST_F(AbiEdgeTest, ComponentRecordsUseOnlyTheLowBitsOfIndexAndLanguage)
{
    struct Row {
        uint16_t index;
        ErrorKind error;
    } const rows[] = {
        {0, ErrorKind::None},
        {1, ErrorKind::None},
        {2, ErrorKind::RangeCheck},
        {65535, ErrorKind::RangeCheck},
    };
    for (const Row& row : rows) {
        for (uint64_t junk : UpperBitJunk) {
            HostArray<TCompo> components(2, 0xAB);
            // The snapshot is taken before the call, so the expected image starts as the array's
            // actual bytes. A successful row then changes one record in it, and a failing row
            // changes nothing.
            std::vector<uint8_t> expected(components.bytes(), components.bytes() + components.byteCount());
            if (row.error == ErrorKind::None) {
                putInitialisedComponent(expected.data() + elementOffset(row.index, CompoSize));
            }
            uint8_t result = 0xEE;
            const CaughtException caught = catchingSeh([&] {
                result = wide->MakeCompo(static_cast<int64_t>(junk), junk16(junk, row.index), &components.variable,
                                         static_cast<int64_t>(junk), static_cast<int64_t>(junk),
                                         static_cast<int64_t>(junk), junk16(junk, 12));
            });
            const std::string context = "MakeCompo index " + std::to_string(row.index) + " junk " + hex(junk);
            EXPECT_EQ(outcomeMismatch(caught, row.error, 0, plugin.module), "") << context;
            if (!caught.raised) {
                EXPECT_EQ(result, 1) << context << ": MakeCompo answers true";
            }
            // Comparing the whole block also covers the element that was not addressed. A write
            // through a wrongly computed index shows there even when it stays inside the array.
            EXPECT_EQ(std::memcmp(components.bytes(), expected.data(), expected.size()), 0) << context;
        }
    }
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

// One successful call touches three places: the component record, the counter and the parameter
// record. With component index 3 the counter goes from 7 to 8, and parameter record 1 receives
// component index 3 and the value 8. A failing component index must leave all of them as they
// were.
TEST_F(AbiEdgeTest, ParameterRecordTakesTheIndexZeroExtendedFromItsLowBits)
{
    struct Row {
        uint16_t index;
        ErrorKind error;
    } const rows[] = {
        {3, ErrorKind::None},
        {0, ErrorKind::None},
        {4, ErrorKind::RangeCheck},
        {65535, ErrorKind::RangeCheck},
    };
    for (const Row& row : rows) {
        for (uint64_t junk : UpperBitJunk) {
            HostArray<TCompo> components(4, 0xAB);
            HostArray<TParCompo> parameters(2, 0xCD);
            HostArray<double> values(3, 0x5A, 2);
            HostRegion counter(2, 0), parameterIndex(2, 0);
            const uint16_t counterBefore = 7, parameterOne = 1;
            // The preset value counts as expected content too. The failing rows and the parameter
            // index rely on this, since they set no further expectation before regionDifference.
            counter.preset(0, &counterBefore, 2);
            parameterIndex.preset(0, &parameterOne, 2);

            std::vector<uint8_t> expectedComponents(components.bytes(), components.bytes() + components.byteCount());
            std::vector<uint8_t> expectedParameters(parameters.bytes(), parameters.bytes() + parameters.byteCount());
            std::vector<uint8_t> expectedValues(values.bytes(), values.bytes() + values.byteCount());
            // On failure the counter must still be 7, so the call may not advance it before the
            // component index has passed its range check.
            if (row.error == ErrorKind::None) {
                putInitialisedComponent(expectedComponents.data() + elementOffset(row.index, CompoSize));
                const uint16_t counterAfter = 8;
                std::memcpy(counter.expected(), &counterAfter, 2);
                // The record is expected to hold the counter's new value, 8, not the 7 it had on
                // entry. Its position comes from parameterOne, while row.index is stored inside
                // it.
                putInitialisedParameter(expectedParameters.data() + elementOffset(1, ParCompoSize), row.index, 8);
            }
            uint8_t result = 0xEE;
            const CaughtException caught = catchingSeh([&] {
                result = wide->InitParCompo(static_cast<int64_t>(junk), junk16(junk, row.index),
                                            parameterIndex.as<uint16_t>(), &components.variable, &parameters.variable,
                                            static_cast<int64_t>(junk), counter.as<uint16_t>(),
                                            static_cast<int64_t>(junk), static_cast<int64_t>(junk), values.variable);
            });
            const std::string context = "InitParCompo index " + std::to_string(row.index) + " junk " + hex(junk);
            EXPECT_EQ(outcomeMismatch(caught, row.error, 0, plugin.module), "") << context;
            if (!caught.raised) {
                EXPECT_EQ(result, 1) << context << ": InitParCompo answers true";
            }
            EXPECT_EQ(std::memcmp(components.bytes(), expectedComponents.data(), expectedComponents.size()), 0)
                << context;
            EXPECT_EQ(std::memcmp(parameters.bytes(), expectedParameters.data(), expectedParameters.size()), 0)
                << context;
            EXPECT_EQ(std::memcmp(values.bytes(), expectedValues.data(), expectedValues.size()), 0)
                << context << ": the Double array, its reference count included, ends as it was";
            EXPECT_EQ(regionDifference(counter), "") << context << ", the counter";
            // The call gets the address of this variable but may only read it, so it must still
            // hold 1 afterwards, whether the call succeeded or raised.
            EXPECT_EQ(regionDifference(parameterIndex), "") << context << ", the parameter index";
        }
    }
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

// A caller may pass any non-zero byte as true, so 0x02 and 0x80 must act like 0x01. The 0x00 row
// covers the reverse: junk above the low byte must not turn false into true.
TEST_F(AbiEdgeTest, BooleanArgumentIsTrueForAnyNonZeroLowByte)
{
    struct Row {
        uint8_t lowByte;
        bool writesGeometry;
    } const rows[] = {{0x01, true}, {0x02, true}, {0x80, true}, {0xFF, true}, {0x00, false}};
    for (const Row& row : rows) {
        for (uint64_t junk : UpperBitJunk) {
            HostRegion component(sizeof(TCompo), 0xCD);
            HostRegion handle(sizeof(HBITMAP), 0xCC);
            // The expected record starts as pure fill. For a false argument it stays that way, so
            // a single geometry byte written would show, while the bitmap is still created in both
            // cases.
            std::vector<uint8_t> expected(sizeof(TCompo), 0xCD);
            if (row.writesGeometry)
                putSymbolGeometry(expected.data());
            const CaughtException caught = catchingSeh([&] {
                wide->DonneCompo(handle.as<HBITMAP>(), component.as<TCompo>(), withJunkAbove(junk, 8, row.lowByte));
            });
            const std::string context =
                "DonneCompo Boolean low byte " + std::to_string(row.lowByte) + " junk " + hex(junk);
            EXPECT_EQ(outcomeMismatch(caught, ErrorKind::None, 0, plugin.module), "") << context;
            expectBytes(component, expected);
            EXPECT_EQ(regionDifference(component), "") << context << ", the record";
            handle.accept(0, sizeof(HBITMAP));  // the bitmap's handle is the plug-in's choice
            EXPECT_EQ(regionDifference(handle), "") << context << ", the handle variable";
            // The handle is copied first because SupImage sets the caller's variable to null.
            // Without the copy the deletion could not be checked with GetObjectType, which returns
            // 0 for a handle that is no longer valid.
            HBITMAP bitmap = *handle.as<HBITMAP>();
            EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP)) << context;
            wide->SupImage(handle.as<HBITMAP>());
            EXPECT_EQ(*handle.as<HBITMAP>(), nullptr) << context;
            EXPECT_EQ(GetObjectType(bitmap), 0u) << context << ": SupImage deleted the bitmap";
        }
    }
}

// These exports are given junk in nearly all their arguments, yet their answers must stay
// constant. The lock is tested inside the loop, so a call that kept it is reported with the junk
// pattern that caused it.
TEST_F(AbiEdgeTest, FixedAnswersHoldInTheirOwnWidthWhateverTheArguments)
{
    for (uint64_t junk : UpperBitJunk) {
        const int64_t any = static_cast<int64_t>(junk);
        const std::string context = "junk " + hex(junk);
        EXPECT_EQ(wide->GetTypOp(), 4) << context;
        EXPECT_EQ(wide->RInCompo(any, any, any, any), 1) << context;
        EXPECT_EQ(wide->MemDonDll(), 0) << context;
        EXPECT_EQ(wide->CalCompo(junk16(junk, 9), any, any, junk16(junk, 9)), 1) << context;
        EXPECT_EQ(wide->ChangeCompo(any, junk16(junk, 1), junk16(junk, 2), any, any, any, junk16(junk, 12)), 0)
            << context;
        wide->CtlValCompo(any, junk32(junk, -1), junk32(junk, 1), junk16(junk, 12));
        wide->PElectro(reinterpret_cast<HWND>(junk), any, junk16(junk, 1036), any);
        EXPECT_TRUE(pluginLockIsFree(plugin)) << context;
    }
    // The language-carrying calls above stored languages; a title still
    // follows its own call's language.
    wchar_t title[64];
    // PElectro was the last call to carry a language, 1036, and the title is now requested in 25.
    // A lookup that used the stored language instead of its own argument would return a different
    // title.
    wide->GetCompo(title, junk32(UpperBitJunk[0], 64), junk16(UpperBitJunk[0], 25), 0);
    EXPECT_EQ(std::wstring(title), expectedTitle(25));
}

// The records are cut to 76 or 50 bytes, the last permitted offset plus one, so a wider final
// store would fault. The row with the whole record covers the opposite case: the bytes behind
// offset 75 exist there and must keep their fill.
TEST_F(AbiEdgeTest, WritersWithNoSizeArgumentStopAtTheirLastField)
{
    // Records cut right after the last byte each export may write: one byte
    // further faults. Offsets 75 (PointCompo) and 49 (InitFlag) are the last.
    struct Row {
        const char* name;
        size_t recordBytes;
        // One common signature lets the loop call exports with different parameters. A lambda that
        // does not use the record or the handle leaves that parameter unnamed, and the variable
        // behind it must then come back unchanged.
        std::function<void(TCompo*, HBITMAP*)> call;
        // Null means that the call may not change the record. The expected image then stays at its
        // 0xFF fill, or has no bytes to compare when recordBytes is 0.
        void (*expect)(uint8_t*);
        bool createsBitmap;
    } const rows[] = {
        {"PointCompo", 76, [&](TCompo* r, HBITMAP*) { wide->PointCompo(r); }, putSymbolGeometry, false},
        {"PointCompo, whole record", sizeof(TCompo), [&](TCompo* r, HBITMAP*) { wide->PointCompo(r); },
         putSymbolGeometry, false},
        {"InitFlag", 50, [&](TCompo* r, HBITMAP*) { wide->InitFlag(r); }, putFlagWord, false},
        {"DonneCompo true", 76, [&](TCompo* r, HBITMAP* h) { wide->DonneCompo(h, r, 1); }, putSymbolGeometry, true},
        {"DonneCompo false, no record bytes at all", 0, [&](TCompo* r, HBITMAP* h) { wide->DonneCompo(h, r, 0); },
         nullptr, true},
        {"ImagCompo", 0, [&](TCompo*, HBITMAP* h) { wide->ImagCompo(UpperBitJunk[0], h, UpperBitJunk[0]); }, nullptr,
         true},
    };
    for (const Row& row : rows) {
        HostRegion record(row.recordBytes, 0xFF);
        HostRegion handle(sizeof(HBITMAP), 0xCC);
        // One byte more than the record keeps the vector from being empty in the rows with 0
        // record bytes. expectBytes copies only the region's own length, so the extra byte is not
        // compared.
        std::vector<uint8_t> expected(row.recordBytes + 1, 0xFF);
        if (row.expect != nullptr)
            row.expect(expected.data());
        const CaughtException caught = catchingSeh([&] { row.call(record.as<TCompo>(), handle.as<HBITMAP>()); });
        EXPECT_EQ(outcomeMismatch(caught, ErrorKind::None, 0, plugin.module), "") << row.name;
        expectBytes(record, expected);
        EXPECT_EQ(regionDifference(record), "") << row.name << ", the record";
        // A new handle's value cannot be predicted, so its bytes are accepted as they are. In the
        // PointCompo and InitFlag rows the variable must still hold the 0xCC fill.
        if (row.createsBitmap)
            handle.accept(0, sizeof(HBITMAP));
        EXPECT_EQ(regionDifference(handle), "") << row.name << ", the handle variable";
        // The bitmap is released in each row that creates one, so the test leaves no GDI object
        // behind. This also shows that a handle from DonneCompo or ImagCompo can be given back
        // through SupImage, which must reset the variable to null.
        if (row.createsBitmap) {
            EXPECT_EQ(GetObjectType(*handle.as<HBITMAP>()), static_cast<DWORD>(OBJ_BITMAP)) << row.name;
            const CaughtException deleted = catchingSeh([&] { wide->SupImage(handle.as<HBITMAP>()); });
            EXPECT_FALSE(deleted.raised) << row.name;
            EXPECT_EQ(*handle.as<HBITMAP>(), nullptr) << row.name;
        }
    }
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

}  // namespace
