#include "model/encoding_sequence.h"

#include "common/not_built.h"

namespace nuvolk {
void encode_body(ArithEncoder&, Image&, const Settings&, Console& c, CleanupRegistry*) {
    not_built(c, "encoding sequence");
}
}  // namespace nuvolk
