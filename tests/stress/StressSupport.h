// What the stress tests share beside tests/support: fenced host memory with
// guard bytes in front, the web address as the plug-in gives it, and hex
// numbers for failure messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Expected.h"
#include "PluginTestSupport.h"
#include "WideExports.h"

// "0x..." for failure messages.
std::string hex(uint64_t value);

// Host memory that ends at a PAGE_NOACCESS page and starts after a run of
// guard bytes, so a write past either end is seen: past the end it faults,
// before the start it changes a guard byte.
class FencedBytes {
public:
    static constexpr size_t GuardBytes = 32;
    FencedBytes(size_t bytes, uint8_t fill);
    uint8_t* data() const { return memory_.data() + GuardBytes; }
    size_t size() const { return memory_.size() - GuardBytes; }
    template <typename T> T* as() const { return reinterpret_cast<T*>(data()); }
    bool guardIntact() const;
    // Index of the first byte that differs from `expected` (size() bytes), or -1.
    long firstDifference(const uint8_t* expected) const;

private:
    FencedBuffer memory_;
    uint8_t fill_;
};

// The web address the plug-in hands out, checked for its shape (see
// ChosenWebSite).
std::string webSiteOf(const Plugin& plugin);
