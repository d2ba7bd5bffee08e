// A hash of bytes that is the same on every machine and in every version:
// FNV-1a, 64 bits. Used where a number must mean the same thing across
// processes (shards, the settings' digest in the journal).
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::cli {

constexpr std::uint64_t stableHash(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// FNV-1a's low bits follow only the low bits of the input bytes (its prime
// is odd), so a remainder by a small number would split names unevenly:
// MurmurHash3's 64-bit finaliser spreads every input bit over all bits.
constexpr std::uint64_t spreadBits(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace velmora::cli
