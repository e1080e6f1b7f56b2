// The compressed container: magic "Zq", then one arithmetic-coded stream with
// the header, palette, weight and renumbering sections and the pixel body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/format_table.h"
#include "coder/arith_coder.h"
#include "model/records.h"

namespace nuvolk {

constexpr uint8_t MAGIC[2] = {'Z', 'q'};
constexpr uint32_t DIMENSION_TOTAL = 4096;  // width and height are coded below it

struct ContainerHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t version_bits = 0;
    uint32_t colour_count = 16;  // 0 when not read
};

// Header fields 2 to 7: width, height, version bits, colour bit.
void write_container_header(ArithEncoder& encoder, uint32_t width, uint32_t height, const FormatDescriptor& format);
// Stops after the version bits when bit 2 is set (colour_count is then 0).
ContainerHeader read_container_header(ArithDecoder& decoder);
// The weight section: q[k][0 .. k-1] for k = 0 .. 7, 28 values of total 65536.
void write_weight_section(ArithEncoder& encoder, const QuantizedWeights& q);
InterpolationWeights read_weight_section(ArithDecoder& decoder);
// The renumbering section from colour_order (stored index -> palette index).
void write_renumbering_section(ArithEncoder& encoder, const std::array<uint8_t, 16>& colour_order);
std::array<uint8_t, 16> read_renumbering_section(ArithDecoder& decoder);

}  // namespace nuvolk
