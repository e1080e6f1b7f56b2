// The records that pass from the statistics pass to the weight estimation
// and from the estimation to the pixel coders.
#pragma once

#include <cstdint>

namespace nuvolk {

// One per pixel: the pixel's top order (0 to 7) and, for orders 1 to top
// order, how probable that order's context found the pixel's true index
// before the pixel was counted. Also the record of the temporary statistics
// file (native byte order). The estimation overwrites top_order with a ring
// link once the records are grouped.
struct StatRecord {
    int32_t top_order;
    float order_prob[7];  // orders 1 to 7 at [0] to [6]
};
static_assert(sizeof(StatRecord) == 32, "a statistics record is 32 bytes");

// Weight set k blends the uniform distribution (entry 0) with context orders
// 1 to k (entries 1 to k). After estimation every entry is a multiple of
// 1/65536, entry 0 is at least 1/65536 for k >= 1, and the entries of a set
// add up to exactly 1; set 0 is the single weight 1.
struct InterpolationWeights {
    double w[8][8];
};

constexpr int32_t WEIGHT_SCALE = 65536;

// The stored form: q[k][0 .. k] with q[k][0] + ... + q[k][k] = 65536.
struct QuantizedWeights {
    int32_t q[8][8];
};

// The 16-colour renumbering of formats 1.1 and 1.2: renumbering_map gives
// each palette index its stored index; colour_order is its inverse.
struct RenumberingStats {
    int32_t miss_count[16];
    int32_t miss_cost[16];
};

}  // namespace nuvolk
