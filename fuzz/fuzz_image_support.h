// Shared by the image-file fuzz targets: what every image that was read must
// satisfy, and a round trip through a writer.
#pragma once

#include <cstdio>
#include <vector>

#include "common/failure.h"
#include "common/palette_image.h"
#include "fuzz_defect.h"
#include "image/gif_file.h"
#include "image/image_file.h"
#include "image/png_file.h"

namespace nuvolk::fuzz {

// Small enough for many runs a second, large enough for every path.
inline ImageReadLimits fuzz_limits() {
    ImageReadLimits limits;
    limits.memory_budget = 32u << 20;
    return limits;
}

inline void check_image(const PaletteImage& image) {
    if (image.palette.empty() || image.palette.size() > 256) defect("palette size");
    if (image.indices.size() != image.pixel_count()) defect("index count");
    if (image.width > 4095 || image.height > 4095) defect("dimensions past the limit");
    for (uint8_t v : image.indices)
        if (v >= image.palette.size()) defect("an index past the palette");
    bool alpha = false;
    for (const PaletteEntry& e : image.palette) alpha = alpha || e.alpha != 255;
    if (alpha != image.has_alpha) defect("has_alpha does not match the palette");
}

// Writes image as kind (PNG or GIF) and reads it back: the indices and the entries they
// use must come back.
template <class Read>
void check_round_trip(const PaletteImage& image, SourceKind kind, Read read) {
    if (image.pixel_count() == 0) return;
    std::vector<uint8_t> file;
    try {
        file = kind == SourceKind::gif ? write_gif_file(image) : write_png_file(image);
    } catch (const Failure& failure) {
        // GIF holds one fully transparent entry at most.
        if (kind == SourceKind::gif && image.has_alpha) return;
        defect("an image that was read cannot be written");
    }
    PaletteImage back;
    try {
        back = read(file);
    } catch (const Failure&) {
        defect("a written file cannot be read back");
    }
    if (back.width != image.width || back.height != image.height) defect("dimensions changed");
    if (back.indices != image.indices) defect("indices changed");
    for (uint8_t v : image.indices)
        if (v >= back.palette.size() || !(back.palette[v] == image.palette[v])) defect("a used entry changed");
}

}  // namespace nuvolk::fuzz
