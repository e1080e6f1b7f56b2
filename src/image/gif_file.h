// GIF files <-> PaletteImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/palette_image.h"
#include "image/image_file.h"

namespace nuvolk {

// The first image of the file at its own size, with its local colour table
// or else the global one; a transparent index of the image's graphic control
// block becomes an entry of alpha 0. *more_frames tells whether another
// image follows. A damaged file: "invalid GIF file.\n".
PaletteImage read_gif_file(const uint8_t* data, size_t size, const ImageReadLimits& limits, bool* more_frames);

// A single-image GIF: global colour table of the smallest power of two that
// holds the indices, in palette order; a graphic control block marks the
// entry of alpha 0 when there is one (other partial alpha cannot be written).
std::vector<uint8_t> write_gif_file(const PaletteImage& image);

}  // namespace nuvolk
