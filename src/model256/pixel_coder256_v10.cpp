#include "model256/pixel_coder256_v10.h"

#include "common/not_built.h"

namespace nuvolk {
void encode_pixels_256_v10(ArithEncoder&, const Image&, const InterpolationWeights&, int32_t, Console& c) {
    not_built(c, "256-colour encoder");
}
void decode_pixels_256_v10(ArithDecoder&, Image&, const InterpolationWeights&, int32_t, Console& c) {
    not_built(c, "256-colour decoder");
}
}  // namespace nuvolk
