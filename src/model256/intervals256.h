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

// The cumulative counts of one pixel's orders 1 to top_order in an alphabet
// where colour m sits at position 0 and colour 0 at position m (m = 0: the
// natural order). Nothing is formed for all 256 positions: a list is summed
// over its few entries, a table from its block sums and at most 15 counts.
class CumulativeCounts {
public:
    void start(const ContextSnapshot& snapshot, int32_t m) {
        snapshot_ = &snapshot;
        m_ = m;
        formed_ = 0;
    }

    int32_t colour_at(int32_t position) const { return position == m_ ? 0 : position == 0 ? m_ : position; }
    // The count of a colour at order k.
    int32_t count(int32_t k, int32_t colour) const { return snapshot_count(*snapshot_, k, colour); }
    // The sums of the counts at positions 0 to q - 1 and 0 to q of order k,
    // 0 <= q < 256, for a single query (encoder).
    void below_and_through(int32_t k, int32_t q, int32_t& below, int32_t& through) const;
    // The sum of the counts at positions 0 to q - 1 of order k, 0 <= q <=
    // 256, for repeated queries (decoder): the first query of an order forms
    // what the later ones read.
    int32_t below(int32_t k, int32_t q);
    // The decoder's search in one go per level: cum[i] = the sum below
    // position first + 16 i, i = 0 to 7, first being 0 or 128 ...
    void below_blocks(int32_t k, int32_t first, int32_t* cum);
    // ... and below position first + i, i = 0 to 15, first a multiple of 16.
    void below_line(int32_t k, int32_t first, int32_t* cum);

private:
    // Table form: forms block_below_[k] on the order's first query.
    const int32_t* table_blocks(int32_t k, const CountTable& t);
    // List form: each entry's position into position, its count into count,
    // and the number of entries.
    int32_t list_positions(int32_t k, int32_t* position, int32_t* count) const;

    // The exchange of colours 0 and m in a table's sum of positions below q:
    // position 0 holds m when q > 0, and position m holds colour 0.
    int32_t exchange_correction(const CountTable& t, int32_t q) const {
        return m_ != 0 && q > 0 && q <= m_ ? t.count[m_] - t.count[0] : 0;
    }

    const ContextSnapshot* snapshot_ = nullptr;
    int32_t m_ = 0;
    uint32_t formed_ = 0;  // bit k: order k's helper is formed
    // List form: each entry's position and count, padded with entries at
    // position 256 that no sum takes.
    static constexpr int32_t LIST_SLOTS = 12;
    int32_t position_[8][LIST_SLOTS] = {};
    int32_t count_[8][LIST_SLOTS] = {};
    // Table form: block_below_[k][b] = colours below 16 b.
    int32_t block_below_[8][17] = {};
};

// Format 1.2. The alphabet is reordered so that the snapshot's mode m is at
// position 0 and colour 0 at position m; V(s), the lower bound of position
// s, divides each weight by its context total before multiplying by the
// cumulative count.
class IntervalsV12 {
public:
    // wide: the bounds four lanes at a time (AVX2), where the processor has
    // them; the values are the same either way.
    static bool wide_lanes_available();
    explicit IntervalsV12(bool wide = wide_lanes_available());
    // For a snapshot with top_order and mode final.
    void start(const ContextSnapshot& snapshot, const InterpolationWeights& weights);
    // The interval of a colour (encoder).
    PixelInterval encode(int32_t colour);
    // The colour whose interval holds target, and that interval (decoder):
    // first the mode, then the half of the alphabet from the low counts,
    // then a bisection. A target of 2^24 gives position 255.
    PixelInterval decode(int32_t target);

private:
    int32_t bound(int32_t s, const int32_t* cum) const;
    // The decoder's forms for a top order T known when compiled (T = top_),
    // whose loops over the orders run in full: bound(), and v[i] = V(first +
    // step x i) for lanes i = 0 to lanes - 1 from cum[k][i], each lane
    // computed by the operations of bound().
    template <int32_t T>
    int32_t bound_for(int32_t s, const int32_t* cum) const;
    template <int32_t T>
    void bounds_for(int32_t first, int32_t step, int32_t lanes, const int32_t (*cum)[16], int32_t* v) const;
    template <int32_t T>
    PixelInterval decode_for(int32_t target);

    const ContextSnapshot* snapshot_ = nullptr;
    bool wide_ = false;  // bounds() four lanes at a time (AVX2)
    int32_t top_ = 0;
    int32_t mode_ = 0;
    double uniform_ = 0;     // w0 x 1/256
    double factor_[8] = {};  // wk / total[k]
    CumulativeCounts cum_;
};

// Formats 1.0 and 1.1: F(s) of cumulative_bound, multiplying each weight by
// the cumulative count before dividing by the context total.

// The interval of a colour (encoder). With mode_first the mode takes
// position 0; without, colours keep their own positions.
PixelInterval encode_interval_v10(const InterpolationWeights& weights, const ContextSnapshot& snapshot,
                                  bool mode_first, int32_t colour);
// The colour whose interval holds target (decoder). Ends for every target,
// also with weights that do not sum to 1, where some targets lie in no
// interval; the colour and interval given then are of no further use.
PixelInterval decode_interval_v10(const InterpolationWeights& weights, const ContextSnapshot& snapshot,
                                  bool mode_first, int32_t target);

}  // namespace nuvolk
