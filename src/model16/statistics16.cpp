#include "model16/statistics16.h"

#include "common/not_built.h"

namespace nuvolk {
void collect_statistics_16(const Image&, int32_t, RecordSink&, RenumberingStats&, Console& c) {
    not_built(c, "16-colour statistics");
}
}  // namespace nuvolk
