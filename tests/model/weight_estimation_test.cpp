/*
 * Follows the weight estimation from grouping the records, through single steps and whole fits, to
 * the quantized weights and the first size estimate. Most fits go through estimate, which groups a
 * private copy of the records, runs estimate_weights and returns the console text. Which steps
 * were measured and when a fit stopped is read from that text, so the tests depend on its exact
 * layout. Sizes are kept in bits and printed in bytes.
 */
#include "model/weight_estimation.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <cmath>
#include <sstream>

namespace nuvolk {
namespace {

const std::string LAMBDA = "\x83\xC9";
const std::string ALPHA = "\x83\xBF";

// The first probability given belongs to order 1 and goes into order_prob[0]. Orders not listed
// stay 0, and there is room for seven.
StatRecord record(int32_t top, std::initializer_list<float> probs) {
    StatRecord r{};
    r.top_order = top;
    int j = 0;
    for (float p : probs) r.order_prob[j++] = p;
    return r;
}

// A newline at the end of the text adds no empty line, so the number of lines equals the number
// printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Estimated {
    InterpolationWeights weights;
    double size_estimate;
    std::string console;
};

// The records come by value because grouping overwrites their top_order; a caller can thus pass
// the same vector again with other settings. The uniform probability of 1/16 makes a pixel cost 4
// bits when nothing better predicts it.
Estimated estimate(std::vector<StatRecord> records, const FitSettings& settings, double size_estimate = 0.0) {
    Estimated out{starting_weights(), size_estimate, {}};
    test::TextReporter console;
    const RecordGroups groups = group_records_by_order(records.data(), records.size());
    estimate_weights(records.data(), records.size(), groups, out.weights, out.size_estimate, settings, 1.0 / 16,
                     console);
    out.console = console.captured;
    return out;
}

TEST(GroupRecords, RingsRunLastPixelFirstAndTopOrderSevenIsScanned) {
    std::vector<StatRecord> records = {record(0, {}), record(2, {}), record(7, {}), record(2, {}),
                                       record(5, {}), record(2, {}), record(7, {})};
    const RecordGroups groups = group_records_by_order(records.data(), records.size());
    const int32_t counts[8] = {1, 0, 3, 0, 0, 1, 0, 2};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(groups.top_order_count[k], counts[k]);
    // Ring 2 from its head: records 5, 3, 1 (numbers + 1: 6, 4, 2), then back.
    EXPECT_EQ(groups.ring_head[2], 6u);
    // Grouping replaces each top order by the number + 1 of the next record in the ring, so the
    // original orders can no longer be read from the records.
    EXPECT_EQ(records[5].top_order, 4);
    EXPECT_EQ(records[3].top_order, 2);
    EXPECT_EQ(records[1].top_order, 6);
    // Rings of one record point at themselves; empty rings have no head.
    EXPECT_EQ(groups.ring_head[0], 1u);
    EXPECT_EQ(records[0].top_order, 1);
    EXPECT_EQ(records[4].top_order, 5);
    EXPECT_EQ(groups.ring_head[1], 0u);
    // Records of top order 7 hold 0 instead, a value that no link can take because links start at
    // 1.
    EXPECT_EQ(records[2].top_order, 0);
    EXPECT_EQ(records[6].top_order, 0);
}

// The sums run over the ring, last pixel first. Probabilities whose sum
// depends on the order of addition show it.
TEST(ReestimateWeights, SumsInRingOrder) {
    std::vector<StatRecord> records;
    const float probs[] = {1.0f, 1e-7f, 0.3f, 1e-7f, 0.7f, 0.123456f, 1e-6f, 0.5f};
    for (float p : probs) records.push_back(record(1, {p}));
    const RecordGroups groups = group_records_by_order(records.data(), records.size());
    const double w[2] = {0.5, 0.5};
    double got[2];
    const double length = reestimate_weights(got, w, 1, true, records.data(), groups.ring_head[1], 8, 1.0 / 16);
    const double e = 0.5 * (1.0 / 16);
    double acc = 0.0, l = 0.0;
    for (int i = 7; i >= 0; --i) {
        const double t = 0.5 * static_cast<double>(probs[i]);
        const double f = e + t;
        acc = acc + e * (1.0 / f);
        l = l - std::log(f);
    }
    double forward = 0.0;
    for (int i = 0; i < 8; ++i) forward = forward + e * (1.0 / (e + 0.5 * static_cast<double>(probs[i])));
    ASSERT_NE(forward, acc) << "the fixture must tell the orders apart";
    // Exact equality is meant here: the same operations in the same order must give the same bits.
    // The second weight is not summed but is what the first leaves of 1.
    EXPECT_EQ(got[0], acc / 8.0);
    EXPECT_EQ(got[1], 1.0 - acc / 8.0);
    EXPECT_EQ(length, l);
    // Without measuring, the step still computes the weights but returns a length of exactly 0.
    EXPECT_EQ(reestimate_weights(got, w, 1, false, records.data(), groups.ring_head[1], 8, 1.0 / 16), 0.0);
}

TEST(EstimateWeights, TopOrderZeroPrintsTwoLinesOfFourBits) {
    Estimated out = estimate({record(0, {})}, FitSettings{}, 100.0);
    // One pixel at 4 bits on top of the 100 given makes 104 bits, or 13.00 bytes. A single weight
    // of 1 cannot move, so the second line shows no gain and ends the fit, and the pixel is still
    // counted only once in the size below.
    EXPECT_EQ(out.console, "0-gram : 1 dot\n" + LAMBDA + "=(1.0000) size: 13.00+" + ALPHA + "\n" + LAMBDA +
                               "=(1.0000) size: 13.00+" + ALPHA + "\n");
    EXPECT_DOUBLE_EQ(out.size_estimate, 104.0);
    EXPECT_EQ(out.weights.w[0][0], 1.0);
}

// Records of top order 7 whose every order gives 1/16, like the uniform
// share: the equal weights are a fixed point, the extrapolation divides zero
// by zero and is rejected.
std::vector<StatRecord> fixed_point_records(int n) {
    // The mixed probability is 8 x 0.125 x 1/16 = 1/16, and each order's part of it is again
    // 0.125. As all these values are powers of two, the step is exact and the printed weights and
    // sizes do not drift.
    std::vector<StatRecord> records(static_cast<size_t>(n), record(7, {}));
    for (StatRecord& r : records)
        for (float& p : r.order_prob) p = 1.0f / 16;
    return records;
}

TEST(EstimateWeights, SetSevenSkipsThreeMeasurementsThenRejectsAConstantExtrapolation) {
    const Estimated out = estimate(fixed_point_records(32), FitSettings{});
    const std::vector<std::string> lines = lines_of(out.console);
    const std::string eighths = LAMBDA + "=(0.1250 0.1250 0.1250 0.1250 0.1250 0.1250 0.1250 0.1250)";
    // The heading, three unmeasured steps and two measured ones; the second measurement shows no
    // gain, which ends the fit.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "7-gram : 32 dot");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], eighths + " size: skip");
    EXPECT_EQ(lines[4], eighths + " size: 16.00");  // 32 pixels of 4 bits, no "+alpha", no " acc"
    EXPECT_EQ(lines[5], eighths + " size: 16.00");
    for (int j = 0; j < 8; ++j) EXPECT_EQ(out.weights.w[7][j], 0.125);
}

TEST(EstimateWeights, WithoutAccelerationSetSevenMeasuresEveryFifthStep) {
    FitSettings settings;
    settings.no_aitken = true;
    const std::vector<std::string> lines = lines_of(estimate(fixed_point_records(8), settings).console);
    // The heading and ten steps. Judging the gain takes two measured sizes, so a fit that gains
    // nothing ends at the second measurement, step 10. With an interval of 2 that is step 4, hence
    // five lines further down.
    ASSERT_EQ(lines.size(), 11u);
    for (size_t i = 1; i <= 10; ++i) {
        const bool measured = i == 5 || i == 10;
        EXPECT_EQ(lines[i].find("size: skip") == std::string::npos, measured) << lines[i];
    }
    // -s 2: the measured plain steps count double and say so.
    settings.check_interval = 2;
    const std::vector<std::string> by_two = lines_of(estimate(fixed_point_records(8), settings).console);
    ASSERT_EQ(by_two.size(), 5u);
    EXPECT_NE(by_two[2].find(" acc"), std::string::npos);
    EXPECT_NE(by_two[4].find(" acc"), std::string::npos);
}

TEST(EstimateWeights, LoopLimitOnePrintsOneLinePerSet) {
    std::vector<StatRecord> records = {record(0, {}), record(1, {0.5f}), record(3, {0.5f, 0.25f, 0.0f}),
                                       record(7, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}), record(1, {0.75f})};
    FitSettings settings;
    settings.loop_limit = 1;
    settings.no_aitken = true;
    const std::vector<std::string> lines = lines_of(estimate(records, settings).console);
    // Four sets have records, and each prints its heading and one step, in rising order of the
    // set; the empty sets print nothing. The two records of order 1 count together although they
    // are not neighbours in the list.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "0-gram : 1 dot");
    EXPECT_EQ(lines[2], "1-gram : 2 dot");
    EXPECT_EQ(lines[4], "3-gram : 1 dot");
    EXPECT_EQ(lines[6], "7-gram : 1 dot");
    EXPECT_NE(lines[5].find("+" + ALPHA), std::string::npos);
    EXPECT_EQ(lines[7].substr(lines[7].size() - 10), "size: skip");
}

TEST(EstimateWeights, StopsWhenTheGainFallsBelowEightTimesTheThreshold) {
    // Set 1 over records where order 1 is nearly always right: the weights
    // move towards order 1 and the gains shrink step by step.
    std::vector<StatRecord> records;
    // Every tenth record gives order 1 no chance, so 20 of the 200 can only be coded through the
    // uniform share, which keeps that weight from shrinking to nothing.
    for (int i = 0; i < 200; ++i) records.push_back(record(1, {i % 10 == 0 ? 0.0f : 0.9f}));
    for (double threshold : {0.5, 2.0, 8.0}) {
        FitSettings settings;
        settings.threshold = threshold;
        const std::vector<std::string> lines = lines_of(estimate(records, settings).console);
        std::vector<double> sizes;
        // Each line after the heading holds a measured size. std::stod stops at the plus sign that
        // follows the number, and the factor 8 turns the printed bytes into bits.
        for (size_t i = 1; i < lines.size(); ++i)
            sizes.push_back(std::stod(lines[i].substr(lines[i].find("size:") + 5)) * 8.0);
        ASSERT_GE(sizes.size(), 2u);
        // Every gain but the last reaches 8 x threshold bits (sizes are
        // printed rounded, hence the margin).
        for (size_t i = 1; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i - 1] - sizes[i], 8 * threshold - 0.1);
        // Two decimals round a size by up to 0.005 bytes, or 0.04 bits, so a difference of two
        // sizes is off by at most 0.08 bits and the margin of 0.1 covers it.
        EXPECT_LT(sizes[sizes.size() - 2] - sizes.back(), 8 * threshold + 0.1);
    }
}

TEST(QuantizeWeights, SetsWithoutPixelsKeepEqualShares) {
    InterpolationWeights weights = starting_weights();
    const QuantizedWeights q = quantize_weights(weights);
    for (int k = 0; k < 8; ++k) {
        // The division truncates and the last weight takes up the remainder: for k = 2 the shares
        // are 21845, 21845 and 21846. In steps of 1/65536 the weights add up without rounding, so
        // the sum below is exactly 1.
        const int32_t share = 65536 / (k + 1);
        for (int j = 0; j < k; ++j) EXPECT_EQ(q.q[k][j], share);
        EXPECT_EQ(q.q[k][k], 65536 - k * share);
        double sum = 0.0;
        for (int j = 0; j <= k; ++j) sum += weights.w[k][j];
        EXPECT_EQ(sum, 1.0);
    }
    EXPECT_EQ(weights.w[1][0], 0.5);
    EXPECT_EQ(weights.w[7][7], 0.125);
}

TEST(QuantizeWeights, ExcessGoesToTheLargestMiddleWeightAndFieldsStayInRange) {
    InterpolationWeights weights = starting_weights();
    // Set 3 adds up to more than one: the excess comes off weight 2, the
    // largest of weights 1 and 2 (ties keep the earlier one).
    weights.w[3][0] = 0.5;
    weights.w[3][1] = 0.25;
    weights.w[3][2] = 0.375;
    // Set 4: the uniform weight truncates to 0 and becomes 1; weight 1 at
    // exactly 1.0 is capped at 65535; negative weights become 0.
    weights.w[4][0] = 1e-9;
    weights.w[4][1] = 1.0;
    weights.w[4][2] = -0.25;
    weights.w[4][3] = 0.0;
    // Set 5: equal largest middle weights, the excess goes to the earlier.
    weights.w[5][0] = 0.25;
    weights.w[5][1] = 0.375;
    weights.w[5][2] = 0.375;
    weights.w[5][3] = 2.0 / 65536;
    weights.w[5][4] = 0.0;
    const QuantizedWeights q = quantize_weights(weights);
    // 32768 + 16384 + 24576 = 73728 is 8192 too much, and weight 2 drops to 16384. The last weight
    // had started at a quarter but gets only the remainder, here 0.
    EXPECT_EQ(std::vector<int32_t>(q.q[3], q.q[3] + 4), (std::vector<int32_t>{32768, 16384, 16384, 0}));
    EXPECT_EQ(std::vector<int32_t>(q.q[4], q.q[4] + 5), (std::vector<int32_t>{1, 65535, 0, 0, 0}));
    // The first five weights add up to 65538, so the excess of 2 turns 24576 into 24574 for weight
    // 1, while its equal, weight 2, is left alone.
    EXPECT_EQ(std::vector<int32_t>(q.q[5], q.q[5] + 6),
              (std::vector<int32_t>{16384, 24574, 24576, 2, 0, 0}));
    // The stored values are also written back into the weights, 16384 / 65536 = 0.25 here, so
    // later use matches what a reader of the section gets.
    EXPECT_EQ(weights.w[3][2], 0.25);
    EXPECT_EQ(weights.w[4][0], 1.0 / 65536);
}

TEST(SizeEstimate, CountsOutputBitsWeightsAndRenumbering) {
    EXPECT_DOUBLE_EQ(initial_size_estimate(10, 3, false), 80.0 + 3.0 + 448.0);
    // Subtracting the two estimates leaves the renumbering alone: the base-2 logarithm of 16 x 15
    // x ... x 2, about 44.25 bits for one order out of 16!.
    EXPECT_NEAR(initial_size_estimate(10, 3, true) - initial_size_estimate(10, 3, false), 44.25014, 1e-5);
}

}  // namespace
}  // namespace nuvolk
