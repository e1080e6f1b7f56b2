/*
 * Sends a whole-image encode or decode to the v12 coder for block_search and to the v10 coder for
 * the other values. Nothing here writes the choice or the weights to the stream, so the decoder's
 * caller has to supply the ones used for encoding.
 */
#include "model256/pixel_coder256.h"

#include "model256/pixel_coder256_v10.h"
#include "model256/pixel_coder256_v12.h"

namespace nuvolk {

void encode_pixels_256(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                       Coder256 coder, Reporter& reporter, MemoryBudget* budget) {
    if (coder == Coder256::block_search)
        encode_pixels_256_v12(encoder, image, weights, reporter, budget);
    else
        encode_pixels_256_v10(encoder, image, weights, coder == Coder256::mode_first, reporter, budget);
}

void decode_pixels_256(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights, Coder256 coder,
                       Reporter& reporter, MemoryBudget* budget) {
    // This test has to stay the mirror of the encoder's; plain arrives in the v10 branch as
    // mode_first = false.
    if (coder == Coder256::block_search)
        decode_pixels_256_v12(decoder, image, weights, reporter, budget);
    else
        decode_pixels_256_v10(decoder, image, weights, coder == Coder256::mode_first, reporter, budget);
}

}  // namespace nuvolk
