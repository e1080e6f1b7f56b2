#include "model16/pixel_coder16.h"

#include "common/not_built.h"

namespace nuvolk {
void encode_pixels_16(ArithEncoder&, const Image&, const InterpolationWeights&, int32_t, Console& c) {
    not_built(c, "16-colour encoder");
}
void decode_pixels_16_v10(ArithDecoder&, Image&, const InterpolationWeights&, Console& c) {
    not_built(c, "16-colour decoder");
}
void decode_pixels_16_v11(ArithDecoder&, Image&, const InterpolationWeights&, Console& c) {
    not_built(c, "16-colour decoder");
}
void decode_pixels_16_v12(ArithDecoder&, Image&, const InterpolationWeights&, Console& c) {
    not_built(c, "16-colour decoder");
}
}  // namespace nuvolk
