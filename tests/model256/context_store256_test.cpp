#include "model256/context_store256.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "support/test_support.h"

namespace nuvolk {
namespace {

ContextKey256 key_of(uint64_t neighbours, uint8_t colour) {
    ContextKey256 key;
    key.neighbours = neighbours;
    key.colour = colour;
    return key;
}

// A store driven with the snapshot family, one pixel at a time.
struct SnapshotPass {
    ContextStore256 store;
    std::unique_ptr<ContextSnapshot> snapshot = std::make_unique<ContextSnapshot>();

    explicit SnapshotPass(uint64_t pixels = UINT64_MAX) : store(pixels) { snapshot_init(store, *snapshot); }
    // Takes the snapshot of the key's neighbours and returns it.
    const ContextSnapshot& look(uint64_t neighbours) {
        snapshot_contexts(store, *snapshot, key_of(neighbours, 0));
        return *snapshot;
    }
    void add(uint64_t neighbours, uint8_t colour) {
        snapshot_contexts(store, *snapshot, key_of(neighbours, colour));
        record_symbol(store, *snapshot, colour);
    }
    int32_t count(const ContextSnapshot& s, int order, int colour) const { return snapshot_count(s, order, colour); }
};

constexpr uint64_t SOME_CONTEXT = 0x0102030405060708ull;

TEST(ContextStore256, NeighbourPositions) {
    // 4 x 3 image with distinct values: pixel (x, y) = 10 y + x + 1.
    Image image = test::make_image(4, 3, 256, {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24});
    struct Case {
        int32_t x, y;
        std::vector<uint8_t> bytes;  // two up, up-left, up, up-right, 4 left, 3 left, 2 left, left, pixel
    };
    const Case cases[] = {
        // The first pixel: every neighbour position is below 0.
        {0, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // Row 0: left neighbours in the row, the rest below 0.
        {3, 0, {1, 1, 1, 1, 1, 1, 2, 3, 4}},
        // Left edge: left-hand neighbours are the end of the previous row;
        // right edge: up-right is the first pixel of the current row.
        {0, 1, {1, 1, 1, 2, 1, 2, 3, 4, 11}},
        {3, 1, {1, 3, 4, 11, 4, 11, 12, 13, 14}},
        // Inside, with every neighbour present.
        {1, 2, {2, 11, 12, 13, 12, 13, 14, 21, 22}},
        {3, 2, {4, 13, 14, 21, 14, 21, 22, 23, 24}},
    };
    for (const Case& c : cases) {
        ContextKey256 key = build_context_key256(image, c.x, c.y);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(key.byte(i), c.bytes[i]) << c.x << "," << c.y << " byte " << i;
    }
}

TEST(ContextStore256, OnePixelWideImageReadsNothingAhead) {
    Image image = test::make_image(1, 4, 256, {7, 8, 9, 10});
    // Up-right of (0, y) is the pixel itself; it reads the first pixel.
    ContextKey256 key = build_context_key256(image, 0, 3);
    const uint8_t expected[9] = {8, 8, 9, 7, 7, 7, 8, 9, 10};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(key.byte(i), expected[i]) << "byte " << i;
    key = build_context_key256(image, 0, 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(key.byte(i), 7) << "byte " << i;
}

TEST(ContextStore256, NinthColourKeepsListTenthMakesTable) {
    SnapshotPass pass;
    for (uint8_t c = 0; c < 9; ++c) pass.add(SOME_CONTEXT, static_cast<uint8_t>(200 + c));
    pass.add(SOME_CONTEXT, 201);  // a repeat adds no symbol
    const ContextSnapshot& s = pass.look(SOME_CONTEXT);
    ASSERT_EQ(s.top_order, 7);
    EXPECT_EQ(s.table[7], nullptr);
    EXPECT_EQ(s.list_size[7], 9);
    EXPECT_EQ(pass.store.context(s.node[7]).distinct, 9);
    EXPECT_EQ(pass.store.tables(), 0u);
    EXPECT_EQ(pass.count(s, 7, 201), 2);

    pass.add(SOME_CONTEXT, 5);  // the 10th distinct colour
    EXPECT_EQ(pass.store.tables(), 6u);  // orders 2 to 7 share the history
    const ContextSnapshot& t = pass.look(SOME_CONTEXT);
    ASSERT_NE(t.table[7], nullptr);
    int32_t sum = 0;
    for (int c = 0; c < 256; ++c) sum += t.table[7]->count[c];
    EXPECT_EQ(sum, 11);
    EXPECT_EQ(t.table[7]->count[5], 1);
    EXPECT_EQ(t.table[7]->count[201], 2);
    EXPECT_EQ(t.table[7]->count[208], 1);
    EXPECT_EQ(t.total[7], 11);
    EXPECT_EQ(t.low[7], 1);

    // Table form keeps counting; distinct no longer changes.
    pass.add(SOME_CONTEXT, 5);
    pass.add(SOME_CONTEXT, 99);
    const ContextSnapshot& u = pass.look(SOME_CONTEXT);
    EXPECT_EQ(u.table[7]->count[5], 2);
    EXPECT_EQ(u.table[7]->count[99], 1);
    EXPECT_EQ(u.low[7], 3);
    EXPECT_EQ(pass.store.context(u.node[7]).distinct, TABLE_THRESHOLD);
    EXPECT_EQ(pass.store.tables(), 6u);
}

TEST(ContextStore256, ModeTieRules) {
    // List form: among tied colours the one added to the list last wins.
    {
        SnapshotPass pass;
        for (uint8_t c : {3, 7, 7, 3, 200}) pass.add(SOME_CONTEXT, c);
        EXPECT_EQ(pass.look(SOME_CONTEXT).mode, 7);
        pass.add(SOME_CONTEXT, 200);
        EXPECT_EQ(pass.look(SOME_CONTEXT).mode, 200);
    }
    // Table form: the lowest colour index wins a tie.
    {
        SnapshotPass pass;
        for (uint8_t c : {50, 40, 30, 20, 10, 60, 70, 80, 90, 100, 100, 20}) pass.add(SOME_CONTEXT, c);
        const ContextSnapshot& s = pass.look(SOME_CONTEXT);
        ASSERT_NE(s.table[7], nullptr);
        EXPECT_EQ(s.mode, 20);
    }
    // Order 1 (no context seen): the lowest index among the largest
    // unigram counts; 0 when nothing is counted yet.
    {
        SnapshotPass pass;
        EXPECT_EQ(pass.look(SOME_CONTEXT).top_order, 1);
        EXPECT_EQ(pass.snapshot->mode, 0);
        for (uint8_t c : {9, 4, 9, 4, 1}) pass.add(0x0100000000000000ull * c, c);
        const ContextSnapshot& s = pass.look(0xEE00000000000000ull);
        EXPECT_EQ(s.top_order, 1);
        EXPECT_EQ(s.mode, 4);
    }
}

TEST(ContextStore256, OrdersNestAndStayApart) {
    SnapshotPass pass;
    // Only the left neighbour (order 2) and up (order 3) agree with what
    // was recorded.
    const uint64_t recorded = 0x1111111111111111ull;
    pass.add(recorded, 4);
    pass.add(recorded, 4);
    pass.add(recorded, 130);
    const ContextSnapshot& s = pass.look((recorded & ORDER_MASK[3]) | 0x0000222200002222ull);
    EXPECT_EQ(s.top_order, 3);
    EXPECT_EQ(s.total[3], 3);
    EXPECT_EQ(s.total[2], 3);
    EXPECT_EQ(s.low[2], 2);
    EXPECT_EQ(pass.count(s, 2, 4), 2);
    EXPECT_EQ(s.mode, 4);
    // The order-4 context whose kept neighbours are all 0 is not the
    // order-3 context with the same bytes, nor the order-2 one.
    SnapshotPass zero;
    zero.add(0, 9);
    EXPECT_NE(zero.snapshot->node[4], zero.snapshot->node[3]);
    EXPECT_NE(zero.snapshot->node[3], zero.snapshot->node[2]);
    EXPECT_EQ(zero.store.context_nodes(), 6u);
    // A snapshot of a seen context finds the same node at every order and
    // creates none.
    const uint32_t first[8] = {0, 0, zero.snapshot->node[2], zero.snapshot->node[3], zero.snapshot->node[4],
                               zero.snapshot->node[5], zero.snapshot->node[6], zero.snapshot->node[7]};
    const ContextSnapshot& t = zero.look(0);
    for (int k = 2; k <= 7; ++k) EXPECT_EQ(t.node[k], first[k]) << "order " << k;
    EXPECT_EQ(zero.store.context_nodes(), 6u);
}

TEST(ContextStore256, ManyContextsSurviveHashAndPoolGrowth) {
    // Enough contexts to make every order's hash grow several times, in a
    // store sized for far fewer pixels (its first blocks are outgrown); each
    // context keeps its own counts.
    SnapshotPass pass(100);
    const uint32_t n = 70000;
    auto neighbours = [](uint32_t i) { return (0x9E3779B97F4A7C15ull * (i + 1)) | 0xFF00000000000000ull; };
    for (uint32_t i = 0; i < n; ++i) pass.add(neighbours(i), static_cast<uint8_t>(i));
    for (uint32_t i = 0; i < n; i += 997) {
        const ContextSnapshot& s = pass.look(neighbours(i));
        ASSERT_EQ(s.top_order, 7) << i;
        EXPECT_EQ(s.total[7], 1);
        EXPECT_EQ(pass.count(s, 7, static_cast<uint8_t>(i)), 1);
    }
}

TEST(ContextStore256, ManyTablesOutgrowASmallFirstBlock) {
    // 40 neighbourhoods that differ at every order, each seeing 12 colours:
    // 240 tables in a store sized for 20 pixels, whose first table block is
    // small and moves as it grows. Every table keeps its counts.
    SnapshotPass pass(20);
    auto neighbours = [](uint32_t i) { return 0x0101010101010101ull * (i + 1); };
    for (uint32_t i = 0; i < 40; ++i)
        for (uint32_t c = 0; c < 12; ++c) pass.add(neighbours(i), static_cast<uint8_t>(3 * c + i));
    EXPECT_EQ(pass.store.tables(), 240u);
    for (uint32_t i = 0; i < 40; ++i) {
        const ContextSnapshot& s = pass.look(neighbours(i));
        ASSERT_EQ(s.top_order, 7);
        for (int k = 2; k <= 7; ++k) {
            ASSERT_NE(s.table[k], nullptr) << i << " order " << k;
            EXPECT_EQ(s.total[k], 12);
            for (uint32_t c = 0; c < 12; ++c) EXPECT_EQ(s.table[k]->count[3 * c + i], 1);
        }
    }
}

// What every order of a context has seen, kept plainly: the colours in the
// order they first came, and their counts.
struct ContextHistory {
    std::vector<int32_t> colours;
    std::vector<int32_t> counts;
    int32_t total = 0;

    void add(int32_t c) {
        ++total;
        for (size_t i = 0; i < colours.size(); ++i)
            if (colours[i] == c) {
                ++counts[i];
                return;
            }
        colours.push_back(c);
        counts.push_back(1);
    }
    int32_t count(int32_t c) const {
        for (size_t i = 0; i < colours.size(); ++i)
            if (colours[i] == c) return counts[i];
        return 0;
    }
};

// Neighbours from three values, so that order-7 contexts are mostly seen
// once or twice and order 4 often: contexts move from compact to full nodes
// all the time, at every order, often while a higher order still links to
// the compact node.
std::vector<std::pair<uint64_t, uint8_t>> mixed_pixels(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    std::vector<std::pair<uint64_t, uint8_t>> pixels;
    const uint8_t colours[] = {0, 1, 2, 130, 200};
    for (int i = 0; i < n; ++i) {
        uint64_t neighbours = 0;
        for (int b = 0; b < 8; ++b) neighbours |= static_cast<uint64_t>(rng() % 3) << (8 * b);
        pixels.emplace_back(neighbours, colours[rng() % 5]);
    }
    return pixels;
}

TEST(ContextStore256, EveryOrderMatchesItsHistoryAsContextsGrow) {
    // After each pixel the pixel's contexts, looked up again, give what the
    // histories give: the top order, totals, low counts, every count and
    // the newest colour among the largest counts.
    SnapshotPass pass;
    std::map<std::pair<int, uint64_t>, ContextHistory> history;
    for (const auto& [neighbours, colour] : mixed_pixels(7, 4000)) {
        pass.add(neighbours, colour);
        for (int k = 2; k <= 7; ++k) history[{k, neighbours & ORDER_MASK[k]}].add(colour);
        const ContextSnapshot& s = pass.look(neighbours);
        ASSERT_EQ(s.top_order, 7);
        for (int k = 2; k <= 7; ++k) {
            const ContextHistory& h = history[{k, neighbours & ORDER_MASK[k]}];
            ASSERT_EQ(s.total[k], h.total) << "order " << k;
            int32_t low = 0;
            for (size_t i = 0; i < h.colours.size(); ++i) low += h.colours[i] < 128 ? h.counts[i] : 0;
            ASSERT_EQ(s.low[k], low) << "order " << k;
            for (int32_t c : {0, 1, 2, 130, 200}) ASSERT_EQ(pass.count(s, k, c), h.count(c)) << "order " << k;
        }
        const ContextHistory& top = history[{7, neighbours}];
        size_t best = 0;
        for (size_t i = 0; i < top.colours.size(); ++i)
            if (top.counts[i] >= top.counts[best]) best = i;
        ASSERT_EQ(s.mode, top.colours[best]);
    }
}

TEST(ContextStore256, BudgetIsChargedAsForFullNodes) {
    // Contexts seen once (compact) and the same contexts seen twice (full)
    // take the same charge, so a budget runs out at the same context
    // whatever the image.
    const uint32_t n = 70000;
    auto neighbours = [](uint32_t i) { return 0x9E3779B97F4A7C15ull * (i + 1); };
    uint64_t used[2];
    for (int times = 1; times <= 2; ++times) {
        MemoryBudget budget;
        {
            ContextStore256 store(UINT64_MAX, &budget);
            ContextSnapshot snapshot;
            snapshot_init(store, snapshot);
            for (uint32_t i = 0; i < n; ++i)
                for (int t = 0; t < times; ++t) {
                    snapshot_contexts(store, snapshot, key_of(neighbours(i), 3));
                    record_symbol(store, snapshot, 3);
                }
            used[times - 1] = budget.used();
        }
        EXPECT_EQ(budget.used(), 0u);
    }
    EXPECT_EQ(used[0], used[1]);
    // At least a full node's share for each context of orders 5 to 7, whose
    // nodes are 16 bytes while seen once.
    EXPECT_GE(used[0], uint64_t{3} * n * sizeof(ContextNode256));
}

// Plain family.

struct PlainPass {
    ContextStore256 store;
    std::unique_ptr<ContextSnapshot> snapshot = std::make_unique<ContextSnapshot>();

    const ContextSnapshot& look(uint64_t neighbours) {
        estimate_contexts(store, *snapshot, key_of(neighbours, 0));
        return *snapshot;
    }
    void add(uint64_t neighbours, uint8_t colour) {
        ContextKey256 key = key_of(neighbours, colour);
        estimate_contexts(store, *snapshot, key);
        record_symbol_plain(store, *snapshot, key);
    }
};

TEST(ContextStore256Plain, OrderSevenRunningMode) {
    PlainPass pass;
    const int32_t expected[] = {5, 5, 9, 9};
    const uint8_t colours[] = {5, 9, 9, 5};
    for (int i = 0; i < 4; ++i) {
        pass.add(SOME_CONTEXT, colours[i]);
        const ContextSnapshot& s = pass.look(SOME_CONTEXT);
        ASSERT_EQ(s.top_order, 7);
        EXPECT_EQ(s.mode, expected[i]) << "after pixel " << i;
        EXPECT_EQ(select_mode(s), expected[i]);
    }
}

TEST(ContextStore256Plain, LookupStopsAtFirstUnseenOrderAndCreatesNothing) {
    PlainPass pass;
    EXPECT_EQ(pass.look(SOME_CONTEXT).top_order, 0);
    EXPECT_EQ(select_mode(*pass.snapshot), 0);
    pass.add(SOME_CONTEXT, 3);
    const uint32_t nodes = pass.store.context_nodes();
    EXPECT_EQ(pass.look(0x4242424242424242ull).top_order, 1);
    // Same left and up as recorded, different two to the left: order 3.
    EXPECT_EQ(pass.look((SOME_CONTEXT & ORDER_MASK[3]) | 0x0000770000000000ull).top_order, 3);
    EXPECT_EQ(pass.store.context_nodes(), nodes);
}

TEST(ContextStore256Plain, SelectModeTiesPickLowestIndex) {
    for (int order = 1; order <= 6; ++order) {
        PlainPass pass;
        // Counts 3 for colours 7 and 2, less for others, in a context that
        // is seen up to `order`; the pixel looked up differs above it.
        const uint8_t colours[] = {7, 2, 7, 9, 2, 7, 2, 9};
        for (uint8_t c : colours) pass.add(SOME_CONTEXT, c);
        uint64_t probe = SOME_CONTEXT;
        if (order < 7) probe ^= ORDER_MASK[order + 1] & ~ORDER_MASK[order];
        const ContextSnapshot& s = pass.look(probe);
        ASSERT_EQ(s.top_order, order);
        EXPECT_EQ(select_mode(s), 2) << "order " << order;
    }
}

TEST(ContextStore256Plain, ManyColoursKeepCountsModeAndSymbolBudget) {
    // One context sees 2000 pixels of up to 200 colours, skewed so that the
    // mode changes hands several times before and after the context
    // outgrows a short list.
    PlainPass pass;
    std::mt19937 rng(4);
    std::vector<int32_t> count(256, 0);
    int32_t mode = -1;
    int32_t distinct = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint8_t c = static_cast<uint8_t>(i < 300 ? rng() % 200 : (rng() % 4 == 0 ? rng() % 200 : rng() % 8));
        pass.add(SOME_CONTEXT, c);
        if (count[c]++ == 0) ++distinct;
        if (mode < 0 || count[c] > count[mode]) mode = c;
        const ContextSnapshot& s = pass.look(SOME_CONTEXT);
        ASSERT_EQ(s.top_order, 7);
        ASSERT_EQ(select_mode(s), mode) << "after pixel " << i;
        ASSERT_EQ(s.total[7], i + 1);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(snapshot_count(s, 7, v), count[v]);
        // One symbol per colour and order, as if every context kept a list.
        ASSERT_EQ(pass.store.symbol_nodes(), 6u * static_cast<uint32_t>(distinct));
    }
    // The orders below 7 pick the lowest colour among the largest counts.
    const ContextSnapshot& s = pass.look(SOME_CONTEXT ^ 0x000000FF00000000ull);
    ASSERT_EQ(s.top_order, 6);
    int32_t lowest = 0;
    for (int v = 1; v < 256; ++v)
        if (count[v] > count[lowest]) lowest = v;
    EXPECT_EQ(select_mode(s), lowest);
}

TEST(ContextStore256Plain, EveryOrderMatchesItsHistoryAsContextsGrow) {
    // The lookup stops below the first unseen order; orders below 7 give
    // the lowest colour among the largest counts, order 7 its running mode
    // (taken over only by a larger count).
    PlainPass pass;
    std::map<std::pair<int, uint64_t>, ContextHistory> history;
    std::map<uint64_t, int32_t> mode7;
    const auto pixels = mixed_pixels(11, 4000);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const auto [neighbours, colour] = pixels[i];
        // A pixel looked up before it is recorded, as the coders do.
        const ContextSnapshot& s = pass.look(neighbours);
        int top = i == 0 ? 0 : 1;
        while (top >= 1 && top < 7 && history.count({top + 1, neighbours & ORDER_MASK[top + 1]}) != 0) ++top;
        ASSERT_EQ(s.top_order, top) << "pixel " << i;
        for (int k = 2; k <= top; ++k) {
            const ContextHistory& h = history[{k, neighbours & ORDER_MASK[k]}];
            ASSERT_EQ(s.total[k], h.total) << "order " << k;
            for (int32_t c : {0, 1, 2, 130, 200}) ASSERT_EQ(snapshot_count(s, k, c), h.count(c)) << "order " << k;
        }
        if (top == 7) {
            ASSERT_EQ(select_mode(s), mode7[neighbours]) << "pixel " << i;
        } else if (top >= 2) {
            const ContextHistory& h = history[{top, neighbours & ORDER_MASK[top]}];
            int32_t best = 256;
            for (int32_t c : {0, 1, 2, 130, 200})
                if (best == 256 || h.count(c) > h.count(best)) best = c;
            ASSERT_EQ(select_mode(s), best) << "pixel " << i;
        }
        pass.add(neighbours, colour);
        for (int k = 2; k <= 7; ++k) history[{k, neighbours & ORDER_MASK[k]}].add(colour);
        const ContextHistory& h7 = history[{7, neighbours}];
        if (h7.total == 1 || h7.count(colour) > h7.count(mode7[neighbours])) mode7[neighbours] = colour;
    }
}

TEST(ContextStore256Plain, FirstPixelBoundIsUniform) {
    PlainPass pass;
    const ContextSnapshot& s = pass.look(0);
    ASSERT_EQ(s.top_order, 0);
    const double set0[8] = {1.0};
    const int32_t none[8] = {};
    for (int32_t v = 0; v <= 256; ++v) EXPECT_EQ(cumulative_bound(set0, s, v, none), v * 65536);
}

}  // namespace
}  // namespace nuvolk
