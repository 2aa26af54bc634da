// Shared helpers for tests that use Ferolinde.dll the way a host does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ferolinde.h"
#include "FerolindeExports.h"
#include "SehCatch.h"

// The plug-in loaded with LoadLibraryW and every export bound by name.
struct Plugin : TFerolindeExports {
    HMODULE module = nullptr;

    // Loads the Ferolinde.dll that sits beside the test program.
    // Fails the current test (and leaves module null) if it cannot.
    bool load();
    void unload();
};

// The export table a host may bind to, by name and by ordinal.
using ExportOrdinal = TFerolindeExportEntry;
inline constexpr const auto& ExportTable = FerolindeExportTable;

// True when `address` lies in a section of the loaded `module` that holds
// code, as its section headers say.
bool insideModuleCode(HMODULE module, uintptr_t address);

// Runs `call`; returns what it raised (raised == 0 when it returned).
CaughtException catchingSeh(const std::function<void()>& call);

// True when another thread can take the plug-in's lock within the timeout,
// through each export of LockedExportCalls. (The lock is recursive, so only
// another thread can tell.)
bool pluginLockIsFree(const Plugin& plugin, DWORD timeoutMilliseconds = 5000);

// Host memory whose last byte is followed by a PAGE_NOACCESS page, so a write
// one byte too far faults instead of passing unseen.
class FencedBuffer {
public:
    explicit FencedBuffer(size_t bytes, uint8_t fill = 0xCC);
    ~FencedBuffer();
    FencedBuffer(const FencedBuffer&) = delete;
    FencedBuffer& operator=(const FencedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    template <typename T> T* as() const { return reinterpret_cast<T*>(data_); }

private:
    uint8_t* base_ = nullptr;
    size_t reserved_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// A host dynamic array laid out as the host lays it out: 4 unused bytes, a
// 32-bit reference count, the 64-bit element count, then the elements; its
// end fenced by a PAGE_NOACCESS page. `variable` is what the host passes.
template <typename Element>
class HostArray {
public:
    explicit HostArray(size_t count, uint8_t fill = 0xAB, int32_t referenceCount = 1)
        : memory_(sizeof(THostArrayHeader) + count * sizeof(Element), fill)
    {
        THostArrayHeader header{};
        std::memset(&header, fill, sizeof header);
        header.referenceCount = referenceCount;
        header.count = static_cast<int64_t>(count);
        std::memcpy(memory_.data(), &header, sizeof header);
        variable = count == 0 ? nullptr : reinterpret_cast<Element*>(memory_.data() + sizeof header);
        count_ = count;
    }
    Element* variable;  // null for an empty array, else element 0
    Element& operator[](size_t i) const { return elements()[i]; }
    Element* elements() const { return reinterpret_cast<Element*>(memory_.data() + sizeof(THostArrayHeader)); }
    THostArrayHeader& header() const { return *reinterpret_cast<THostArrayHeader*>(memory_.data()); }
    size_t count() const { return count_; }
    const uint8_t* bytes() const { return memory_.data(); }
    size_t byteCount() const { return memory_.size(); }

private:
    FencedBuffer memory_;
    size_t count_;
};

// A thread running `body`. Going out of scope waits for it, at most 5 s, and
// then ends it: a test that failed must not hang.
class TestThread {
public:
    explicit TestThread(std::function<void()> body);
    ~TestThread();
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    HANDLE handle() const { return handle_; }
    bool returnedWithin(DWORD milliseconds) const
    {
        return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0;
    }

private:
    static DWORD WINAPI run(void* self);
    std::function<void()> body_;
    HANDLE handle_;
};

// One call into each of several exports that take the plug-in's lock, so
// that a check of the lock does not rest on one export's guard: SupImage with
// a null handle and InitParCompo on records of its own (neither touches the
// language), MakeCompo, CtlValCompo and GetCompo with English. No host can
// read the stored language back: every title request stores its own first.
class LockedExportCalls {
public:
    explicit LockedExportCalls(const Plugin& plugin) : plugin_(plugin) {}
    void run();

private:
    const Plugin& plugin_;
    HostArray<TCompo> components_{1};
    HostArray<TParCompo> parameters_{1};
};

// A UTF-16 string from a zero-terminated buffer.
std::wstring wideString(const wchar_t* text);
// Readable form of a UTF-16 string for failure messages (\uXXXX for non-ASCII).
std::string printable(const std::wstring& text);
