// Shared by the fuzz targets and the seed generator: an image made from
// fuzzer bytes and an in-memory compression of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "coder/arith_coder.h"
#include "common/console.h"
#include "common/output_stream.h"
#include "common/settings.h"
#include "image/container.h"
#include "image/image.h"
#include "image/palette_section.h"
#include "model/encoding_sequence.h"

namespace nuvolk::fuzz {

// Byte 0: colour count (bit 0) and format (bits 1-2, 3 reads as 1.2);
// byte 1: width 0..15 and height 0..15 in the two nibbles (plus 1 each when
// bit 3 of byte 0 is set, so 1 x 1 up to 16 x 16); byte 2: palette mode;
// the rest: pixel indices, repeated as needed.
struct FuzzImage {
    Image image;
    Settings settings;
};

inline FuzzImage image_from_bytes(const uint8_t* data, size_t size) {
    FuzzImage f;
    uint8_t b0 = size > 0 ? data[0] : 0;
    uint8_t b1 = size > 1 ? data[1] : 0x11;
    uint8_t b2 = size > 2 ? data[2] : 0;
    f.image.set_colour_count((b0 & 1) ? 256 : 16);
    int format = (b0 >> 1) & 3;
    f.settings.format_version = format == 3 ? FORMAT_1_2 : format;
    f.settings.check_interval = 1 + ((b0 >> 4) & 3);
    f.settings.no_aitken = (b0 & 0x40) != 0;
    f.settings.no_palette_compression = (b0 & 0x80) != 0;
    int extra = (b0 & 8) ? 1 : 0;
    f.image.width = (b1 & 15) + extra;
    f.image.height = (b1 >> 4) + extra;
    const uint8_t* body = size > 3 ? data + 3 : nullptr;
    size_t body_size = size > 3 ? size - 3 : 0;
    f.image.pixels.resize(f.image.pixel_count());
    for (size_t i = 0; i < f.image.pixels.size(); ++i) {
        uint8_t v = body_size ? body[i % body_size] : 0;
        f.image.pixels[i] = f.image.colour_count == 16 ? (v & 15) : v;
    }
    for (int i = 0; i < 3 * f.image.colour_count; ++i) {
        switch (b2 & 3) {
            case 0: f.image.palette[i] = 17 * ((i * 7 + b2) % 16); break;  // levels only
            case 1: f.image.palette[i] = (i * 37 + b2) % 256; break;
            case 2: f.image.palette[i] = (i % 3) ? 0 : 255; break;          // two values
            default: f.image.palette[i] = body_size ? body[i % body_size] : 0; break;
        }
    }
    // Narrow images are never written in format 1.2.
    if (f.image.width <= 4 && f.settings.format_version == FORMAT_1_2) f.settings.format_version = FORMAT_1_1;
    return f;
}

// The whole compressed file of image; image.pixels ends up as the stored
// (possibly renumbered) indices.
inline std::vector<uint8_t> compress_to_memory(Image& image, const Settings& settings, Console& console) {
    OutputStream out(console);
    out.put('Z');
    out.put('q');
    ArithEncoder encoder(out);
    write_container_header(encoder, image, settings.format_version);
    code_palette(encoder, image, settings, console);
    encode_body(encoder, image, settings, console, nullptr);
    out.flush();
    return out.memory();
}

}  // namespace nuvolk::fuzz
