// The statistics pass over a 16-colour image.
#pragma once

#include "common/console.h"
#include "image/image.h"
#include "model/record_sink.h"
#include "model/records.h"

namespace nuvolk {

// One record per pixel into sink. In formats 1.1 and 1.2 (format >= 1) it
// also adds each mispredicted pixel to stats (zero-filled by the caller).
void collect_statistics_16(const Image& image, int32_t format, RecordSink& sink, RenumberingStats& stats,
                           Console& console);

}  // namespace nuvolk
