// What the BMP readers and the source record share: little-endian fields and
// the compression codes of the information header.
#pragma once

#include <cstdint>

namespace nuvolk::bmp_fields {

constexpr uint32_t PLAIN = 0;
constexpr uint32_t RLE8 = 1;
constexpr uint32_t RLE4 = 2;
constexpr uint32_t BIT_FIELDS = 3;

inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace nuvolk::bmp_fields
