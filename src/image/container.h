// The compressed container: magic "Zq", then one arithmetic-coded stream with
// the header, palette, weight and renumbering sections and the pixel body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "coder/arith_coder.h"
#include "common/console.h"
#include "image/image.h"
#include "model/records.h"

namespace nuvolk {

// Header fields 2 to 7: width, height, version bits, colour bit.
void write_container_header(ArithEncoder& encoder, const Image& image, int32_t format);
// The weight section: q[k][0 .. k-1] for k = 0 .. 7, 28 values of total 65536.
void write_weight_section(ArithEncoder& encoder, const QuantizedWeights& q);
InterpolationWeights read_weight_section(ArithDecoder& decoder);
// The renumbering section from colour_order (stored index -> palette index).
void write_renumbering_section(ArithEncoder& encoder, const std::array<uint8_t, 16>& colour_order);
std::array<uint8_t, 16> read_renumbering_section(ArithDecoder& decoder);

struct DecodeLimits {
    // Larger images end with "out of memory.\n", exit code 4 (fuzzing keeps
    // runs short with a small cap).
    uint64_t max_pixels = UINT64_MAX;
};

struct DecodedFile {
    // verify off: a complete BMP file; verify on: the 3 x colour count palette
    // components, one per byte, then the stored pixel indices.
    std::vector<uint8_t> buffer;
    size_t head_length = 0;
    size_t body_length = 0;
};

// Decodes a whole compressed file. Without verify it reports
// "%d x %d   %d color (1.%d-format)\n" after the caller's name line.
DecodedFile decode_container(const uint8_t* data, size_t size, bool verify, Console& console,
                             const DecodeLimits& limits = {});

}  // namespace nuvolk
