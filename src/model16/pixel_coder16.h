// The 16-colour pixel coder: one encoder for the three formats, one decoder
// per format. Each call is one pass that builds its own context table.
#pragma once

#include "coder/arith_coder.h"
#include "common/console.h"
#include "image/image.h"
#include "model/records.h"

namespace nuvolk {

// format: FORMAT_1_0, FORMAT_1_1 or FORMAT_1_2.
void encode_pixels_16(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                      int32_t format, Console& console);
// image.pixels holds width x height bytes of any content; they are filled.
void decode_pixels_16_v10(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                          Console& console);
void decode_pixels_16_v11(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                          Console& console);
void decode_pixels_16_v12(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                          Console& console);

}  // namespace nuvolk
