// The 256-colour pixel coder of format 1.2.
#pragma once

#include "coder/arith_coder.h"
#include "common/console.h"
#include "image/image.h"
#include "model/records.h"

namespace nuvolk {

void encode_pixels_256_v12(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           Console& console);
void decode_pixels_256_v12(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           Console& console);

}  // namespace nuvolk
