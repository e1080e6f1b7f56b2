// The statistics pass over a 256-colour image.
#pragma once

#include "common/memory_budget.h"
#include "common/reporter.h"
#include "model/image.h"
#include "model/record_sink.h"

namespace nuvolk {

void collect_statistics_256(const Image& image, RecordSink& sink, Reporter& reporter, MemoryBudget* budget = nullptr);

}  // namespace nuvolk
