// The BMP files beyond the plain 4- and 8-bit ones: 1 bit per pixel, RLE4
// and RLE8, the 12-byte header of OS/2, and 24- and 32-bit pixels of at most
// 256 colours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/palette_image.h"
#include "image/image_file.h"

namespace nuvolk {

// True when the file is one of the kinds above; every other file (the plain
// 4- and 8-bit files and all that is refused) goes to the plain reader, which
// keeps its own messages.
bool is_bmp_variant(const uint8_t* data, size_t size);

// Reads such a file. Rows are bottom-up, as in the plain files (top-down
// rows: "no support BMP format.\n").
//  - 1, 4 and 8 bits: the palette has 2, 16 or 256 entries, taken from the
//    colour table (missing entries are black), the indices as stored.
//  - RLE: pixels that the data skips (delta, end of line, early end of the
//    picture) are index 0; runs may go on into the row's padding (to the
//    stored row length), whose pixels are dropped; a run past that, a move
//    past the picture or data that ends before the picture does: "invalid
//    BMP file.\n".
//  - 24 and 32 bits: colours in first-appearance order (see
//    colour_mapping.h); more than 256: refused. The fourth byte of a 32-bit
//    pixel is alpha only when bit fields say so.
PaletteImage read_bmp_variant(const uint8_t* data, size_t size, const ImageReadLimits& limits);

}  // namespace nuvolk
