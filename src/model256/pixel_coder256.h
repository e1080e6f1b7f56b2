// The 256-colour pixel coders. Each call is one pass that builds its own
// context store.
#pragma once

#include <cstdint>

#include "coder/arith_coder.h"
#include "common/memory_budget.h"
#include "common/reporter.h"
#include "model/image.h"
#include "model/records.h"

namespace nuvolk {

enum class Coder256 : uint8_t {
    // Colours keep their positions, the mode is tested first; the double
    // interval update.
    plain,
    // The mode moves to position 0; the double interval update.
    mode_first,
    // The mode first, then a search over blocks and lines of cumulative
    // counts; the fixed interval update.
    block_search,
};

void encode_pixels_256(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                       Coder256 coder, Reporter& reporter, MemoryBudget* budget = nullptr);
// image.pixels holds width x height bytes of any content; they are filled.
void decode_pixels_256(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights, Coder256 coder,
                       Reporter& reporter, MemoryBudget* budget = nullptr);

}  // namespace nuvolk
