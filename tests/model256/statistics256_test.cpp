/*
 * Checks the incrementally kept context statistics against a slow reference that rescans the
 * earlier pixels for each position. The reference yields totals, counts and modes per order, which
 * are compared with the records of collect_statistics_256 and with the snapshots of two separately
 * fed stores. In the per-pixel loop a store is queried first and told the pixel's colour
 * afterwards, so both sides describe the pixels before p and nothing later.
 */
#include "model256/statistics256.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <map>
#include <memory>
#include <vector>

#include "fixtures256.h"
#include "model256/context_store256.h"

namespace nuvolk {
namespace {

using test::Pattern;

// What the store should know before pixel p, found by scanning every earlier
// pixel: per order the context's total, each colour's count, the number of
// distinct colours, and per colour the position of its first occurrence.
struct Reference {
    // Highest order whose context occurred before; 0 just for the first pixel. The arrays are
    // indexed by order directly, so slot 0 stays unused.
    int32_t top_order = 0;
    int32_t total[8] = {};
    // The map walks colours in ascending order, and both mode functions below rely on that to
    // settle ties on the lowest index.
    std::vector<std::map<int32_t, int32_t>> count = std::vector<std::map<int32_t, int32_t>>(8);
    std::vector<std::map<int32_t, int32_t>> first_seen = std::vector<std::map<int32_t, int32_t>>(8);
    int32_t running_mode = 0;  // order 7: replaced only by a colour exceeding it
};

// Order 1 has no condition and counts all p earlier pixels; orders 2 to 7 count those whose
// neighbours agree under the order's mask. Calling this for each pixel takes quadratic time, which
// stays bearable because the largest image here has 600 pixels.
Reference reference(const Image& image, const std::vector<ContextKey256>& keys, size_t p) {
    Reference r;
    if (p == 0) return r;
    r.total[1] = static_cast<int32_t>(p);
    r.top_order = 1;
    std::map<int32_t, int32_t> seven;
    bool seven_started = false;
    for (size_t q = 0; q < p; ++q) {
        const int32_t c = image.pixels[q];
        r.count[1][c] += 1;
        // emplace leaves an existing entry alone, so the earliest position survives.
        r.first_seen[1].emplace(c, static_cast<int32_t>(q));
        for (int k = 2; k <= 7; ++k) {
            // Moves on to the next order instead of stopping, so each order is judged by its own
            // mask alone.
            if ((keys[q].neighbours & ORDER_MASK[k]) != (keys[p].neighbours & ORDER_MASK[k])) continue;
            r.total[k] += 1;
            r.count[k][c] += 1;
            r.first_seen[k].emplace(c, static_cast<int32_t>(q));
            if (k > r.top_order) r.top_order = k;
            if (k == 7) {
                seven[c] += 1;
                // The first colour becomes the mode at once, and a later one must strictly exceed
                // it. With 5, 9, 9 the mode is still 5 after the tie and turns to 9 on the third
                // pixel; another 5 would then leave it at 9.
                if (!seven_started) r.running_mode = c;
                else if (seven[c] > seven[r.running_mode]) r.running_mode = c;
                seven_started = true;
            }
        }
    }
    return r;
}

// The snapshot family's mode: in list form (at most 9 distinct colours) the
// tied colour seen first most recently, otherwise the lowest index.
int32_t reference_mode(const Reference& r, int32_t k) {
    // Order 1 counts as table form however few colours it has.
    const bool list = k >= 2 && r.count[k].size() < static_cast<size_t>(TABLE_THRESHOLD);
    int32_t mode = 0, best = 0, newest = -1;
    for (const auto& [colour, n] : r.count[k]) {
        const int32_t first = r.first_seen[k].at(colour);
        // Suppose colour 3 first appeared at pixel 10, colour 8 at pixel 14, and both have count
        // 2. List form picks 8 as the later arrival, table form keeps 3.
        if (n > best || (list && n == best && first > newest)) {
            best = n;
            mode = colour;
            newest = first;
        }
    }
    return mode;
}

// The strict comparison over ascending colours lets the lowest index win a tie. An empty context
// gives 0.
int32_t lowest_mode(const Reference& r, int32_t k) {
    int32_t mode = 0, best = 0;
    for (const auto& [colour, n] : r.count[k]) {
        if (n > best) {
            best = n;
            mode = colour;
        }
    }
    return mode;
}

const struct {
    Pattern pattern;
    int32_t width, height;
} IMAGES[] = {{Pattern::SPARSE_NOISE, 30, 20}, {Pattern::HIGH_MODE, 20, 15}, {Pattern::TILES, 18, 12},
              {Pattern::NOISE, 12, 10},         {Pattern::FEW_COLOURS, 1, 60}, {Pattern::GRADIENT, 7, 3}};

// Row by row, so that keys[p] belongs to image.pixels[p].
std::vector<ContextKey256> keys_of(const Image& image) {
    std::vector<ContextKey256> keys;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) keys.push_back(build_context_key256(image, x, y));
    return keys;
}

TEST(Statistics256, RecordsMatchCountsOfEarlierPixels) {
    for (const auto& im : IMAGES) {
        Image image = test::make_pattern(im.pattern, im.width, im.height, 21);
        std::vector<StatRecord> records(image.pixel_count());
        // The sink writes through a raw pointer, so the vector needs its full size beforehand and
        // must not reallocate while in use.
        RecordSink sink(records.data());
        test::TextReporter console;
        collect_statistics_256(image, sink, console);
        const std::vector<ContextKey256> keys = keys_of(image);
        for (size_t p = 0; p < records.size(); ++p) {
            const Reference r = reference(image, keys, p);
            ASSERT_EQ(records[p].top_order, r.top_order) << test::pattern_name(im.pattern) << " pixel " << p;
            const int32_t c = image.pixels[p];
            for (int32_t j = 1; j <= r.top_order; ++j) {
                auto it = r.count[j].find(c);
                const double n = it == r.count[j].end() ? 0.0 : it->second;
                // Order j sits at index j - 1. Exact equality holds only if both sides round the
                // same quotient, so the division is done in double and narrowed to float once. A
                // colour new to the context has probability 0.
                ASSERT_EQ(records[p].order_prob[j - 1], static_cast<float>(n / r.total[j]))
                    << test::pattern_name(im.pattern) << " pixel " << p << " order " << j;
            }
        }
    }
}

TEST(Statistics256, SnapshotModesFollowTheirTieRules) {
    for (const auto& im : IMAGES) {
        Image image = test::make_pattern(im.pattern, im.width, im.height, 22);
        const std::vector<ContextKey256> keys = keys_of(image);
        ContextStore256 store;
        auto snapshot = std::make_unique<ContextSnapshot>();
        snapshot_init(store, *snapshot);
        // The second family of calls gets its own store, since each family records every pixel
        // itself.
        ContextStore256 plain_store;
        auto plain = std::make_unique<ContextSnapshot>();
        for (size_t p = 0; p < keys.size(); ++p) {
            const Reference r = reference(image, keys, p);
            snapshot_contexts(store, *snapshot, keys[p]);
            if (p > 0) {
                ASSERT_EQ(snapshot->top_order, r.top_order);
                ASSERT_EQ(snapshot->mode, reference_mode(r, r.top_order))
                    << test::pattern_name(im.pattern) << " pixel " << p;
                for (int32_t k = 1; k <= r.top_order; ++k) ASSERT_EQ(snapshot->total[k], r.total[k]);
            }
            // Must follow the checks: recorded earlier, the pixel would count in its own context.
            record_symbol(store, *snapshot, keys[p].colour);

            estimate_contexts(plain_store, *plain, keys[p]);
            ASSERT_EQ(plain->top_order, r.top_order);
            if (p > 0) {
                // The plain family keeps a running mode at order 7 and resolves lower orders by
                // lowest index, so the expected tie rule depends on the order reached.
                const int32_t expected = r.top_order == 7 ? r.running_mode : lowest_mode(r, r.top_order);
                ASSERT_EQ(select_mode(*plain), expected) << test::pattern_name(im.pattern) << " pixel " << p;
                for (int32_t k = 1; k <= r.top_order; ++k) {
                    // Covers unseen colours too, which must read as 0.
                    for (int32_t c = 0; c < 256; ++c) {
                        auto it = r.count[k].find(c);
                        ASSERT_EQ(snapshot_count(*plain, k, c), it == r.count[k].end() ? 0 : it->second);
                    }
                }
            }
            record_symbol_plain(plain_store, *plain, keys[p]);
        }
    }
}

TEST(Statistics256, FirstPixelAndProgress) {
    Image image = test::make_pattern(Pattern::NOISE, 1, 1);
    std::vector<StatRecord> records(1);
    RecordSink sink(records.data());
    test::TextReporter console;
    collect_statistics_256(image, sink, console);
    EXPECT_EQ(records[0].top_order, 0);
    EXPECT_EQ(console.captured, "   0 .");

    Image tall = test::make_pattern(Pattern::GRADIENT, 3, 101);
    records.resize(tall.pixel_count());
    // A new sink is needed because resize may have moved the records.
    RecordSink tall_sink(records.data());
    test::TextReporter tall_console;
    collect_statistics_256(tall, tall_sink, tall_console);
    const std::string line = ".......... .......... .......... .......... .......... \n";
    // 101 rows fill two lines of fifty and start a third with one dot.
    EXPECT_EQ(tall_console.captured, "   0 " + line + "  50 " + line + " 100 .");
    // The second pixel's neighbours all read the first pixel, as the first
    // pixel's did: its context is seen at every order.
    EXPECT_EQ(records[1].top_order, 7);
}

}  // namespace
}  // namespace nuvolk
