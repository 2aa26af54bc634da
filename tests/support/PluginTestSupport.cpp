#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

bool Plugin::load()
{
    module = LoadLibraryW(ferolindePathBesideProgram().c_str());
    if (module == nullptr) {
        ADD_FAILURE() << "LoadLibraryW failed with error " << GetLastError();
        return false;
    }
    if (!bindFerolindeExports(module, *this)) {
        for (const ExportOrdinal& entry : ExportTable)
            EXPECT_NE(GetProcAddress(module, entry.name), nullptr) << "export " << entry.name << " is missing";
    }
    return true;
}

void Plugin::unload()
{
    if (module != nullptr)
        FreeLibrary(module);
    module = nullptr;
    static_cast<TFerolindeExports&>(*this) = TFerolindeExports{};
}

namespace {
void runStdFunction(void* context)
{
    (*static_cast<const std::function<void()>*>(context))();
}
}  // namespace

CaughtException catchingSeh(const std::function<void()>& call)
{
    CaughtException caught;
    callCatchingSeh(runStdFunction, const_cast<std::function<void()>*>(&call), &caught);
    return caught;
}

namespace {
DWORD WINAPI takeLockOnce(void* parameter)
{
    // SupImage takes the lock and, given a null handle, changes nothing else.
    const Plugin* plugin = static_cast<const Plugin*>(parameter);
    HBITMAP none = nullptr;
    plugin->SupImage(&none);
    return 0;
}
}  // namespace

bool pluginLockIsFree(const Plugin& plugin, DWORD timeoutMilliseconds)
{
    HANDLE thread = CreateThread(nullptr, 0, takeLockOnce, const_cast<Plugin*>(&plugin), 0, nullptr);
    if (thread == nullptr)
        return false;
    const bool finished = WaitForSingleObject(thread, timeoutMilliseconds) == WAIT_OBJECT_0;
    if (!finished)
        TerminateThread(thread, 1);  // stuck on the lock: the test has failed anyway
    CloseHandle(thread);
    return finished;
}

std::wstring wideString(const wchar_t* text)
{
    return std::wstring(text);
}

std::string printable(const std::wstring& text)
{
    std::string out;
    for (wchar_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out;
}
