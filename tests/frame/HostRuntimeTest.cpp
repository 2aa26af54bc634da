// The plug-in as a host built on the class library sees it: every error is
// one of that runtime's exception objects, which the host names, reads and
// destroys through its class table; and the host's floating-point control
// state, with exceptions unmasked, survives the load and every call.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "Expected.h"
#include "FloatingPointControl.h"
#include "PluginTest.h"

namespace {

// Raises errors in the plug-in and compares what arrives with the layout a host expects, then runs
// the exports again to see what they do to the floating-point control state. The first test takes
// each row of ErrorCases through raise, which returns the caught exception by value, and then
// follows pointers from the exception's parameters to the object, its class table, its message
// header and its method slots. The second test uses a Plugin of its own, because the load must
// happen after the host's control words are set, and it asserts only once those words are
// restored.
class HostRuntimeTest : public PluginTest {
protected:
    // True when [address, address + bytes) lies in one region of the
    // plug-in's image with exactly this protection.
    bool inModule(const void* address, size_t bytes, DWORD protection) const
    {
        // VirtualQuery describes the run of pages with equal attributes that starts at the page
        // holding the address, so one query is enough to test the whole range.
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(address, &region, sizeof region) != sizeof region)
            return false;
        // The end is exclusive: a range whose last byte is the region's last byte still passes.
        const auto* end = static_cast<const uint8_t*>(region.BaseAddress) + region.RegionSize;
        // A module handle is the base address of its mapped image, which is what AllocationBase
        // reports for every page of it. The protection is compared whole, so a page that is also
        // executable does not pass as PAGE_READONLY.
        return region.AllocationBase == plugin.module && region.Protect == protection &&
               static_cast<const uint8_t*>(address) + bytes <= end;
    }
};

struct ErrorCase {
    const char* call;
    ErrorKind kind;
    int32_t listIndex;
};

// The call text is also the key by which raise picks the call, so the two must agree letter for
// letter. Text that raise does not know falls through to its last call, InitParCompo, and this
// table's last row depends on that.
const ErrorCase ErrorCases[] = {
    {"GetCompo size 0", ErrorKind::RangeCheck, 0},
    {"GetCompo smallest size", ErrorKind::IntegerOverflow, 0},
    {"PrintCompo line -5", ErrorKind::ListIndex, -5},
    {"MakeCompo empty array", ErrorKind::RangeCheck, 0},
    {"InitParCompo counter 65535", ErrorKind::IntegerOverflow, 0},
};

CaughtException raise(const Plugin& plugin, const std::string& call)
{
    wchar_t text[8];
    int64_t first;
    double second;
    TBoolean end;
    // The export receives the address of this variable, so the reference itself is valid and only
    // the array it names is absent.
    TCompo* noComponents = nullptr;
    if (call == "GetCompo size 0")
        return catchingSeh([&] { plugin.GetCompo(text, 0, 9, 0); });
    if (call == "GetCompo smallest size")
        return catchingSeh([&] { plugin.GetCompo(text, INT32_MIN, 9, 0); });
    if (call == "PrintCompo line -5")
        return catchingSeh([&] { plugin.PrintCompo(0, text, 8, -5, 9, 0, &first, &second, &end); });
    if (call == "MakeCompo empty array")
        return catchingSeh([&] { plugin.MakeCompo(0, 0, &noComponents, 0, 0, 0, 9); });
    HostArray<TCompo> components(1);
    HostArray<TParCompo> parameters(1);
    // The counter is at the top of uint16_t: one more than 65535 does not fit and would wrap to 0.
    uint16_t parameterIndex = 0, counter = 65535;
    return catchingSeh([&] {
        plugin.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                            nullptr);
    });
}

TEST_F(HostRuntimeTest, EveryErrorIsAnExceptionObjectOfTheClassLibrary)
{
    for (const ErrorCase& row : ErrorCases) {
        SCOPED_TRACE(row.call);
        const CaughtException caught = raise(plugin, row.call);
        // As read inside the handler's filter.
        ASSERT_EQ(outcomeMismatch(caught, row.kind, row.listIndex, plugin.module), "");
        auto* error = reinterpret_cast<TPluginError*>(caught.parameters[1]);

        // The class: found through the object's first field, naming itself.
        const TPluginErrorClass* errorClass = pluginErrorClass(error);
        EXPECT_EQ(errorClass->self, error->classPointer) << "self pointer";
        EXPECT_TRUE(inModule(errorClass, sizeof *errorClass, PAGE_READONLY)) << "class table in the module's constants";
        for (const void* table : errorClass->runtimeTables)
            EXPECT_EQ(table, nullptr);
        ASSERT_TRUE(inModule(errorClass->className, sizeof *errorClass->className, PAGE_READONLY));
        EXPECT_EQ(std::string(errorClass->className->text, errorClass->className->length), errorClassName(row.kind));
        EXPECT_EQ(errorClass->instanceSize, 64);
        EXPECT_EQ(errorClass->instanceSizeHigh, 0u);
        // The parent chain, walked as a handler matching the class would
        // (each link the address of a parent's class pointer): it ends at
        // this class.
        int classes = 1;
        for (auto parent = static_cast<const void* const*>(errorClass->parent); parent != nullptr && classes < 10;
             ++classes) {
            const TPluginError asObject{*parent, nullptr, 0, 0, nullptr, nullptr, 0, {}, 0, 0, nullptr};
            parent = static_cast<const void* const*>(pluginErrorClass(&asObject)->parent);
        }
        EXPECT_EQ(classes, 1);

        // The object's fields, the message through offset 8 with its header.
        EXPECT_EQ(error->kind, static_cast<uint32_t>(row.kind));
        EXPECT_EQ(error->listIndex, row.listIndex);
        EXPECT_EQ(error->helpContext, 0);
        EXPECT_EQ(error->innerException, nullptr);
        EXPECT_EQ(error->stackInformation, nullptr);
        EXPECT_EQ(error->flag, 0);
        EXPECT_EQ(error->monitor, nullptr);
        ASSERT_NE(error->message, nullptr);
        const std::wstring message = errorMessage(row.kind, row.listIndex);
        EXPECT_EQ(std::wstring(error->message), message);
        const TPluginErrorStringHeader* header = pluginErrorMessageHeader(error);
        EXPECT_EQ(header->reserved, 0u);
        EXPECT_EQ(header->codePage, 1200);
        EXPECT_EQ(header->elementSize, 2);
        EXPECT_EQ(header->referenceCount, -1) << "a constant string, never freed by the host";
        EXPECT_EQ(header->length, static_cast<int32_t>(message.size()));

        // Every method a runtime may call on it, its destructor among them:
        // each harmless, each answering 0, the object and message unchanged.
        uint8_t objectBefore[sizeof(TPluginError)];
        std::memcpy(objectBefore, error, sizeof objectBefore);
        const std::wstring messageBefore(error->message, header->length + 1);
        const TPluginErrorStringHeader headerBefore = *header;
        const TPluginErrorMethod* slots = errorClass->objectMethods;
        const size_t slotCount =
            (sizeof errorClass->objectMethods + sizeof errorClass->virtualMethods) / sizeof(TPluginErrorMethod);
        for (size_t slot = 0; slot < slotCount; ++slot) {
            ASSERT_TRUE(inModule(reinterpret_cast<const void*>(slots[slot]), 1, PAGE_EXECUTE_READ)) << "slot " << slot;
            EXPECT_EQ(slots[slot](error, 1), 0) << "slot " << slot;
        }
        EXPECT_EQ(std::memcmp(objectBefore, error, sizeof objectBefore), 0);
        EXPECT_EQ(std::wstring(error->message, header->length + 1), messageBefore);
        EXPECT_EQ(std::memcmp(&headerBefore, header, sizeof headerBefore), 0);
        EXPECT_TRUE(pluginLockIsFree(plugin));
    }
}

TEST(HostFloatingPoint, LoadAndEveryCallKeepTheHostsControlBitsAndRaiseNothing)
{
#ifdef HAVE_FLOATING_POINT_CONTROL
    // A GUI host has these loaded before any plug-in; their first load under
    // Wine sets the inexact flag, which is no concern of the plug-in.
    ASSERT_NE(LoadLibraryW(L"user32.dll"), nullptr);
    ASSERT_NE(LoadLibraryW(L"gdi32.dll"), nullptr);
    const FloatingPointControl original = readFloatingPointControl();
    setFloatingPointControl({HostMxcsr, HostX87ControlWord});
    // Bit 6 of the x87 word is reserved and reads back as 1.
    const FloatingPointControl host = readFloatingPointControl();

    struct Step {
        const char* call;
        FloatingPointControl after;
        std::string mismatch;  // how the call ended against how it must
    };
    std::vector<Step> steps;
    Plugin plugin;
    auto step = [&](const char* call, const std::function<void()>& body, ErrorKind expected = ErrorKind::None,
                    int32_t listIndex = 0) {
        const CaughtException caught = catchingSeh(body);
        const FloatingPointControl after = readFloatingPointControl();
        steps.push_back({call, after, outcomeMismatch(caught, expected, listIndex, plugin.module)});
    };

    step("LoadLibraryW", [&] { plugin.module = LoadLibraryW(ferolindePathBesideProgram().c_str()); });
    const bool bound = plugin.module != nullptr && bindFerolindeExports(plugin.module, plugin);
    if (bound) {
        wchar_t text[300];
        uint8_t strings[5][256];
        int64_t first;
        double second;
        TBoolean end;
        HBITMAP bitmap = nullptr;
        HostArray<TCompo> components(2);
        HostArray<TParCompo> parameters(2);
        HostArray<double> values(3);
        uint16_t parameterIndex = 1, counter = 7, fullCounter = 65535;
        step("PElectro", [&] { plugin.PElectro(nullptr, 0, 12, 0); });
        step("GetTypOp", [&] { plugin.GetTypOp(); });
        step("RInCompo", [&] { plugin.RInCompo(0, 0, 0, 0); });
        step("MemDonDll", [&] { plugin.MemDonDll(); });
        step("CalCompo", [&] { plugin.CalCompo(0, 0, 0, 0); });
        step("ChangeCompo", [&] { plugin.ChangeCompo(0, 0, 0, 0, 0, 0, 7); });
        step("CtlValCompo", [&] { plugin.CtlValCompo(0, 0, 0, 9); });
        step("GetCompo", [&] { plugin.GetCompo(text, 300, 57, 0); });
        step("Identity", [&] {
            plugin.Identity(strings[0], 255, strings[1], 255, strings[2], 255, strings[3], 255, strings[4], 255);
        });
        for (int32_t line : {0, 1, 2})
            step("PrintCompo", [&] { plugin.PrintCompo(0, text, 300, line, 9, 0, &first, &second, &end); });
        step("PointCompo", [&] { plugin.PointCompo(&components[0]); });
        step("InitFlag", [&] { plugin.InitFlag(&components[0]); });
        step("MakeCompo", [&] { plugin.MakeCompo(0, 1, &components.variable, 0, 0, 0, 9); });
        step("InitParCompo", [&] {
            plugin.InitParCompo(0, 1, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                                values.variable);
        });
        step("ImagCompo", [&] { plugin.ImagCompo(0, &bitmap, 0); });
        step("SupImage", [&] { plugin.SupImage(&bitmap); });
        step("DonneCompo", [&] { plugin.DonneCompo(&bitmap, &components[0], 1); });
        step("SupImage", [&] { plugin.SupImage(&bitmap); });
        // Calls that raise the plug-in's own error.
        step(
            "GetCompo size 0 (raises)", [&] { plugin.GetCompo(text, 0, 9, 0); }, ErrorKind::RangeCheck);
        step(
            "GetCompo smallest size (raises)", [&] { plugin.GetCompo(text, INT32_MIN, 9, 0); },
            ErrorKind::IntegerOverflow);
        step(
            "PrintCompo line -1 (raises)", [&] { plugin.PrintCompo(0, text, 300, -1, 9, 0, &first, &second, &end); },
            ErrorKind::ListIndex, -1);
        step(
            "InitParCompo counter 65535 (raises)",
            [&] {
                plugin.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &fullCounter,
                                    0, 0, values.variable);
            },
            ErrorKind::IntegerOverflow);
    }
    step("FreeLibrary", [&] { FreeLibrary(plugin.module); });
    setFloatingPointControl(original);

    ASSERT_TRUE(bound);
    for (const Step& each : steps) {
        EXPECT_EQ(each.after, host) << each.call;
        EXPECT_EQ(each.mismatch, "") << each.call;
    }
#else
    GTEST_SKIP() << "needs the GNU or clang inline assembler";
#endif
}

}  // namespace
