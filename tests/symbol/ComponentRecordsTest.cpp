// PointCompo, InitFlag and MakeCompo as a host calls them, on records poisoned
// beforehand, so that every byte they must leave alone is checked as well as
// the ones they write.
#include <gtest/gtest.h>

#include "Expected.h"
#include "PluginTest.h"
#include "WideExports.h"

namespace {

// Two fills, because one alone has a blind spot: a stray write of 0xFF cannot be told from a
// record filled with 0xFF, but it differs on the one filled with 0xAB.
const uint8_t Poisons[] = {0xFF, 0xAB};

using ComponentRecordsTest = PluginTest;

TEST_F(ComponentRecordsTest, PointCompoWritesTheNineGeometryFieldsAndNothingElse)
{
    for (uint8_t poison : Poisons) {
        FencedBuffer record(CompoSize, poison);
        // The expectation starts with the same fill as the record, so a byte that
        // putSymbolGeometry leaves alone must still hold the poison after the call.
        Bytes expected(CompoSize, poison);
        putSymbolGeometry(expected.data());

        plugin.PointCompo(record.as<TCompo>());
        EXPECT_EQ(byteDifferences(bytesOf(record.data(), CompoSize), expected), "") << "poison " << int{poison};
    }
}

TEST_F(ComponentRecordsTest, InitFlagWritesOneToTheWordAtOffset48Only)
{
    for (uint8_t poison : Poisons) {
        FencedBuffer record(CompoSize, poison);
        Bytes expected(CompoSize, poison);
        putFlagWord(expected.data());

        plugin.InitFlag(record.as<TCompo>());
        EXPECT_EQ(byteDifferences(bytesOf(record.data(), CompoSize), expected), "") << "poison " << int{poison};
    }
}

TEST_F(ComponentRecordsTest, MakeCompoInitialisesOnlyTheIndexedElement)
{
    struct Case {
        size_t count;
        uint16_t index;
    };
    const Case cases[] = {{1, 0}, {3, 0}, {3, 1}, {3, 2}};
    for (uint8_t poison : Poisons) {
        for (const Case& row : cases) {
            SCOPED_TRACE(testing::Message()
                         << "count " << row.count << ", index " << row.index << ", poison " << int{poison});
            HostArray<TCompo> components(row.count, poison);
            Bytes expected = bytesOf(components.bytes(), components.byteCount());
            putInitialisedComponent(expected.data() + elementOffset(row.index, CompoSize));

            EXPECT_EQ(plugin.MakeCompo(0, row.index, &components.variable, 0, 0, 0, 9), 1);
            EXPECT_EQ(byteDifferences(bytesOf(components.bytes(), components.byteCount()), expected), "");
        }
    }
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

TEST_F(ComponentRecordsTest, MakeCompoRefusesAnIndexOutsideTheArrayAndWritesNothing)
{
    struct Case {
        const char* name;
        size_t count;
        uint16_t index;
    };
    // Valid indexes run from 0 to the count minus one, so 3 of 3 is the first one refused. 0xFFFF
    // would pass a signed comparison as -1, and the null variable of the empty array has to count
    // as length zero.
    const Case cases[] = {
        {"index at the count", 3, 3},
        {"index at the count of one", 1, 1},
        {"largest index", 3, 0xFFFF},
        {"empty array (null variable)", 0, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        HostArray<TCompo> components(row.count, 0xAB);
        const Bytes before = bytesOf(components.bytes(), components.byteCount());

        // The refusal arrives as a structured exception; catching it here lets the test go on to
        // compare the records and look at the lock.
        const CaughtException caught =
            catchingSeh([&] { plugin.MakeCompo(0, row.index, &components.variable, 0, 0, 0, 9); });
        EXPECT_EQ(outcomeMismatch(caught, ErrorKind::RangeCheck, 0, plugin.module), "");
        EXPECT_EQ(byteDifferences(bytesOf(components.bytes(), components.byteCount()), before), "");
        EXPECT_TRUE(pluginLockIsFree(plugin));
    }
}

TEST_F(ComponentRecordsTest, MakeCompoReadsOnlyTheLow16BitsOfItsIndex)
{
    // The 16-bit index and language arrive in full 64-bit registers or stack
    // slots whose upper bits hold junk.
    const auto makeCompo = WideExports(plugin).MakeCompo;
    const uint64_t junk = 0xDEADBEEFDEADBEEF;  // in every argument it must not read
    struct Case {
        uint64_t index;
        size_t element;
    };
    // The first row catches a 32-bit read, the last a 64-bit one: 0xABCD0001 has to mean 1, and
    // 0x0000000100000000 has to mean 0 although a bit is set above the low half.
    const Case cases[] = {{0xABCD0001, 1}, {0xFFFFFFFFFFFF0002, 2}, {0x0000000100000000, 0}};
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "index 0x" << std::hex << row.index);
        HostArray<TCompo> components(3, 0xAB);
        Bytes expected = bytesOf(components.bytes(), components.byteCount());
        putInitialisedComponent(expected.data() + elementOffset(row.element, CompoSize));

        EXPECT_EQ(makeCompo(junk, row.index, &components.variable, junk, junk, junk, 0xFEDC0009), 1);
        EXPECT_EQ(byteDifferences(bytesOf(components.bytes(), components.byteCount()), expected), "");
    }
}

}  // namespace
