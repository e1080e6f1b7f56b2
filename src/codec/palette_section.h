// The palette section: a flag bit and the 3 x colour count components in
// the adaptive, plain or 16-level coding.
#pragma once

#include "codec/format_table.h"
#include "coder/arith_coder.h"
#include "common/reporter.h"
#include "model/image.h"

namespace nuvolk {

// What the encoder codes for a palette, and what it reports about it.
struct PalettePlan {
    enum Coding { adaptive, plain, levels } coding = adaptive;
    int32_t share = 0;  // k: the adaptive coding's uniform share, k / 256
    double adaptive_bits = 0.0;
    double plain_bits = 0.0;
    bool ignored_no_compression = false;  // -p asked for where it has no effect
};

// Analyses the palette of image.
PalettePlan plan_palette(const Image& image, const FormatDescriptor& format, bool no_compression);
// The -p warning where it applies, and the palette line.
void report_palette_plan(const PalettePlan& plan, Reporter& reporter);
// Codes the flag and the body.
void code_palette(ArithEncoder& encoder, const Image& image, const PalettePlan& plan);
// Reads the flag and the body into image.palette; image.colour_count is set.
void decode_palette(ArithDecoder& decoder, Image& image, const FormatDescriptor& format);

}  // namespace nuvolk
