// The BMP subset that is read (uncompressed, 4 or 8 bits per pixel, at most
// 4095 x 4095, bottom-up rows) and the BMP file that decompression writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/console.h"
#include "image/image.h"

namespace nuvolk {

constexpr size_t BMP_HEADER_BYTES = 38;

// What the header step learns about the file, used by the later steps.
struct BmpLayout {
    uint32_t info_size = 0;
    uint32_t pixel_offset = 0;
};

// The whole BMP file in memory. The three reading steps are separate because
// the compression driver interleaves them with its own work. Each fails
// through fail_exit with exit code 9 and its message.
//
// Header: signature, compression, bits per pixel, information header size,
// dimensions; sets colour count, width and height of the image.
BmpLayout read_bmp_header(Console& console, const uint8_t* file, size_t size, Image& image);
// Colour table: the entries between the information header and the pixel
// data (at most 256 are read); components of missing entries stay 0.
void read_bmp_palette(Console& console, const uint8_t* file, size_t size, const BmpLayout& layout,
                      Image& image);
// Pixel rows from the pixel-data offset; allocates image.pixels.
void read_bmp_pixels(Console& console, const uint8_t* file, size_t size, const BmpLayout& layout,
                     Image& image);

struct BmpFile {
    std::vector<uint8_t> bytes;
    size_t head_length = 0;  // header and colour table
    size_t body_length = 0;  // pixel rows
};

// The BMP file of an image. For 16-colour images of formats 1.1 and 1.2 each
// stored index v is written as colour_order[v]; pass the identity otherwise.
// Out of memory: "out of memory.\n", exit code 4.
BmpFile build_bmp_file(Console& console, const Image& image, const std::array<uint8_t, 16>& colour_order);

std::array<uint8_t, 16> identity_colour_order();

}  // namespace nuvolk
