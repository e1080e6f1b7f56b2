/*
 * Decodes a compressed file into a BMP file or, for verify, into plain palette and index bytes,
 * and writes the header fields that such a file starts with. The sections and the pixels share one
 * arithmetic decoder whose state runs on from value to value, so they must be read in the order
 * they were written and with the same totals. The colour count and format from the header then
 * choose the pixel decoder.
 */
#include "image/container.h"

#include <cstring>

#include "common/failure.h"
#include "common/memory.h"
#include "common/settings.h"
#include "image/bmp.h"
#include "image/palette_section.h"
#include "model16/pixel_coder16.h"
#include "model256/pixel_coder256_v10.h"
#include "model256/pixel_coder256_v12.h"

namespace nuvolk {

namespace {

// Reads back a value that was coded as the interval v to v + 1 of total, so the result lies in 0
// to total - 1. decode_target finds the value and decode_interval moves the decoder past it;
// without the second step the next read would be out of step.
int32_t read_value(ArithDecoder& decoder, int32_t total) {
    int32_t v = decoder.decode_target(total);
    decoder.decode_interval(v, v + 1, total);
    return v;
}

}  // namespace

// Width and height must be 0 to 4095 to fit the total of 4096. The version bits are 0 for 1.0,
// then 1, 0, 0 for 1.1 and 1, 0, 1 for 1.2.
void write_container_header(ArithEncoder& encoder, const Image& image, int32_t format) {
    encoder.encode_interval(image.width, image.width + 1, 4096);
    encoder.encode_interval(image.height, image.height + 1, 4096);
    if (format == FORMAT_1_0) {
        encoder.encode_interval(0, 1, 2);
    } else {
        encoder.encode_interval(1, 2, 2);
        encoder.encode_interval(0, 1, 2);
        int32_t bit = format == FORMAT_1_2 ? 1 : 0;
        encoder.encode_interval(bit, bit + 1, 2);
    }
    int32_t colour_bit = image.colour_count == 256 ? 1 : 0;
    encoder.encode_interval(colour_bit, colour_bit + 1, 2);
}

DecodedFile decode_container(const uint8_t* data, size_t size, bool verify, Console& console,
                             const DecodeLimits& limits) {
    if (size < 2 || data[0] != 'Z' || data[1] != 'q') fail(console, "invalid ZQX file.\n", 2);
    ArithDecoder decoder(console, data, size, 2);

    Image image;
    image.width = read_value(decoder, 4096);
    image.height = read_value(decoder, 4096);
    int32_t format = FORMAT_1_0;
    if (read_value(decoder, 2) == 1) {
        int32_t later = read_value(decoder, 2);
        int32_t third = read_value(decoder, 2);
        // The writer puts 0 in this bit, so a 1 marks a format this decoder does not know.
        if (later == 1) fail(console, "no support ZQX format.\n", 9);
        format = third == 1 ? FORMAT_1_2 : FORMAT_1_1;
    }
    image.set_colour_count(read_value(decoder, 2) == 1 ? 256 : 16);
    if (!verify) {
        console.report("%d x %d   %d color", image.width, image.height, image.colour_count);
        console.report(" (1.%d-format)\n", format);
    }

    decode_palette(decoder, image, format);

    // At least one byte, so that a reader of "the first pixel" of an empty
    // image stays inside the buffer.
    const uint64_t pixel_count = image.pixel_count();
    if (pixel_count > limits.max_pixels) fail(console, "out of memory.\n", 4);
    if (!try_resize(image.pixels, pixel_count > 0 ? pixel_count : 1)) fail(console, "out of memory.\n", 4);

    InterpolationWeights weights = read_weight_section(decoder);
    std::array<uint8_t, 16> colour_order = identity_colour_order();
    // Files of 256 colours and of format 1.0 hold no renumbering section; reading one there would
    // eat into the pixel data, so they keep the identity order.
    if (image.colour_count == 16 && format != FORMAT_1_0) colour_order = read_renumbering_section(decoder);

    if (image.colour_count == 16) {
        if (format == FORMAT_1_0)
            decode_pixels_16_v10(decoder, image, weights, console);
        else if (format == FORMAT_1_1)
            decode_pixels_16_v11(decoder, image, weights, console);
        else
            decode_pixels_16_v12(decoder, image, weights, console);
    } else if (format == FORMAT_1_2) {
        decode_pixels_256_v12(decoder, image, weights, console);
    } else {
        decode_pixels_256_v10(decoder, image, weights, format, console);
    }

    DecodedFile result;
    if (!verify) {
        BmpFile bmp = build_bmp_file(console, image, colour_order);
        result.buffer = std::move(bmp.bytes);
        result.head_length = bmp.head_length;
        result.body_length = bmp.body_length;
        return result;
    }
    // With verify the stored indices go out without colour_order applied. A 16-colour picture
    // gives 48 palette bytes, then one byte per pixel.
    result.head_length = 3 * static_cast<size_t>(image.colour_count);
    result.body_length = static_cast<size_t>(pixel_count);
    if (!try_resize(result.buffer, result.head_length + result.body_length)) fail(console, "out of memory.\n", 4);
    for (size_t i = 0; i < result.head_length; ++i) result.buffer[i] = static_cast<uint8_t>(image.palette[i]);
    // Copies pixel_count bytes, not pixels.size(), which is 1 for an empty picture.
    if (pixel_count > 0) std::memcpy(result.buffer.data() + result.head_length, image.pixels.data(), pixel_count);
    return result;
}

}  // namespace nuvolk
