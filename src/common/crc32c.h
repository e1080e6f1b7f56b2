// CRC-32C (Castagnoli polynomial, reflected 0x82F63B78, initial and final
// value 0xFFFFFFFF), the checksum of the dense format's image data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvolk {

// Continues a checksum: crc32c(crc32c(0, a), b) is the checksum of a then b.
uint32_t crc32c(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace nuvolk
