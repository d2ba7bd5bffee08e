// SplitMix64: the small, fully specified pseudo-random generator behind the
// sample pictures' noise. The same seed always gives the same sequence, on
// every machine. A plain value; not shared between threads.
#pragma once

#include <cstdint>

namespace velmora {

struct SplitMix64 {
    std::uint64_t state = 0;

    explicit SplitMix64(std::uint64_t seed) : state(seed) {}

    // The next 64-bit output (all arithmetic wraps modulo 2^64).
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A uniform number in [0, 1) from the top 53 bits of the next output.
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
};

}  // namespace velmora
