// The 256-colour pixel coder of formats 1.0 and 1.1.
#pragma once

#include "coder/arith_coder.h"
#include "common/console.h"
#include "image/image.h"
#include "model/records.h"

namespace nuvolk {

// format: FORMAT_1_0 or FORMAT_1_1.
void encode_pixels_256_v10(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           int32_t format, Console& console);
void decode_pixels_256_v10(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           int32_t format, Console& console);

}  // namespace nuvolk
