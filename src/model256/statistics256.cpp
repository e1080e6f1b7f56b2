#include "model256/statistics256.h"

#include "common/not_built.h"

namespace nuvolk {
void collect_statistics_256(const Image&, RecordSink&, Console& c) { not_built(c, "256-colour statistics"); }
}  // namespace nuvolk
