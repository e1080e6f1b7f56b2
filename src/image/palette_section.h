// The palette section: a flag bit and the 3 x colour count components in
// the adaptive, plain or 16-level coding.
#pragma once

#include "coder/arith_coder.h"
#include "common/console.h"
#include "common/settings.h"
#include "image/image.h"

namespace nuvolk {

// Analyses the palette of image, reports the palette line and codes the flag
// and the body.
void code_palette(ArithEncoder& encoder, const Image& image, const Settings& settings, Console& console);
// Reads the flag and the body into image.palette; image.colour_count is set.
void decode_palette(ArithDecoder& decoder, Image& image, int32_t format);

}  // namespace nuvolk
