// The components' error runtime (PluginErrorRuntime.h) against the
// plug-in's own (ErrorObjects.h, Failure.h): the same layout, and the same
// exception, object, class and message as a host's handler reads them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "ErrorObjects.h"
#include "Failure.h"
#include "PluginErrorRuntime.h"
#include "SehCatch.h"

namespace {

static_assert(offsetof(TPluginErrorSlot, error) == offsetof(ErrorObject, error), "the object first in both");
static_assert(sizeof(TPluginErrorSlot::error) == sizeof(ErrorObject::error), "the object's size");
static_assert(offsetof(TPluginErrorSlot, messageHeader) == offsetof(ErrorObject, textHeader),
              "the formatted message's header right after the object in both");
static_assert(offsetof(TPluginErrorSlot, message) == offsetof(ErrorObject, text), "the message right after it");
static_assert(sizeof(L"Index de liste hors limites (-2147483648)") / sizeof(wchar_t) <=
                  FEROLINDE_ERROR_MESSAGE_CAPACITY,
              "the longest message fits a slot");

TPluginErrorSlots Slots;

// An export's failing check, raising through the header as a component does.
__attribute__((noinline)) void raiseThroughHeader(uint32_t kind, int32_t listIndex)
{
    pluginErrorRaise(&Slots, kind, listIndex);
}

struct RaiseCase {
    uint32_t kind;
    int32_t listIndex;
};

const RaiseCase RaiseCases[] = {
    {PluginErrorRangeCheck, 0}, {PluginErrorIntegerOverflow, 0},   {PluginErrorListIndex, -5},
    {PluginErrorListIndex, 7},  {PluginErrorListIndex, INT32_MIN}, {PluginErrorListIndex, INT32_MAX},
};

// What a handler reads of an error object's class table, but its addresses.
void expectSameClass(const TPluginError* component, const TPluginError* plugin)
{
    const TPluginErrorClass* mine = pluginErrorClass(component);
    const TPluginErrorClass* theirs = pluginErrorClass(plugin);
    EXPECT_EQ(mine->self, component->classPointer) << "a class pointer that names its table";
    EXPECT_EQ(std::memcmp(mine->runtimeTables, theirs->runtimeTables, sizeof mine->runtimeTables), 0);
    EXPECT_EQ(mine->instanceSize, theirs->instanceSize);
    EXPECT_EQ(mine->instanceSizeHigh, theirs->instanceSizeHigh);
    EXPECT_EQ(mine->parent, theirs->parent);
    EXPECT_EQ(std::string(mine->className->text, mine->className->length),
              std::string(theirs->className->text, theirs->className->length));
    // Every method: nothing happens, 0 comes back.
    TPluginError copy = *component;
    for (TPluginErrorMethod method : mine->objectMethods)
        EXPECT_EQ(method(&copy, 1), 0);
    for (TPluginErrorMethod method : mine->virtualMethods)
        EXPECT_EQ(method(&copy, 1), 0);
    EXPECT_EQ(std::memcmp(&copy, component, sizeof copy), 0);
}

TEST(ErrorRuntime, RaisesWhatThePluginRaises)
{
    for (const RaiseCase& row : RaiseCases) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + ", list index " + std::to_string(row.listIndex));
        const CaughtException component = catchingSeh([&] { raiseThroughHeader(row.kind, row.listIndex); });
        const CaughtException plugin = catchingSeh([&] { raisePluginError(Failure{row.kind, row.listIndex}); });
        ASSERT_TRUE(component.raised);
        ASSERT_TRUE(plugin.raised);

        // The exception record.
        EXPECT_EQ(component.code, plugin.code);
        EXPECT_EQ(component.code, FEROLINDE_ERROR_CODE);
        EXPECT_EQ(component.flags, plugin.flags);
        EXPECT_EQ(component.parameterCount, plugin.parameterCount);
        for (int i = 2; i < FEROLINDE_ERROR_ARGUMENTS; ++i)
            EXPECT_EQ(component.parameters[i], plugin.parameters[i]) << "argument " << i;
        const auto export_ = reinterpret_cast<uintptr_t>(&raiseThroughHeader);
        EXPECT_GE(component.parameters[0], export_) << "the call inside the raising function";
        EXPECT_LT(component.parameters[0], export_ + 64) << "the call inside the raising function";

        // The object, as the filter read it.
        ASSERT_TRUE(component.hasErrorObject && component.errorClassReadable && component.errorClassNameReadable &&
                    component.errorMessageReadable);
        EXPECT_STREQ(component.errorClassName, plugin.errorClassName);
        EXPECT_EQ(component.errorKind, plugin.errorKind);
        EXPECT_EQ(component.errorListIndex, plugin.errorListIndex);
        EXPECT_EQ(std::wstring(component.errorMessage), std::wstring(plugin.errorMessage));
        TPluginError mine = component.errorObject, theirs = plugin.errorObject;
        mine.classPointer = theirs.classPointer = nullptr;
        mine.message = theirs.message = nullptr;
        EXPECT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0) << "every other field";

        // Still valid after the handler, as the contract keeps it.
        const auto* error = reinterpret_cast<const TPluginError*>(component.parameters[1]);
        const auto* pluginError = reinterpret_cast<const TPluginError*>(plugin.parameters[1]);
        EXPECT_EQ(std::memcmp(pluginErrorMessageHeader(error), pluginErrorMessageHeader(pluginError),
                              sizeof(TPluginErrorStringHeader)),
                  0)
            << "the message's header";
        expectSameClass(error, pluginError);
    }
}

TEST(ErrorRuntime, EachThreadKeepsItsObjectUntilItsNextErrorAndGivesItBack)
{
    TPluginErrorSlot* const mine = pluginErrorThreadSlot(&Slots);
    EXPECT_EQ(pluginErrorThreadSlot(&Slots), mine) << "the same slot at the thread's next error";
    TPluginErrorSlot* other = nullptr;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* out) -> DWORD {
            *static_cast<TPluginErrorSlot**>(out) = pluginErrorThreadSlot(&Slots);
            pluginErrorReleaseThread(&Slots);
            return 0;
        },
        &other, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, mine) << "another thread, another object";
    EXPECT_EQ(other->owner, 0) << "given back when its thread ended";
    pluginErrorReleaseThread(&Slots);
    EXPECT_EQ(mine->owner, 0);
}

}  // namespace
