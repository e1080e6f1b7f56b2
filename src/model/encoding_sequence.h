// Everything after the palette section: the three announced phases (model,
// interpolation, encoding), the weight section, the renumbering section and
// the pixel body, then the closing bits.
#pragma once

#include "coder/arith_coder.h"
#include "common/cleanup_registry.h"
#include "common/console.h"
#include "common/settings.h"
#include "image/image.h"

namespace nuvolk {

// Seconds spent in each phase of encode_body, and the estimation steps of
// each weight set; filled when the caller asks (the benchmark does).
struct EncodeTimings {
    double statistics = 0.0;  // statistics pass, low-memory read-back and renumbering choice included
    double estimation = 0.0;  // grouping, estimation, quantization
    double encoding = 0.0;    // pixel encoder and closing bits
    int32_t steps[8] = {};
};

// The encoder is running with the header and palette section coded. On
// return the code is finished and flushed to the stream's file (the caller
// closes it), and for 16-colour images of formats 1.1 and 1.2 image.pixels
// holds the renumbered indices. registry receives the temporary statistics
// file of low-memory mode; it may be null when settings.low_memory is off.
void encode_body(ArithEncoder& encoder, Image& image, const Settings& settings, Console& console,
                 CleanupRegistry* registry, EncodeTimings* timings = nullptr);

}  // namespace nuvolk
