// The record that lets a BMP file be rebuilt byte for byte from its decoded
// palette and indices (PaletteImage::source_extra of a BMP source).
//
// The record names the file's shape (header size, bit depth, compression,
// colour-table entry count, and the table place, pixel offset and length
// where they are not the ones a file without gaps has); from the shape and
// the picture a predicted file is built, and the record keeps only the bytes
// where the real file differs from it. For plain and direct-colour files that
// is a few header fields at most (4 or 5 bytes of record in all); the pixel
// data of run-length files is not predicted, so their coded rows are kept
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/palette_image.h"

namespace nuvolk {

// What a BMP reader knows about the file it has read.
struct BmpShape {
    uint32_t pixel_offset = 0;
    uint32_t info_size = 0;
    uint32_t bits = 0;         // 1, 4, 8, 24 or 32
    uint32_t compression = 0;  // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
    bool alpha = false;        // 32 bits: the fourth byte is alpha
    uint64_t table_start = 0;
    uint32_t entry_bytes = 4;    // 3 for the 12-byte header
    uint32_t table_entries = 0;  // entries the palette holds (at most its size)
};

// The record of file for the image read from it; empty when a record would
// not restore it (a file far larger than its picture).
std::vector<uint8_t> bmp_source_record(const uint8_t* file, size_t size, const BmpShape& shape,
                                       const PaletteImage& image);

// The file that image.source_extra describes, checked by reading it back:
// empty unless it holds exactly the image's palette and indices (no record,
// a damaged one, or one of another picture).
std::vector<uint8_t> restore_bmp_source(const PaletteImage& image);

}  // namespace nuvolk
