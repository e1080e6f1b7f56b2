// The coding intervals of one 256-colour pixel: the blend of the uniform
// distribution and the usable context orders, turned into bounds on the
// total 2^24, and the decoders' search for the interval holding a target.
// Every bound is computed by the same sequence of double operations in the
// encoder and the decoder.
#pragma once

#include <cstdint>

#include "coder/arith_coder.h"
#include "model/records.h"
#include "model256/context_store256.h"

namespace nuvolk {

struct PixelInterval {
    int32_t colour;
    int32_t low;
    int32_t high;
};

// Format 1.2. The alphabet is reordered so that the snapshot's mode m is at
// position 0 and colour 0 at position m; V(s), the lower bound of position
// s, divides each weight by its context total before multiplying by the
// cumulative count.
class IntervalsV12 {
public:
    // For a snapshot taken with this stamp (top_order and mode final).
    void start(const ContextSnapshot& snapshot, const InterpolationWeights& weights, int32_t stamp);
    // The interval of a colour (encoder).
    PixelInterval encode(int32_t colour);
    // The colour whose interval holds target, and that interval (decoder):
    // first the mode, then the half of the alphabet from the low counts,
    // then a bisection that forms cumulative counts only as far as it
    // probes. A target of 2^24 gives position 255.
    PixelInterval decode(int32_t target);

    // Position <-> colour; the exchange is its own inverse.
    int32_t reorder(int32_t v) const { return v == mode_ ? 0 : v == 0 ? mode_ : v; }

private:
    int32_t bound(int32_t s, const int32_t* cum) const;
    int32_t count_of(int32_t order, int32_t colour) const;
    // Count of positions below q, forming a table's prefix sums (in colour
    // order) only as far as probed.
    int32_t cum_below(int32_t order, int32_t q);

    const ContextSnapshot* snapshot_ = nullptr;
    int32_t stamp_ = 0;
    int32_t top_ = 0;
    int32_t mode_ = 0;
    double uniform_ = 0;     // w0 x 1/256
    double factor_[8] = {};  // wk / total[k]
    uint8_t list_position_[8][MAX_LIST_SIZE] = {};
    int32_t formed_[8] = {};
    int32_t prefix_[8][257] = {};
};

// Formats 1.0 and 1.1: F(s) of cumulative_bound, multiplying each weight by
// the cumulative count before dividing by the context total. Both change
// the snapshot's count arrays (exchange, cumulative counts); the caller
// records the pixel afterwards from the key alone.

// The interval of a colour (encoder); format FORMAT_1_0 or FORMAT_1_1.
PixelInterval encode_interval_v10(const InterpolationWeights& weights, ContextSnapshot& snapshot, int32_t format,
                                  int32_t colour);
// The colour whose interval holds target (decoder). Ends for every target,
// also with weights that do not sum to 1, where some targets lie in no
// interval; the colour and interval given then are of no further use.
PixelInterval decode_interval_v10(const InterpolationWeights& weights, ContextSnapshot& snapshot,
                                  int32_t format, int32_t target);

}  // namespace nuvolk
