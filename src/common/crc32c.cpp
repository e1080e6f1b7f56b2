/*
 * Computes the checksum bytewise through a table built at compile time.
 */
#include "common/crc32c.h"

#include <array>

namespace nuvolk {

namespace {

constexpr std::array<uint32_t, 256> TABLE = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // The subtraction gives an all-ones mask when the low bit is set, else zero.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
        t[i] = c;
    }
    return t;
}();

}  // namespace

uint32_t crc32c(uint32_t crc, const uint8_t* data, size_t size) {
    // Chained calls cancel the closing inversion here.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = TABLE[(crc ^ data[i]) & 255] ^ (crc >> 8);
    return ~crc;
}

}  // namespace nuvolk
