/*
 * Fills 16 bytes from the random source, sets the version and variant bits, and prints them as
 * text.
 */
#include "output/Uuid.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace velmora {

std::string makeUuidString() {
    // std::random_device draws from the kernel's random source on Linux.
    thread_local std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = source();
        // Lowest byte first: 0x11223344 is stored as 44, 33, 22, 11.
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = std::uint8_t(word >> (8 * k));
    }
    // 0xAB becomes 0x4B, so the third group starts with 4.
    bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    // 32 digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace velmora
