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

// The encoder is running with the header and palette section coded. On
// return the code is finished and flushed to the stream's file (the caller
// closes it), and for 16-colour images of formats 1.1 and 1.2 image.pixels
// holds the renumbered indices. registry receives the temporary statistics
// file of low-memory mode; it may be null when settings.low_memory is off.
void encode_body(ArithEncoder& encoder, Image& image, const Settings& settings, Console& console,
                 CleanupRegistry* registry);

}  // namespace nuvolk
