/*
 * Drives small generated images through a context store and tests the intervals of the range 0 to
 * FIXED_TOTAL that colours are coded with. Two helpers, one per lookup family, look a pixel up,
 * hand the snapshot to a callback and only then record the colour, so the callback sees the counts
 * a decoder would have. The V12 tests compare each interval with a slow reference blend; the V10
 * tests check that the 256 intervals join without gaps. Damaged weights test only that decoding
 * still ends in a colour, and the uniform first pixel is tested on hand-made snapshots without a
 * store.
 */
#include "model256/intervals256.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <functional>
#include <memory>
#include <vector>

#include "fixtures256.h"

namespace nuvolk {
namespace {

using test::Pattern;

// Runs the snapshot family over an image and hands every pixel's snapshot
// (first pixel: top order 0, mode 0) to visit before recording it.
void each_snapshot(const Image& image, const std::function<void(const ContextSnapshot&, uint8_t colour)>& visit) {
    ContextStore256 store(image.pixel_count());
    auto snapshot = std::make_unique<ContextSnapshot>();
    snapshot_init(store, *snapshot);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            ContextKey256 key = build_context_key256(image, x, y);
            snapshot_contexts(store, *snapshot, key);
            // In this family an empty store still gives top order 1, with no unigram count to
            // divide by. Order 0 leaves only the uniform share.
            if (x == 0 && y == 0) {
                snapshot->top_order = 0;
                snapshot->mode = 0;
            }
            visit(*snapshot, key.colour);
            // No key is passed: the snapshot tells which contexts to update, so it must still be
            // the one looked up for this pixel.
            record_symbol(store, *snapshot, key.colour);
        }
    }
}

// The same for the plain family.
void each_plain_snapshot(const Image& image, const std::function<void(const ContextSnapshot&, uint8_t)>& visit) {
    ContextStore256 store(image.pixel_count());
    auto snapshot = std::make_unique<ContextSnapshot>();
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            ContextKey256 key = build_context_key256(image, x, y);
            // This lookup reports top order 0 for an empty store by itself, so the first pixel
            // needs no correction here.
            estimate_contexts(store, *snapshot, key);
            visit(*snapshot, key.colour);
            // The lookup creates no contexts for unseen orders, so recording needs the whole key
            // to add them.
            record_symbol_plain(store, *snapshot, key);
        }
    }
}

// V(0 .. 256) of format 1.2 the long way: exchange the mode with colour 0
// in full count arrays, form every cumulative count, then blend.
std::vector<int32_t> reference_bounds_v12(const ContextSnapshot& snapshot, const InterpolationWeights& weights) {
    const int32_t n = snapshot.top_order;
    const int32_t m = snapshot.mode;
    // Set n has n + 1 entries in use: entry 0 weighs the uniform share, entry k the counts of
    // order k.
    const double* w = weights.w[n];
    std::vector<std::vector<int64_t>> cum(8, std::vector<int64_t>(256));
    for (int32_t k = 1; k <= n; ++k) {
        std::vector<int64_t> c(256);
        for (int32_t colour = 0; colour < 256; ++colour) c[colour] = snapshot_count(snapshot, k, colour);
        // With mode 200 counted 6 times and colour 0 twice, position 0 gets 6 and position 200
        // gets 2. With mode 0 nothing moves.
        std::swap(c[0], c[m]);
        int64_t sum = 0;
        // The sum includes position p itself, so the bound below position s reads entry s - 1.
        for (int32_t p = 0; p < 256; ++p) cum[k][p] = sum += c[p];
    }
    std::vector<int32_t> v(257);
    v[0] = 0;
    // Set directly and not blended, so position 255 takes up whatever rounding or the weights
    // leave over.
    v[256] = FIXED_TOTAL;
    const double a = w[0] * (1.0 / 256);
    for (int32_t s = 1; s < 256; ++s) {
        double sum = a * s;
        for (int32_t k = 1; k <= n; ++k) {
            // The tests compare for exact equality, so the grouping matters: divide first, then
            // multiply, adding orders from 1 upwards. Another grouping could round to a different
            // bound.
            double d = w[k] / snapshot.total[k];
            sum = sum + d * static_cast<double>(cum[k][s - 1]);
        }
        // The cast cuts off the fraction. With weights 0.5 and 0.5, a total of 4 and 3 counts at
        // position 0, bound 1 is (0.5 / 256 + 0.125 * 3) * 2^24 = 6324224.
        v[s] = static_cast<int32_t>(sum * 16777216.0);
    }
    return v;
}

// The exchange is its own inverse, so it maps colours to positions and back. With mode 200, colour
// 200 goes to 0, colour 0 to 200, and 5 stays 5.
int32_t position_v12(const ContextSnapshot& s, int32_t colour) {
    return colour == s.mode ? 0 : colour == 0 ? s.mode : colour;
}

TEST(IntervalsV12, EveryColourMatchesTheBlendAndDecodesBack) {
    const struct {
        Pattern pattern;
        int32_t width, height;
    } images[] = {{Pattern::HIGH_MODE, 30, 20}, {Pattern::SPARSE_NOISE, 40, 30}, {Pattern::NOISE, 16, 40},
                  {Pattern::TILES, 24, 18},     {Pattern::GRADIENT, 1, 40}};
    int32_t high_mode_with_zero = 0;
    int32_t tables_and_lists = 0;
    // The decoder's bounds two lanes and, where the processor has them, four
    // lanes at a time.
    for (const bool wide : {false, true})
    for (const auto& im : images) {
        Image image = test::make_pattern(im.pattern, im.width, im.height, 7);
        InterpolationWeights weights = test::make_weights(11);
        IntervalsV12 intervals(wide);
        each_snapshot(image, [&](const ContextSnapshot& s, uint8_t) {
            const std::vector<int32_t> v = reference_bounds_v12(s, weights);
            // The first pixel has mode 0, so the mode check also keeps snapshot_count from being
            // asked about order 0.
            if (s.mode >= 128 && snapshot_count(s, s.top_order, 0) > 0) ++high_mode_with_zero;
            bool table = false, list = false;
            // Starts at 2 because order 1 is the plain colour count, not a context with a list or
            // table.
            for (int32_t k = 2; k <= s.top_order; ++k) (s.table[k] ? table : list) = true;
            if (table && list) ++tables_and_lists;
            // One start serves all the encode and decode calls below, which are mixed freely on
            // the same object.
            intervals.start(s, weights);
            for (int32_t colour = 0; colour < 256; ++colour) {
                const int32_t p = position_v12(s, colour);
                const PixelInterval iv = intervals.encode(colour);
                ASSERT_EQ(iv.low, v[p]) << test::pattern_name(im.pattern) << " colour "
                                        << colour;
                ASSERT_EQ(iv.high, v[p + 1]);
                // Entry 0 of a weight set is at least 1/65536, which gives every position at least
                // 2^24 / 256 / 65536 = 1, so no colour is left without a target.
                ASSERT_LT(iv.low, iv.high);
                // Intervals are half open, so high - 1 is the last target inside. For an interval
                // of width 1 all three targets are the same.
                for (int32_t t : {iv.low, (iv.low + iv.high) / 2, iv.high - 1}) {
                    const PixelInterval got = intervals.decode(t);
                    ASSERT_EQ(got.colour, colour) << test::pattern_name(im.pattern) << " target " << t;
                    ASSERT_EQ(got.low, iv.low);
                    ASSERT_EQ(got.high, iv.high);
                }
            }
            // A target of 2^24 is the last position.
            const PixelInterval top = intervals.decode(FIXED_TOTAL);
            // Compared as a position because the colour there depends on the mode: with mode 255
            // it is colour 0.
            EXPECT_EQ(position_v12(s, top.colour), 255);
            EXPECT_EQ(top.low, v[255]);
            EXPECT_EQ(top.high, FIXED_TOTAL);
        });
    }
    // The images above contain the cases that need them.
    EXPECT_GT(high_mode_with_zero, 0);
    EXPECT_GT(tables_and_lists, 0);
}

// Set 0 is the single weight 1 whatever the seed, so each colour gets 2^24 / 256 = 65536 targets.
// The zero totals are harmless to the expected result, as no order above 0 takes part.
TEST(IntervalsV12, FirstPixelIsUniform) {
    ContextSnapshot s{};
    s.top_order = 0;
    s.mode = 0;
    InterpolationWeights weights = test::make_weights(1);
    IntervalsV12 intervals;
    intervals.start(s, weights);
    for (int32_t c = 0; c < 256; ++c) {
        const PixelInterval iv = intervals.encode(c);
        EXPECT_EQ(iv.low, c * 65536);
        EXPECT_EQ(iv.high, (c + 1) * 65536);
        EXPECT_EQ(intervals.decode(c * 65536 + 65535).colour, c);
    }
}

TEST(IntervalsV12, LastPositionEndsAtTotalWhateverTheBlend) {
    // Weights summing to less than 1 leave the blend short of 2^24; position
    // 255 still ends at 2^24.
    Image image = test::make_pattern(Pattern::FEW_COLOURS, 10, 4, 3);
    // An odd seed quarters the last entry of each set after the first: 0.6 and 0.4 become 0.6 and
    // 0.1, so that blend stops near 0.7 of the total.
    InterpolationWeights weights = test::make_damaged_weights(3);
    IntervalsV12 intervals(false);
    IntervalsV12 wide_intervals(true);
    each_snapshot(image, [&](const ContextSnapshot& s, uint8_t) {
        intervals.start(s, weights);
        wide_intervals.start(s, weights);
        // Position 255 holds colour 255 unless that is the mode; then the exchange has put colour
        // 0 there.
        const int32_t last = s.mode == 255 ? 0 : 255;
        EXPECT_EQ(intervals.encode(last).high, FIXED_TOTAL);
        // Every target ends in some colour, the same with either lane width,
        // although such a blend need not rise with the position.
        for (int32_t t = 0; t <= FIXED_TOTAL; t += 65521) {
            // The step is 15 less than 65536, so the 257 targets each fall at a different offset
            // within a block of 65536.
            const PixelInterval iv = intervals.decode(t);
            EXPECT_GE(iv.colour, 0);
            EXPECT_LT(iv.colour, 256);
            const PixelInterval wide = wide_intervals.decode(t);
            EXPECT_EQ(wide.colour, iv.colour);
            EXPECT_EQ(wide.low, iv.low);
            EXPECT_EQ(wide.high, iv.high);
        }
    });
}

PixelInterval encode_v10(const InterpolationWeights& w, const ContextSnapshot& s, bool mode_first, int32_t c) {
    return encode_interval_v10(w, s, mode_first, c);
}

PixelInterval decode_v10(const InterpolationWeights& w, const ContextSnapshot& s, bool mode_first, int32_t t) {
    return decode_interval_v10(w, s, mode_first, t);
}

// There is no reference blend here. Starting at 0, touching the next interval, never being empty
// and ending at the total together prove that the 256 intervals cover each target once; decoding
// both ends of each then checks the search.
TEST(IntervalsV10, EveryColourPartitionsTheTotalAndDecodesBack) {
    const struct {
        Pattern pattern;
        int32_t width, height;
    } images[] = {{Pattern::HIGH_MODE, 20, 12}, {Pattern::SPARSE_NOISE, 24, 16}, {Pattern::TILES, 15, 12},
                  {Pattern::GRADIENT, 1, 30}};
    for (bool mode_first : {false, true}) {
        for (const auto& im : images) {
            Image image = test::make_pattern(im.pattern, im.width, im.height, 5);
            InterpolationWeights weights = test::make_weights(17);
            int32_t pixel = 0;
            each_plain_snapshot(image, [&](const ContextSnapshot& s, uint8_t) {
                ++pixel;
                // Plain snapshots are asked through select_mode, which also finds the mode for top
                // orders below 7, where ties go to the lowest colour.
                const int32_t m = select_mode(s);
                std::vector<PixelInterval> by_position(256);
                for (int32_t colour = 0; colour < 256; ++colour) {
                    int32_t p = colour;
                    if (mode_first) p = colour == m ? 0 : colour == 0 ? m : colour;
                    // Stored by position because neighbouring intervals touch in that order, not
                    // in colour order. The exchange is one to one, so all 256 slots are filled.
                    by_position[p] = encode_v10(weights, s, mode_first, colour);
                }
                ASSERT_EQ(by_position[0].low, 0);
                ASSERT_EQ(by_position[255].high, FIXED_TOTAL);
                for (int32_t p = 0; p < 256; ++p) {
                    const PixelInterval& iv = by_position[p];
                    if (p > 0) {
                        ASSERT_EQ(iv.low, by_position[p - 1].high);
                    }
                    ASSERT_LT(iv.low, iv.high);
                    for (int32_t t : {iv.low, iv.high - 1}) {
                        const PixelInterval got = decode_v10(weights, s, mode_first, t);
                        ASSERT_EQ(got.colour, iv.colour) << "mode_first 1." << mode_first << " "
                                                         << test::pattern_name(im.pattern) << " pixel " << pixel
                                                         << " target " << t;
                        ASSERT_EQ(got.low, iv.low);
                        ASSERT_EQ(got.high, iv.high);
                    }
                }
                const PixelInterval top = decode_v10(weights, s, mode_first, FIXED_TOTAL);
                EXPECT_EQ(top.colour, by_position[255].colour);
                EXPECT_EQ(top.low, by_position[255].low);
                EXPECT_EQ(top.high, FIXED_TOTAL);
                // With the mode at 0 both orders of the alphabet are alike.
                if (m == 0) {
                    for (int32_t colour : {0, 1, 128, 255}) {
                        const PixelInterval a = encode_v10(weights, s, false, colour);
                        const PixelInterval b = encode_v10(weights, s, true, colour);
                        EXPECT_EQ(a.low, b.low);
                        EXPECT_EQ(a.high, b.high);
                    }
                }
            });
        }
    }
}

// Encoding alone is enough here, since the test above already decodes the first pixel of each
// image at top order 0.
TEST(IntervalsV10, FirstPixelIsUniform) {
    ContextSnapshot s{};
    s.top_order = 0;
    InterpolationWeights weights = test::make_weights(2);
    for (bool mode_first : {false, true}) {
        for (int32_t c = 0; c < 256; ++c) {
            const PixelInterval iv = encode_v10(weights, s, mode_first, c);
            EXPECT_EQ(iv.low, c * 65536);
            EXPECT_EQ(iv.high, (c + 1) * 65536);
        }
    }
}

TEST(IntervalsV10, DamagedWeightsEndForEveryTarget) {
    // Sets that do not sum to 1 leave targets outside every interval and
    // make the bound go up and down; the search must still end.
    Image image = test::make_pattern(Pattern::HIGH_MODE, 12, 6, 9);
    // Even seeds keep the last entry as 1 minus the others, so 0.7 and 0.6 are followed by about
    // -0.3 and the bound can fall. Odd seeds divide that entry by 4, which changes the sum as
    // well.
    for (uint32_t seed : {2u, 3u, 4u, 5u}) {
        InterpolationWeights weights = test::make_damaged_weights(seed);
        for (bool mode_first : {false, true}) {
            each_plain_snapshot(image, [&](const ContextSnapshot& s, uint8_t) {
                // The 129 targets end at 128 * 131071 = 16777088, short of the total, so the last
                // target below it is tried separately after the loop.
                for (int32_t t = 0; t <= FIXED_TOTAL; t += 131071) {
                    const PixelInterval iv = decode_v10(weights, s, mode_first, t);
                    // Only the range is checked, because with such weights a target may have no
                    // single right colour.
                    ASSERT_GE(iv.colour, 0);
                    ASSERT_LT(iv.colour, 256);
                }
                const PixelInterval iv = decode_v10(weights, s, mode_first, FIXED_TOTAL - 1);
                ASSERT_GE(iv.colour, 0);
                ASSERT_LT(iv.colour, 256);
            });
        }
    }
}

}  // namespace
}  // namespace nuvolk
