// The dense format's part of a file: everything after the classic prefix
// (magic and the header fields up to version bit 2), see docs/format-2.0.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/palette_image.h"
#include "model2/pixel_model2.h"

namespace nuvolk::model2 {

// The scan order: the encoder's choice, or one forced (for tests and trials).
enum class Scan : uint8_t { choose, raster, serpentine };
// The colour tree's shape: the encoder's choice, or one forced (likewise).
enum class TreeShape : uint8_t { choose, shallow, deep };

struct Encode2Options {
    int level = 6;                 // 1 .. 9: how many model configurations to try
    Scan scan = Scan::choose;
    TreeShape tree = TreeShape::choose;
    uint64_t memory_budget = 0;    // bytes, 0 = no limit
    Kernels kernels = Kernels::automatic;
};

struct Decode2Options {
    uint64_t memory_budget = 0;
    uint64_t max_pixels = UINT64_MAX;
    Kernels kernels = Kernels::automatic;
};

// The fixed fields at the start of the layout.
struct Header2 {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t palette_size = 0;
    bool has_alpha = false;
    SourceKind source = SourceKind::unknown;
};
// Reads them from data[0 .. size) (the rest of the file need not be there).
Header2 read_header_v2(const uint8_t* data, size_t size);

// Appends the layout to out. Fails (Failure) for images the layout cannot
// hold or a memory budget too small for the smallest model.
void encode_v2(const PaletteImage& image, const Encode2Options& options, std::vector<uint8_t>& out);

// Reads the layout from data[0 .. size). Damage is reported as a failure with
// exit code 3; a budget or pixel limit too small with exit code 4 or 9.
PaletteImage decode_v2(const uint8_t* data, size_t size, const Decode2Options& options);

// The configurations the encoder tries for this image, best guess first.
std::vector<ModelConfig> candidate_configs(const PaletteImage& image, int level, uint64_t memory_budget,
                                          Scan scan = Scan::choose);

// Horizontal and vertical tile periods found by autocorrelation of the
// indices, 0 where none stands out.
void detect_periods(const PaletteImage& image, uint16_t& period_x, uint16_t& period_y);

}  // namespace nuvolk::model2
