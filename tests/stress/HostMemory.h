// Host memory for long call sequences: a few stretches reserved once, each
// ending at a PAGE_NOACCESS page. Before a call a host object is placed at the
// end of a stretch between runs of canary bytes, and an image of what the
// whole window must hold afterwards is kept beside it for the model to edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PluginTestSupport.h"

class HostRegion {
public:
    static constexpr size_t FrontCanaryBytes = 16;

    explicit HostRegion(size_t capacity);

    // Places an object of `bytes` bytes with `tail` canary bytes between it
    // and the fence (tail 0: its last byte touches the fence); the object and
    // the canaries hold `poison`. Returns the object.
    uint8_t* place(size_t bytes, size_t tail, uint8_t poison);
    // Sets bytes of the object both in memory and in the expected image.
    void preset(size_t offset, const void* data, size_t count);

    uint8_t* object() const { return object_; }
    uint8_t* expected() { return image_.data() + FrontCanaryBytes; }  // the object's expected bytes
    size_t bytes() const { return bytes_; }

    // Offset from the object's first byte of the first byte, canaries
    // included, that differs from the image; false when all match.
    bool firstDifference(long& offset) const;

private:
    FencedBuffer memory_;
    uint8_t* object_ = nullptr;
    size_t bytes_ = 0;
    std::vector<uint8_t> image_;  // front canaries, object, tail canaries
};
