// BMP files <-> PaletteImage: the subset that is read (uncompressed, 4 or 8
// bits per pixel, at most 4095 x 4095 unless the caller allows more,
// bottom-up rows) and the file that
// decompression writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/palette_image.h"

namespace nuvolk {

constexpr size_t BMP_HEADER_BYTES = 38;
constexpr int32_t BMP_MAX_DIMENSION = 4095;

// What the header step learns about the file, used by the later steps.
struct BmpLayout {
    uint32_t info_size = 0;
    uint32_t pixel_offset = 0;
    uint16_t bits = 0;  // 4 or 8 bits per pixel
};

// The whole BMP file in memory. The three reading steps are separate because
// the program reports between them. Each fails with Failure, exit code 9 and
// its message.
//
// Header: signature, compression, bits per pixel, information header size,
// dimensions (at most max_dimension each, "too large BMP file.\n"
// beyond); sets width and height of the image and gives it a palette of 16
// (4 bits) or 256 (8 bits) black entries.
BmpLayout read_bmp_header(const uint8_t* file, size_t size, PaletteImage& image,
                          int32_t max_dimension = BMP_MAX_DIMENSION);
// Colour table: the entries between the information header and the pixel
// data (at most 256 are read; those beyond the palette are skipped); entries
// the file lacks stay black.
void read_bmp_palette(const uint8_t* file, size_t size, const BmpLayout& layout, PaletteImage& image);
// Pixel rows from the pixel-data offset; allocates image.indices once the
// file is known to hold them.
void read_bmp_pixels(const uint8_t* file, size_t size, const BmpLayout& layout, PaletteImage& image);
// The three steps in turn.
PaletteImage read_bmp(const uint8_t* file, size_t size, int32_t max_dimension = BMP_MAX_DIMENSION);

// The BMP file of an image: 4 bits per pixel with 16 colour-table entries for
// a palette of at most 16 entries, else 8 bits with 256 (missing entries
// black). Out of memory: "out of memory.\n", exit code 4.
std::vector<uint8_t> write_bmp(const PaletteImage& image);

}  // namespace nuvolk
