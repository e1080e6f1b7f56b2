#include "image/container.h"

#include "common/not_built.h"

namespace nuvolk {
void write_container_header(ArithEncoder&, const Image&, int32_t) {}
DecodedFile decode_container(const uint8_t*, size_t, bool, Console& c, const DecodeLimits&) {
    not_built(c, "container decoder");
}
}  // namespace nuvolk
