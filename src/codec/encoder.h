// The encoder's sequence behind encode_image, with the time it spends in
// each phase for the benchmark.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "codec/format_table.h"
#include "model/image.h"

namespace nuvolk {

// Seconds spent in each phase of an encoding, and the estimation steps of
// each weight set.
struct EncodeTimings {
    double statistics = 0.0;  // statistics pass, low-memory read-back and renumbering choice included
    double estimation = 0.0;  // grouping, estimation, quantization
    double encoding = 0.0;    // pixel encoder and closing bits
    int32_t steps[8] = {};
};

// encode_image, filling timings when it is not null.
void encode_image(const PaletteImage& image, const EncodeOptions& options, ByteSink& sink, Reporter& reporter,
                  EncodeTimings* timings);

// The descriptor encode_image uses for image under options: the colour
// count from the palette size, the format lowered for narrow images. Fails
// with "no support ZQX format.\n", 9, for a format the codec cannot write.
const FormatDescriptor& encoding_format(const PaletteImage& image, FormatVersion format);

// The palette of image as the models hold it: 16 or 256 entries of blue,
// green and red components, missing entries black.
void set_classic_palette(Image& model_image, const PaletteImage& image);

}  // namespace nuvolk
