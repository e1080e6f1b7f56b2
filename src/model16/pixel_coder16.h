// The 16-colour pixel coders. Each call is one pass that builds its own
// context table.
#pragma once

#include <cstdint>

#include "coder/arith_coder.h"
#include "common/memory_budget.h"
#include "common/reporter.h"
#include "model/image.h"
#include "model/records.h"

namespace nuvolk {

// The three coders of the 16-colour model.
enum class Coder16 : uint8_t {
    // Positions are the indices themselves; bounds add (W[k] x C_k) / total_k;
    // the double interval update.
    index_order,
    // The predicted index takes position 0 (it and index 0 exchange places);
    // bounds and interval update as index_order.
    predicted_first,
    // As predicted_first, with bounds adding (W[k] / total_k) x C_k and the
    // fixed interval update.
    predicted_fixed,
};

void encode_pixels_16(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                      Coder16 coder, Reporter& reporter, MemoryBudget* budget = nullptr);
// image.pixels holds width x height bytes of any content; they are filled.
void decode_pixels_16(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights, Coder16 coder,
                      Reporter& reporter, MemoryBudget* budget = nullptr);

}  // namespace nuvolk
