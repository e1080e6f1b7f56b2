// PNG files <-> PaletteImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/palette_image.h"
#include "image/image_file.h"

namespace nuvolk {

// Palette images of 1 to 8 bits keep their palette and indices; grey images
// of 1 to 8 bits become a palette of all their grey levels (index = sample);
// any other is mapped colour by colour in first-appearance order and refused
// beyond 256 colours, or when a 16-bit sample is not an 8-bit value times 257.
// Transparency (tRNS, alpha) is kept in the palette's alpha and has_alpha.
// Interlaced files are read too. A damaged file: "invalid PNG file.\n".
PaletteImage read_png_file(const uint8_t* data, size_t size, const ImageReadLimits& limits);

// A palette PNG: colour table in palette order (cut to what the bit depth
// holds), the smallest bit depth for the indices, a tRNS chunk when some entry
// is not opaque, no filtering and zlib level 9.
std::vector<uint8_t> write_png_file(const PaletteImage& image);

}  // namespace nuvolk
