// The weight section and the renumbering section of the container.
#include "codec/container.h"

#include <vector>

namespace nuvolk {

// Row k stores k values, so row 0 writes nothing; the weight at [k][k] is left out because the
// reader derives it.
void write_weight_section(ArithEncoder& encoder, const QuantizedWeights& q) {
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < k; ++j) encoder.encode_interval(q.q[k][j], q.q[k][j] + 1, WEIGHT_SCALE);
}

InterpolationWeights read_weight_section(ArithDecoder& decoder) {
    InterpolationWeights weights{};
    for (int k = 0; k < 8; ++k) {
        // The last weight is what the others leave of 1: in row 2, stored 16384 and 32768 give
        // 0.25 and 0.5, and the remainder is 0.25.
        double last = 1.0;
        for (int j = 0; j < k; ++j) {
            int32_t q = decoder.decode_target(WEIGHT_SCALE);
            decoder.decode_interval(q, q + 1, WEIGHT_SCALE);
            weights.w[k][j] = q / 65536.0;
            last = last - weights.w[k][j];
        }
        weights.w[k][k] = last;
    }
    return weights;
}

void write_renumbering_section(ArithEncoder& encoder, const std::array<uint8_t, 16>& colour_order) {
    std::vector<uint8_t> list;
    for (uint8_t i = 0; i < 16; ++i) list.push_back(i);
    // Each entry is coded as its place among the indices still unused, so the total shrinks from
    // 16 to 2: an order starting 3, 0, 5 gives places 3, 0, 3. colour_order must hold each of 0 to
    // 15 once, since the search stops only at a match.
    for (int i = 0; i < 15; ++i) {
        int32_t place = 0;
        while (list[static_cast<size_t>(place)] != colour_order[static_cast<size_t>(i)]) ++place;
        encoder.encode_interval(place, place + 1, 16 - i);
        list.erase(list.begin() + place);
    }
}

std::array<uint8_t, 16> read_renumbering_section(ArithDecoder& decoder) {
    std::vector<uint8_t> list;
    for (uint8_t i = 0; i < 16; ++i) list.push_back(i);
    std::array<uint8_t, 16> colour_order{};
    for (int i = 0; i < 15; ++i) {
        int32_t place = decoder.decode_target(16 - i);
        decoder.decode_interval(place, place + 1, 16 - i);
        colour_order[static_cast<size_t>(i)] = list[static_cast<size_t>(place)];
        list.erase(list.begin() + place);
    }
    // After fifteen removals one index is left, so the sixteenth needs no symbol.
    colour_order[15] = list[0];
    return colour_order;
}

}  // namespace nuvolk
