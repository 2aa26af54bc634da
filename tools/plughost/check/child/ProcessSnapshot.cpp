#include "ProcessSnapshot.h"

#include <winternl.h>

#include "Console.h"
#include "ModuleImage.h"

namespace {

// The loader's own list of the process's modules: read in the process, where
// a Toolhelp32 snapshot of them costs Wine's server a request for each.
std::set<HMODULE> loadedModuleHandles()
{
    std::set<HMODULE> modules;
    const PEB* peb = nullptr;
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));  // the process's PEB, from its x64 TEB
    const LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink)
        modules.insert(
            static_cast<HMODULE>(CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks)->DllBase));
    return modules;
}

}  // namespace

ProcessSnapshot::ProcessSnapshot(const std::wstring& dllName)
    : dllLoaded_(GetModuleHandleW(dllName.c_str()) != nullptr),
#ifdef HAVE_FLOATING_POINT_CONTROL
      floatingPoint_(readFloatingPointControl()),
#endif
      settings_(hostSettingsNow())
{
    // After the settings, whose reading may load a module of the platform once.
    modules_ = loadedModuleHandles();
}

std::string ProcessSnapshot::leftIn(const ProcessSnapshot& after) const
{
    if (after.dllLoaded_ && !dllLoaded_)
        return "the DLL still loaded";
    for (HMODULE module : after.modules_)
        if (modules_.count(module) == 0)
            return "the module " + utf8(moduleFileName(module)) + " loaded";
#ifdef HAVE_FLOATING_POINT_CONTROL
    if (!(after.floatingPoint_ == floatingPoint_))
        return "the floating-point control " + floatingPointControlText(after.floatingPoint_);
#endif
    const std::vector<std::string> changed = settingChanges(settings_, after.settings_, true, true);
    if (!changed.empty())
        return changed.front();
    const std::vector<std::string> opened = windowsOpened(settings_, after.settings_);
    if (!opened.empty() || after.settings_.windows.size() != settings_.windows.size())
        return opened.empty() ? "a window closed" : opened.front();
    return "";
}
