// The 256-colour coder with the block search and the fixed interval update.
#pragma once

#include "coder/arith_coder.h"
#include "common/memory_budget.h"
#include "common/reporter.h"
#include "model/image.h"
#include "model/records.h"

namespace nuvolk {

void encode_pixels_256_v12(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           Reporter& reporter, MemoryBudget* budget = nullptr);
void decode_pixels_256_v12(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           Reporter& reporter, MemoryBudget* budget = nullptr);

}  // namespace nuvolk
