#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

bool Plugin::load()
{
    module = LoadLibraryW(ferolindePathBesideProgram().c_str());
    if (module == nullptr) {
        ADD_FAILURE() << "LoadLibraryW failed with error " << GetLastError();
        return false;
    }
    if (!bindFerolindeExports(module, *this)) {
        for (const TFerolindeExportEntry& entry : FerolindeExportTable)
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

TestThread::TestThread(std::function<void()> body)
    : body_(std::move(body)), handle_(CreateThread(nullptr, 0, run, this, 0, nullptr))
{
    if (handle_ == nullptr)
        throw std::bad_alloc();
}

TestThread::~TestThread()
{
    if (!returnedWithin(5000))
        TerminateThread(handle_, 1);
    CloseHandle(handle_);
}

DWORD WINAPI TestThread::run(void* self)
{
    static_cast<TestThread*>(self)->body_();
    return 0;
}

void LockedExportCalls::run()
{
    HBITMAP none = nullptr;
    plugin_.SupImage(&none);
    uint16_t counter = 0;
    const uint16_t parameterIndex = 0;
    plugin_.InitParCompo(0, 0, &parameterIndex, &components_.variable, &parameters_.variable, 0, &counter, 0, 0,
                         nullptr);
    plugin_.MakeCompo(0, 0, &components_.variable, 0, 0, 0, 9);
    plugin_.CtlValCompo(0, 0, 0, 9);
    wchar_t title[64];
    plugin_.GetCompo(title, 64, 9, 0);
}

namespace {
DWORD WINAPI takeLockOnce(void* parameter)
{
    static_cast<LockedExportCalls*>(parameter)->run();
    return 0;
}
}  // namespace

bool pluginLockIsFree(const Plugin& plugin, DWORD timeoutMilliseconds)
{
    LockedExportCalls calls(plugin);
    HANDLE thread = CreateThread(nullptr, 0, takeLockOnce, &calls, 0, nullptr);
    if (thread == nullptr)
        return false;
    const bool finished = WaitForSingleObject(thread, timeoutMilliseconds) == WAIT_OBJECT_0;
    if (!finished)
        TerminateThread(thread, 1);  // stuck on the lock: the test has failed anyway
    CloseHandle(thread);
    return finished;
}

long firstChangedByte(const FencedBuffer& buffer, uint8_t fill, size_t from)
{
    for (size_t i = from; i < buffer.size(); ++i) {
        if (buffer.data()[i] != fill)
            return static_cast<long>(i);
    }
    return -1;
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
