// The host-state family: a host built on the class library runs with
// floating-point exceptions unmasked, and its control words must survive
// the component's load, every call and the unload.
#include <windows.h>

#include <climits>
#include <functional>

#include "Check.h"
#include "FloatingPointControl.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "Rules.h"

void checkFloatingPointControl(Check& check)
{
    // A GUI host has these loaded before any component; their first load
    // under Wine sets the inexact flag, which is no concern of the component.
    LoadLibraryW(L"user32.dll");
    LoadLibraryW(L"gdi32.dll");
    const FloatingPointControl original = readFloatingPointControl();
    setFloatingPointControl({HostMxcsr, HostX87ControlWord});
    const FloatingPointControl host = readFloatingPointControl();  // bit 6 of the x87 word reads back as 1

    // Each step starts from the host's state, so every step that changes it is named.
    auto step = [&](const std::string& name, const std::function<void()>& body) {
        body();
        const FloatingPointControl after = readFloatingPointControl();
        setFloatingPointControl(host);
        if (!(after == host))
            check.fail(name, floatingPointControlText(after) + " afterwards",
                       floatingPointControlText(host) + " as the host set them (the MXCSR status flags aside)");
    };

    step("LoadLibraryW", [&] { check.plugin(); });
    if (check.module() == nullptr) {
        setFloatingPointControl(original);
        return check.skip("the DLL does not load");
    }
    const TFerolindeExports& e = check.plugin();
    FencedBuffer text(LargeTextUnits * sizeof(wchar_t)), first(8), second(8), end(1), bitmap(sizeof(HBITMAP), 0);
    uint8_t strings[IdentityStringCount][256];
    HostArray<TCompo> components(2), noComponents(0);
    HostArray<TParCompo> parameters(2);
    HostArray<double> values(3);
    uint16_t parameterIndex = 1, counter = 7, fullCounter = 65535;
    HBITMAP* handle = bitmap.as<HBITMAP>();
    auto printLine = [&](int32_t line) -> std::function<void()> {
        return [&, line] {
            e.PrintCompo(0, text.as<wchar_t>(), LargeTextUnits, line, 9, 0, first.as<int64_t>(), second.as<double>(),
                         end.as<uint8_t>());
        };
    };

    // Every export; the ones that raise, raise on purpose.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"PElectro(null, 0, language 12, 0)", [&] { e.PElectro(nullptr, 0, 12, 0); }},
        {"GetTypOp()", [&] { e.GetTypOp(); }},
        {"RInCompo(0, 0, 0, 0)", [&] { e.RInCompo(0, 0, 0, 0); }},
        {"MemDonDll()", [&] { e.MemDonDll(); }},
        {"CalCompo(0, 0, 0, 0)", [&] { e.CalCompo(0, 0, 0, 0); }},
        {"ChangeCompo(0, 0, 0, 0, 0, 0, language 7)", [&] { e.ChangeCompo(0, 0, 0, 0, 0, 0, 7); }},
        {"CtlValCompo(0, 0, 0, language 9)", [&] { e.CtlValCompo(0, 0, 0, 9); }},
        {"GetCompo(buffer of 4096, size 4096, language 57, 0)",
         [&] { e.GetCompo(text.as<wchar_t>(), LargeTextUnits, 57, 0); }},
        {"Identity(five buffers, each maximum 255)",
         [&] { e.Identity(strings[0], 255, strings[1], 255, strings[2], 255, strings[3], 255, strings[4], 255); }},
        {"PrintCompo line 0", printLine(0)},
        {"PrintCompo line 1", printLine(1)},
        {"PrintCompo line 100", printLine(100)},
        {"PointCompo(record)", [&] { e.PointCompo(&components[0]); }},
        {"InitFlag(record)", [&] { e.InitFlag(&components[0]); }},
        {"MakeCompo(0, 1, array of 2, 0, 0, 0, language 9)",
         [&] { e.MakeCompo(0, 1, &components.variable, 0, 0, 0, 9); }},
        {"InitParCompo(0, 1, &1, array of 2, array of 2, 0, &7, 0, 0, Double array)",
         [&] {
             e.InitParCompo(0, 1, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                            values.variable);
         }},
        {"ImagCompo(0, &bitmap, 0)", [&] { e.ImagCompo(0, handle, 0); }},
        {"SupImage(&bitmap)", [&] { e.SupImage(handle); }},
        {"DonneCompo(&bitmap, record, 1)", [&] { e.DonneCompo(handle, &components[0], 1); }},
        {"SupImage(&bitmap)", [&] { e.SupImage(handle); }},
        {"GetCompo(buffer, size 0, language 9, 0), raising", [&] { e.GetCompo(text.as<wchar_t>(), 0, 9, 0); }},
        {"GetCompo(buffer, size INT32_MIN, language 9, 0), raising",
         [&] { e.GetCompo(text.as<wchar_t>(), INT32_MIN, 9, 0); }},
        {"PrintCompo line -1, raising", printLine(-1)},
        {"MakeCompo(0, 0, empty array, 0, 0, 0, language 9), raising",
         [&] { e.MakeCompo(0, 0, &noComponents.variable, 0, 0, 0, 9); }},
        {"InitParCompo with counter 65535, raising",
         [&] {
             e.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &fullCounter, 0, 0,
                            values.variable);
         }},
    };
    for (const auto& call : calls) {
        // An export the DLL lacks is binary.exports' to judge.
        const std::string exportName = call.first.substr(0, call.first.find_first_of("( "));
        if (check.has({exportName.c_str()}))
            step(call.first, [&] { check.call(call.first, call.second); });
    }
    step("FreeLibrary", [&] { check.unload(); });
    setFloatingPointControl(original);
}
