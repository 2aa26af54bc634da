// The seeded draws of the random calls (the stress test's and plughost
// check's): a printed seed given back repeats a run call for call.
#pragma once

#include <cstddef>
#include <cstdint>

// splitmix64: small, fast, and the same sequence from a seed on every
// platform and with every compiler and standard library.
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t bound) { return next() % bound; }
    bool percent(unsigned chance) { return below(100) < chance; }
    template <typename T, size_t N> T pick(const T (&choices)[N]) { return choices[below(N)]; }

private:
    uint64_t state_;
};

// An index into a host array of `count` elements: mostly a valid one, else
// one around the count or far beyond it.
inline uint16_t drawIndex(SeededRandom& random, int64_t count)
{
    const unsigned kind = static_cast<unsigned>(random.below(10));
    if (kind < 7 && count > 0)
        return static_cast<uint16_t>(random.below(static_cast<uint64_t>(count)));
    if (kind < 9)
        return static_cast<uint16_t>(count + static_cast<int64_t>(random.below(3)) - 1);
    return random.pick<uint16_t>({32767, 32768, 65534, 65535});
}

// A short string's maximum at the edges: of its low byte, which is all a
// callee may use, and of its sign.
inline int32_t drawEdgeMaximum(SeededRandom& random)
{
    return random.pick<int32_t>(
        {0, 1, 2, 254, 255, 256, 257, 0x103, 0x1FF, -1, -255, -256, INT32_MIN, INT32_MAX, 0x7FFFFF00});
}

// The Boolean argument's low byte: false, true and other non-zero values.
inline uint8_t drawBooleanByte(SeededRandom& random)
{
    return random.pick<uint8_t>({0, 0, 1, 1, 2, 0x80, 0xFF, static_cast<uint8_t>(random.next())});
}

// What host memory holds before a call, and how many `unit`s of it follow an
// object before the fence (mostly none: one byte too many faults at once).
inline uint8_t drawPoison(SeededRandom& random)
{
    return random.pick<uint8_t>({0xCC, 0xAB, 0xFF, 0x00, 0x5A});
}

inline size_t drawTail(SeededRandom& random, size_t unit)
{
    return unit * random.pick<size_t>({0, 0, 0, 1, 2, 8});
}
