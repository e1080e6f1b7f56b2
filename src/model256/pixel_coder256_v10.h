// The 256-colour coders with the double interval update: plain order and
// mode first (see pixel_coder256.h).
#pragma once

#include "coder/arith_coder.h"
#include "common/memory_budget.h"
#include "common/reporter.h"
#include "model/image.h"
#include "model/records.h"

namespace nuvolk {

void encode_pixels_256_v10(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           bool mode_first, Reporter& reporter, MemoryBudget* budget = nullptr);
void decode_pixels_256_v10(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           bool mode_first, Reporter& reporter, MemoryBudget* budget = nullptr);

}  // namespace nuvolk
