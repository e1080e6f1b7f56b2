#include "model/neighbours.h"

namespace nuvolk {

uint64_t edge_neighbour_bytes(const uint8_t* pixels, int64_t width, int64_t p) {
    const int64_t w = width;
    const int64_t offsets[8] = {2 * w, w + 1, w, w - 1, 4, 3, 2, 1};
    uint64_t bytes = 0;
    for (int i = 0; i < 8; ++i) {
        const int64_t q = p - offsets[i];
        const uint8_t b = (q < 0 || q >= p) ? pixels[0] : pixels[q];
        bytes |= uint64_t{b} << (8 * i);
    }
    return bytes;
}

}  // namespace nuvolk
