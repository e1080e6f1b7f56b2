#include "model256/pixel_coder256_v12.h"

#include "common/not_built.h"

namespace nuvolk {
void encode_pixels_256_v12(ArithEncoder&, const Image&, const InterpolationWeights&, Console& c) {
    not_built(c, "256-colour encoder");
}
void decode_pixels_256_v12(ArithDecoder&, Image&, const InterpolationWeights&, Console& c) {
    not_built(c, "256-colour decoder");
}
}  // namespace nuvolk
