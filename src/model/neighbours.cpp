/*
 * Gathers the eight context neighbours with a range check on each, for pixels so near the start
 * that some offsets fall before the image.
 */
#include "model/neighbours.h"

namespace nuvolk {

uint64_t edge_neighbour_bytes(const uint8_t* pixels, int64_t width, int64_t p) {
    const int64_t w = width;
    const int64_t offsets[8] = {2 * w, w + 1, w, w - 1, 4, 3, 2, 1};
    uint64_t bytes = 0;
    for (int i = 0; i < 8; ++i) {
        const int64_t q = p - offsets[i];
        // At p = 0 every byte is pixels[0], so the buffer must not be empty.
        const uint8_t b = (q < 0 || q >= p) ? pixels[0] : pixels[q];
        bytes |= uint64_t{b} << (8 * i);
    }
    return bytes;
}

uint64_t edge_neighbour_bytes_at(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
    return edge_neighbour_bytes(pixels, width, static_cast<int64_t>(y) * width + x);
}

}  // namespace nuvolk
