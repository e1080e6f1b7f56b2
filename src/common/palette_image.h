// The picture that flows between the layers: image files produce it, the
// codec compresses it, decoding gives it back. Indices are in palette order
// (never renumbered); what a model does to them stays inside the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvolk {

struct PaletteEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;  // 255 = opaque
    bool operator==(const PaletteEntry&) const = default;
};

// The kind of file an image came from, so that decompression can restore it.
enum class SourceKind : uint8_t { unknown = 0, bmp = 1, png = 2, gif = 3 };

struct PaletteImage {
    uint32_t width = 0;
    uint32_t height = 0;
    // 1 to 256 entries. The classic formats hold 16 or 256: a palette of at
    // most 16 entries goes to the 16-colour model, padded with black; any
    // other to the 256-colour model, padded likewise.
    std::vector<PaletteEntry> palette;
    // True when some entry's alpha is not 255 (only format 2.0 stores it).
    bool has_alpha = false;
    // One index per pixel, top row first: pixel (x, y) at y * width + x.
    // Every index is below palette.size().
    std::vector<uint8_t> indices;
    // Where the image came from, and whatever the image-file layer needs to
    // restore that file byte for byte (opaque to the codec; format 2.0 stores
    // it, the classic formats drop it).
    SourceKind source = SourceKind::unknown;
    std::vector<uint8_t> source_extra;

    size_t pixel_count() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

}  // namespace nuvolk
