// Shared by the fuzz targets and the seed generator: an image made from
// fuzzer bytes and an in-memory compression of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec.h"

namespace nuvolk::fuzz {

// Byte 0: colour count (bit 0), format (bits 1-2, 3 reads as 1.2), check
// interval (bits 4-5), no acceleration (bit 6), plain palette (bit 7);
// byte 1: width 0..15 and height 0..15 in the two nibbles (plus 1 each when
// bit 3 of byte 0 is set, so 1 x 1 up to 16 x 16; both times 3 when bit 6 of
// byte 2 is set); byte 2: palette mode (bits 0-1), threshold (bits 2-3), loop
// limit (bits 4-5); the rest: pixel indices, repeated as needed.
struct FuzzImage {
    PaletteImage image;
    EncodeOptions options;
};

inline FuzzImage image_from_bytes(const uint8_t* data, size_t size) {
    FuzzImage f;
    uint8_t b0 = size > 0 ? data[0] : 0;
    uint8_t b1 = size > 1 ? data[1] : 0x11;
    uint8_t b2 = size > 2 ? data[2] : 0;
    const int colours = (b0 & 1) ? 256 : 16;
    int format = (b0 >> 1) & 3;
    f.options.format = static_cast<FormatVersion>(format == 3 ? 2 : format);
    f.options.check_interval = 1 + ((b0 >> 4) & 3);
    f.options.no_aitken = (b0 & 0x40) != 0;
    f.options.no_palette_compression = (b0 & 0x80) != 0;
    int extra = (b0 & 8) ? 1 : 0;
    const int scale = (b2 & 0x40) ? 3 : 1;
    f.image.width = static_cast<uint32_t>(((b1 & 15) + extra) * scale);
    f.image.height = static_cast<uint32_t>(((b1 >> 4) + extra) * scale);
    static const double thresholds[4] = {2.0, 0.1, 50.0, 1e-6};
    static const int32_t loop_limits[4] = {2147483647, 1, 5, 2};
    f.options.threshold = thresholds[(b2 >> 2) & 3];
    f.options.loop_limit = loop_limits[(b2 >> 4) & 3];
    const uint8_t* body = size > 3 ? data + 3 : nullptr;
    size_t body_size = size > 3 ? size - 3 : 0;
    f.image.indices.resize(f.image.pixel_count());
    for (size_t i = 0; i < f.image.indices.size(); ++i) {
        uint8_t v = body_size ? body[i % body_size] : 0;
        f.image.indices[i] = colours == 16 ? (v & 15) : v;
    }
    // Components in file order: blue, green, red of each entry.
    f.image.palette.resize(static_cast<size_t>(colours));
    for (int i = 0; i < 3 * colours; ++i) {
        uint8_t c;
        switch (b2 & 3) {
            case 0: c = static_cast<uint8_t>(17 * ((i * 7 + b2) % 16)); break;  // levels only
            case 1: c = static_cast<uint8_t>((i * 37 + b2) % 256); break;
            case 2: c = (i % 3) ? 0 : 255; break;  // two values
            default: c = body_size ? body[i % body_size] : 0; break;
        }
        PaletteEntry& entry = f.image.palette[static_cast<size_t>(i / 3)];
        (i % 3 == 0 ? entry.blue : i % 3 == 1 ? entry.green : entry.red) = c;
    }
    return f;
}

// The whole compressed file of image.
inline std::vector<uint8_t> compress_to_memory(const PaletteImage& image, const EncodeOptions& options,
                                               Reporter& reporter) {
    MemorySink sink;
    encode_image(image, options, sink, reporter);
    return sink.bytes;
}

}  // namespace nuvolk::fuzz
