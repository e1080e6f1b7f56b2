// Image files made in the tests with the libraries the program uses, and by
// hand where a test needs a file those libraries would not write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/palette_image.h"

namespace nuvolk::test {

// A PNG through the library's encoder. rows: packed samples as the file
// holds them (16-bit samples big-endian), height rows of equal length.
struct PngRecipe {
    uint32_t width = 1;
    uint32_t height = 1;
    uint8_t colour_type = 3;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    uint8_t bit_depth = 8;
    bool interlaced = false;
    std::vector<uint8_t> rows;
    std::vector<PaletteEntry> palette;  // PLTE, for colour type 3
    std::vector<uint8_t> trns;          // raw tRNS chunk data; empty = none
};
std::vector<uint8_t> make_png(const PngRecipe& recipe);

// Samples of bits each (1, 2, 4, 8) packed into rows the way PNG and BMP
// store them: first sample in the high bits, each row padded to whole bytes
// and then to a multiple of row_align bytes.
std::vector<uint8_t> pack_rows(const std::vector<uint8_t>& samples, uint32_t width, uint32_t height, int bits,
                               size_t row_align = 1);

// One PNG chunk with its length and checksum.
std::vector<uint8_t> png_chunk(const char type[4], const std::vector<uint8_t>& data);
// Recomputes the checksum of the chunk that starts at offset at.
void fix_png_crc(std::vector<uint8_t>& png, size_t at);

// A GIF through the library's encoder.
struct GifFrame {
    uint32_t left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    std::vector<PaletteEntry> local_table;  // empty = none
    int transparent = -1;                   // graphic control block when >= 0
    std::vector<uint8_t> indices;           // top row first
};
struct GifRecipe {
    uint32_t width = 1, height = 1;
    std::vector<PaletteEntry> global_table;  // size a power of two, or empty
    std::vector<GifFrame> frames;
};
std::vector<uint8_t> make_gif(const GifRecipe& recipe);

// A BMP file: file header, an information header of info_size bytes (12 for
// OS/2: 16-bit width and height) with the given fields, then extra bytes (bit
// masks), the colour table and the pixel data; the pixel offset points just
// past the table.
struct BmpRecipe {
    uint32_t info_size = 40;
    int32_t width = 1, height = 1;
    uint16_t bits = 8;
    uint32_t compression = 0;
    std::vector<uint8_t> extra;
    std::vector<PaletteEntry> table;  // written as 4 bytes each (3 for OS/2)
    std::vector<uint8_t> pixels;
};
std::vector<uint8_t> make_bmp_file(const BmpRecipe& recipe);

// A palette of n distinct opaque colours, deterministic.
std::vector<PaletteEntry> sample_palette(size_t n, uint32_t seed = 1);
// count indices below colours, deterministic, with runs.
std::vector<uint8_t> sample_indices(size_t count, uint32_t colours, uint32_t seed = 1);

// True when ImageMagick's convert and compare are on PATH.
bool have_convert();
// Runs a shell command; true when it exits with 0.
bool run_command(const std::string& command);

}  // namespace nuvolk::test

namespace nuvolk::test {

// BMP files of every kind the readers take, each with bytes a plain writer
// would not write (resolution fields, reserved colour-table bytes, non-zero
// row padding, a gap before the pixels, trailing bytes), for checks that a
// file comes back byte for byte.
struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};
std::vector<NamedFile> bmp_files_with_odd_bytes();

}  // namespace nuvolk::test
