// CurrentLanguage around the record writers, which no export shows: MakeCompo
// stores its language (from the low 16 bits only), InitParCompo leaves it
// alone on every path. The plug-in's code is linked straight into this
// program, with the program standing in for the module.
#include <gtest/gtest.h>

#include "Expected.h"
#include "Ferolinde.h"
#include "ModuleState.h"
#include "InternalModule.h"
#include "PluginTestSupport.h"
#include "WideExports.h"

namespace {

using RecordsLanguageTest = InternalModuleTest;

// The program stands in for the module: its code raises the errors.
const HMODULE LinkedModule = GetModuleHandleW(nullptr);

TEST_F(RecordsLanguageTest, MakeCompoStoresTheLow16BitsOfItsLanguage)
{
    // The linked MakeCompo, called through its widened type.
    TFerolindeExports linked{};
    linked.MakeCompo = &MakeCompo;
    const auto makeCompo = WideExports(linked).MakeCompo;
    HostArray<TCompo> components(2);
    TCompo* noComponents = nullptr;
    struct Case {
        uint64_t index;
        uint64_t language;
        uint16_t stored;
        ErrorKind error;
        bool emptyArray;
    };
    const Case cases[] = {
        {1, 12, 12, ErrorKind::None, false},
        {0, 0xABCD0016, 22, ErrorKind::None, false},
        {0, 0xFFFFFFFFFFFF0000, 0, ErrorKind::None, false},
        // Each fails the range check after storing.
        {2, 0x1234000000000007, 7, ErrorKind::RangeCheck, false},
        {0, 25, 25, ErrorKind::RangeCheck, true},
    };
    for (const Case& row : cases) {
        TCompo* const* array = row.emptyArray ? &noComponents : &components.variable;
        const CaughtException caught = catchingSeh([&] { makeCompo(0, row.index, array, 0, 0, 0, row.language); });
        EXPECT_EQ(outcomeMismatch(caught, row.error, 0, LinkedModule), "") << "language 0x" << std::hex << row.language;
        EXPECT_EQ(language(), row.stored) << "language 0x" << std::hex << row.language;
    }
}

TEST_F(RecordsLanguageTest, InitParCompoLeavesTheLanguageAlone)
{
    struct Case {
        const char* name;
        uint16_t componentIndex;
        uint16_t counter;
        uint16_t parameterIndex;
        ErrorKind error;
    };
    const Case cases[] = {
        {"success", 0, 0, 0, ErrorKind::None},
        {"component check fails", 1, 0, 0, ErrorKind::RangeCheck},
        {"counter overflows", 0, 65535, 0, ErrorKind::IntegerOverflow},
        {"parameter check fails", 0, 0, 1, ErrorKind::RangeCheck},
    };
    for (const Case& row : cases) {
        HostArray<TCompo> components(1);
        HostArray<TParCompo> parameters(1);
        uint16_t counter = row.counter;
        uint16_t parameterIndex = row.parameterIndex;
        ChangeCompo(0, 0, 0, 0, 0, 0, 1036);

        const CaughtException caught = catchingSeh([&] {
            InitParCompo(0, row.componentIndex, &parameterIndex, &components.variable, &parameters.variable, 0,
                         &counter, 0, 0, nullptr);
        });
        EXPECT_EQ(outcomeMismatch(caught, row.error, 0, LinkedModule), "") << row.name;
        EXPECT_EQ(language(), 1036) << row.name;
    }
}

}  // namespace
