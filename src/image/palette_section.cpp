/*
 * Coding hands the section's name to not_built, and decoding reads nothing from the coder.
 */
#include "image/palette_section.h"

#include "common/not_built.h"

namespace nuvolk {
void code_palette(ArithEncoder&, const Image&, const Settings&, Console& c) { not_built(c, "palette section"); }
void decode_palette(ArithDecoder&, Image&, int32_t) {}
}  // namespace nuvolk
