// The statistics pass over a 16-colour image.
#pragma once

#include "common/memory_budget.h"
#include "common/reporter.h"
#include "model/image.h"
#include "model/record_sink.h"
#include "model/records.h"

namespace nuvolk {

// One record per pixel into sink. With renumbering it also adds each
// mispredicted pixel to stats (zero-filled by the caller).
void collect_statistics_16(const Image& image, bool renumbering, RecordSink& sink, RenumberingStats& stats,
                           Reporter& reporter, MemoryBudget* budget = nullptr);

}  // namespace nuvolk
