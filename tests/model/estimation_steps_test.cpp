/*
 * Runs one re-estimation step over the same 40000 generated records in several ways and demands
 * results equal to a plain reference down to the last bit. Grouping overwrites top_order in the
 * records it is given, so the reference works on an untouched copy while the ring and bitmap steps
 * use the grouped one. Floating-point sums depend on the order of addition, which is why the
 * reference follows the order of each set.
 */
#include "model/estimation_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "model/weight_estimation.h"

namespace nuvolk {
namespace {

// The low bits of such a generator repeat after short periods, so the lowest 8 are dropped and 24
// bits remain.
uint32_t next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Enough records of top orders 7 and 4 for the steps to share their work;
// probabilities from exact zeros and ones through tiny values, and unused
// fields above the top order holding values that must not leak in.
std::vector<StatRecord> mixed_records(size_t count) {
    std::vector<StatRecord> records(count);
    uint32_t rng = 11;
    for (size_t i = 0; i < count; ++i) {
        StatRecord& r = records[i];
        const uint32_t pick = next(rng) % 10;
        // Record 0 keeps set 0 from being empty. Of the others about half get order 7, three
        // tenths order 4, and the rest spread over 1 to 7, which makes roughly 21000 and 13000
        // records for the two large sets.
        r.top_order = i == 0 ? 0 : pick < 5 ? 7 : pick < 8 ? 4 : static_cast<int32_t>(next(rng) % 7 + 1);
        for (int j = 0; j < 7; ++j) {
            const uint32_t v = next(rng) % 8;
            r.order_prob[j] = v == 0 ? 0.0f
                              : v == 1 ? 1.0f
                              : v == 2 ? 1e-7f * static_cast<float>(next(rng) % 100)
                                       : static_cast<float>(next(rng) % 100000) / 100000.0f;
            if (j >= r.top_order) std::memcpy(&r.order_prob[j], "\xff\xff\xff\x7f", 4);  // a not-a-number
        }
    }
    return records;
}

struct Result {
    double weights[8];
    double length;
    // Comparing bytes tells 0.0 from -0.0 and takes in the entries above the set's order too, so a
    // Result must start out zeroed. Eight doubles and one more leave no padding.
    bool operator==(const Result& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// The step as described, record by record in summation order.
Result reference_step(const std::vector<StatRecord>& original, int k, bool measure, const double* w, double up) {
    // Set 7 is summed from the first record to the last, the other sets from the last to the
    // first.
    std::vector<const StatRecord*> order;
    if (k == 7) {
        for (const StatRecord& r : original)
            if (r.top_order == 7) order.push_back(&r);
    } else {
        for (size_t i = original.size(); i-- > 0;)
            if (original[i].top_order == k) order.push_back(&original[i]);
    }
    const double e = w[0] * up;
    double acc[8] = {};
    double length = 0.0;
    for (const StatRecord* r : order) {
        double t[8];
        double f = e;
        for (int j = 1; j <= k; ++j) {
            t[j] = w[j] * static_cast<double>(r->order_prob[j - 1]);
            f = f + t[j];
        }
        // Multiplying by the reciprocal can round differently from dividing by f, so the form
        // matters for a comparison bit for bit.
        const double g = 1.0 / f;
        // Nothing is summed for order k itself: its weight is what the others leave of 1. For k =
        // 0 that makes the only weight 1.
        if (k > 0) acc[0] = acc[0] + e * g;
        for (int j = 1; j < k; ++j) acc[j] = acc[j] + t[j] * g;
        if (measure) length = length - std::log(f);
    }
    Result out{};
    double last = 1.0;
    for (int j = 0; j < k; ++j) {
        out.weights[j] = acc[j] / static_cast<double>(order.size());
        last = last - out.weights[j];
    }
    out.weights[k] = last;
    out.length = length;
    return out;
}

// Every set, measured or not: the ring walk, the bitmap steps alone and the
// bitmap steps sharing their work give the described sums bit for bit.
TEST(SetSteps, EveryWayOfStepping_GivesTheDescribedSums) {
    const std::vector<StatRecord> original = mixed_records(40000);
    std::vector<StatRecord> records = original;
    const RecordGroups groups = group_records_by_order(records.data(), records.size());
    ASSERT_GT(groups.top_order_count[7], 16 * 512);
    ASSERT_GT(groups.top_order_count[4], 16 * 512);
    SetSteps alone(records.data(), records.size(), groups, false);
    SetSteps shared(records.data(), records.size(), groups, true);
    const double up = 1.0 / 16;
    for (int k = 0; k < 8; ++k) {
        const int32_t n = groups.top_order_count[k];
        ASSERT_GT(n, 0) << k;
        double w[8] = {};
        // The weights rise in equal steps and add up to 1; for k = 2 they are 1/6, 2/6 and 3/6.
        for (int j = 0; j <= k; ++j) w[j] = (1.0 + j) / ((k + 1) * (k + 2) / 2.0);
        for (bool measure : {false, true}) {
            const Result expected = reference_step(original, k, measure, w, up);
            Result ring{}, bits{}, both{};
            ring.length = k == 7 ? reestimate_top_weights(ring.weights, w, records.data(), records.size(), measure, n, up)
                                 : reestimate_weights(ring.weights, w, k, measure, records.data(), groups.ring_head[k], n, up);
            bits.length = alone.step(bits.weights, w, k, measure, n, up);
            both.length = shared.step(both.weights, w, k, measure, n, up);
            EXPECT_TRUE(ring == expected) << "ring, set " << k << " measure " << measure;
            EXPECT_TRUE(bits == expected) << "bitmap, set " << k << " measure " << measure;
            EXPECT_TRUE(both == expected) << "shared, set " << k << " measure " << measure;
        }
    }
}

}  // namespace
}  // namespace nuvolk
