/*
 * Compares collect_statistics_16 with a slow but simple recount of the same image. ReferenceModel
 * takes each pixel in row order, looks up its seven contexts, records the probabilities and the
 * prediction from what was seen so far, and only then counts the pixel. collect() runs the real
 * code and gathers its records, misprediction statistics and console text. The two sides share
 * build_context_key and POSITION_COST, so an error in either of these would not show here.
 */
#include "model16/statistics16.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <map>

#include "model/renumbering.h"
#include "model16/context_table16.h"
#include "model16/sample_images16.h"

namespace nuvolk {
namespace {

// A plain model of the counts: one map entry per context key and order,
// with none of the table's shortcuts (no parents, no low totals, no hash).
struct ReferenceModel {
    struct Context {
        int32_t counts[16] = {};
        int32_t total = 0;
        int32_t mode = 0;
    };
    // Contexts outlive a call of run(), so each image needs a fresh ReferenceModel.
    std::map<std::pair<int, ContextKey16>, Context> contexts;

    // The steps add up from order 6 down to the one asked for. Order 7 keeps the key as it is,
    // order 5 blanks bytes 5 and 4 and then byte 0, and order 2 leaves only byte 7.
    static ContextKey16 generalise(ContextKey16 key, int order) {
        const int drops[8][2] = {{-1, -1}, {-1, -1}, {2, -1}, {6, -1}, {3, 1}, {0, -1}, {5, 4}, {-1, -1}};
        for (int k = 6; k >= order; --k)
            for (int b : drops[k])
                if (b >= 0) key |= ContextKey16{0xFF} << (8 * b);
        return key;
    }

    struct Result {
        std::vector<StatRecord> records;
        RenumberingStats stats{};
    };

    Result run(const Image& image) {
        Result result;
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                const ContextKey16 key = build_context_key(image.pixels.data(), image.width, x, y);
                const int c = image.pixels[static_cast<size_t>(y) * image.width + x];
                Context* order[8];
                // Order 1 has a single context, under key 0. A missing context is created with
                // zero counts, and the pointers stay valid because a std::map never moves its
                // entries on insertion.
                for (int k = 1; k <= 7; ++k) order[k] = &contexts[{k, k == 1 ? 0 : generalise(key, k)}];
                int top = 0;
                // A new context exists by now but has a total of 0, so the total and not its
                // presence tells whether it was seen. All orders are counted together and a lower
                // key follows from a higher one, so every order below top has a total above 0 as
                // well and the division is sound.
                for (int k = 7; k >= 1 && top == 0; --k)
                    if (order[k]->total != 0) top = k;
                StatRecord record{};
                record.top_order = top;
                for (int k = 1; k <= top; ++k)
                    record.order_prob[k - 1] = static_cast<float>(static_cast<double>(order[k]->counts[c]) / order[k]->total);
                result.records.push_back(record);
                int predicted = 0;
                if (top == 7) {
                    predicted = order[7]->mode;
                } else if (top > 0) {
                    // The strict comparison gives a tie to the lowest index, unlike the mode of
                    // order 7.
                    for (int i = 1; i < 16; ++i)
                        if (order[top]->counts[i] > order[top]->counts[predicted]) predicted = i;
                }
                // The miss is counted for the actual index, while its cost depends on the
                // predicted one.
                if (predicted != c) {
                    ++result.stats.miss_count[c];
                    result.stats.miss_cost[c] += POSITION_COST[predicted];
                }
                for (int k = 1; k <= 7; ++k) {
                    ++order[k]->counts[c];
                    ++order[k]->total;
                }
                // A tie keeps the earlier mode: after indices 3 and 1 once each it is still 3, and
                // a second 1 changes it to 1.
                if (order[7]->counts[c] > order[7]->counts[order[7]->mode]) order[7]->mode = c;
            }
        }
        return result;
    }
};

struct Collected {
    std::vector<StatRecord> records;
    RenumberingStats stats{};
    std::string console;
};

Collected collect(const Image& image, bool renumbering) {
    Collected out;
    // The spare record gives the sink real storage even for an image without pixels. It is dropped
    // afterwards so that the size equals the pixel count.
    out.records.resize(image.pixel_count() + 1);
    test::TextReporter console;
    RecordSink sink(out.records.data());
    collect_statistics_16(image, renumbering, sink, out.stats, console);
    out.records.pop_back();
    out.console = console.captured;
    return out;
}

TEST(Statistics16, RecordsAndMispredictionsMatchAPlainCountingModel) {
    for (const test::NamedImage& sample : test::sample_images16()) {
        SCOPED_TRACE(sample.name);
        ReferenceModel reference;
        const ReferenceModel::Result expected = reference.run(sample.image);
        const Collected got = collect(sample.image, true);
        ASSERT_EQ(got.records.size(), expected.records.size());
        for (size_t i = 0; i < got.records.size(); ++i) {
            ASSERT_EQ(got.records[i].top_order, expected.records[i].top_order) << "pixel " << i;
            // Only the entries up to the top order are compared. Exact equality works because the
            // reference also divides in double and then rounds to float.
            for (int k = 0; k < got.records[i].top_order; ++k)
                ASSERT_EQ(got.records[i].order_prob[k], expected.records[i].order_prob[k]) << "pixel " << i;
        }
        for (int c = 0; c < 16; ++c) {
            EXPECT_EQ(got.stats.miss_count[c], expected.stats.miss_count[c]);
            EXPECT_EQ(got.stats.miss_cost[c], expected.stats.miss_cost[c]);
        }
        if (!got.records.empty()) {
            EXPECT_EQ(got.records[0].top_order, 0);
        }
        // Order 1 has been seen once any pixel is counted, so only the first pixel can have top
        // order 0.
        for (size_t i = 1; i < got.records.size(); ++i) EXPECT_GE(got.records[i].top_order, 1);
    }
}

TEST(Statistics16, LargeSampleReachesEveryTopOrder) {
    const Collected got = collect(test::sample_images16().back().image, true);
    int seen[8] = {};
    for (const StatRecord& r : got.records) ++seen[r.top_order];
    for (int k = 0; k < 8; ++k) EXPECT_GT(seen[k], 0) << "top order " << k;
}

// Uses the noise image, which has mispredictions to count; the statistics must keep the zeros
// collect() gave them.
TEST(Statistics16, Format10LeavesTheRenumberingStatisticsAlone) {
    const Collected got = collect(test::sample_images16()[1].image, false);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(got.stats.miss_count[c], 0);
        EXPECT_EQ(got.stats.miss_cost[c], 0);
    }
}

// 25 rows give two dots, after rows 10 and 20, and the last five rows give none.
TEST(Statistics16, DotAfterEveryTenthRowEvenWithoutColumns) {
    for (int32_t width : {0, 1, 7}) {
        const Image image = test::make_image(width, 25, 16, {});
        EXPECT_EQ(collect(image, true).console, "..") << "width " << width;
    }
}

}  // namespace
}  // namespace nuvolk
