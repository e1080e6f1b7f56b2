#include "model16/context_table16.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>

#include "support/test_support.h"

#include "common/failure.h"
#include "model16/sample_images16.h"

namespace nuvolk {
namespace {

TEST(ContextKey16, HashIsTimes33PlusByte) {
    ContextKey16 key = 0;
    uint32_t expected = 0;
    for (int i = 0; i < 8; ++i) {
        key |= ContextKey16{static_cast<uint8_t>(i * 31 + 7)} << (8 * i);
        expected = expected * 33 + static_cast<uint32_t>(i * 31 + 7);
    }
    EXPECT_EQ(context_hash(key), expected);
}

struct Table {
    ContextTable16 table;
    ContextSet16 set;
    void see(ContextKey16 key, int index) {
        table.lookup_contexts(set, key);
        ContextTable16::update_contexts(set, index);
    }
};

ContextKey16 key_of(std::array<uint8_t, 8> b) {
    ContextKey16 key = 0;
    for (int i = 0; i < 8; ++i) key |= ContextKey16{b[static_cast<size_t>(i)]} << (8 * i);
    return key;
}

TEST(ContextTable16, LookupFindsTheHighestCountedOrderAndItsParents) {
    Table t;
    const ContextKey16 a = key_of({1, 2, 3, 4, 5, 6, 7, 8});
    t.table.lookup_contexts(t.set, a);
    EXPECT_EQ(t.set.top_order, 0);
    ContextTable16::update_contexts(t.set, 3);
    EXPECT_EQ(t.table.node_count(), 6u);

    // Same key: order 7 is known, found without creating a node.
    t.table.lookup_contexts(t.set, a);
    EXPECT_EQ(t.set.top_order, 7);
    EXPECT_EQ(t.table.node_count(), 6u);
    // The parents are the generalised keys.
    const uint8_t X = KEY_WILDCARD;
    EXPECT_EQ(t.set.node[6]->key, key_of({1, 2, 3, 4, X, X, 7, 8}));
    EXPECT_EQ(t.set.node[5]->key, key_of({X, 2, 3, 4, X, X, 7, 8}));
    EXPECT_EQ(t.set.node[4]->key, key_of({X, X, 3, X, X, X, 7, 8}));
    EXPECT_EQ(t.set.node[3]->key, key_of({X, X, 3, X, X, X, X, 8}));
    EXPECT_EQ(t.set.node[2]->key, key_of({X, X, X, X, X, X, X, 8}));
    ContextTable16::update_contexts(t.set, 9);

    // Differs only in W4: orders 6 and below are shared.
    t.table.lookup_contexts(t.set, key_of({1, 2, 3, 4, 0, 6, 7, 8}));
    EXPECT_EQ(t.set.top_order, 6);
    EXPECT_EQ(t.set.node[6]->total, 2);
    EXPECT_EQ(t.set.node[7]->total, 0);
    // Differs only in N: order 2 is the highest shared.
    t.table.lookup_contexts(t.set, key_of({1, 2, 0, 4, 5, 6, 7, 8}));
    EXPECT_EQ(t.set.top_order, 2);
    // Differs in W: only order 1.
    t.table.lookup_contexts(t.set, key_of({1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(t.set.top_order, 1);
    EXPECT_EQ(t.set.node[1]->total, 2);
}

TEST(ContextTable16, UpdateKeepsTotalsLowTotalsAndTheFirstModeOnTies) {
    Table t;
    const ContextKey16 a = key_of({1, 1, 1, 1, 1, 1, 1, 1});
    t.see(a, 3);
    t.see(a, 1);
    t.table.lookup_contexts(t.set, a);
    EXPECT_EQ(t.set.node[7]->mode, 3);                   // 3 reached count 1 first
    EXPECT_EQ(ContextTable16::predict_index(t.set), 3);  // top order 7: the mode
    ContextTable16::update_contexts(t.set, 12);
    t.see(a, 1);
    t.table.lookup_contexts(t.set, a);
    EXPECT_EQ(t.set.node[7]->mode, 1);
    for (int k = 1; k <= 7; ++k) {
        EXPECT_EQ(t.set.node[k]->total, 4);
        EXPECT_EQ(t.set.node[k]->low_total, 3);
    }
    EXPECT_EQ(t.set.node[6]->mode, 0);  // only order 7 keeps a mode

    // Top orders 1 to 6: the lowest index with the highest count.
    Table u;
    u.see(a, 9);
    u.see(a, 4);
    u.table.lookup_contexts(u.set, key_of({1, 1, 1, 1, 1, 1, 1, 2}));
    EXPECT_EQ(u.set.top_order, 1);
    EXPECT_EQ(ContextTable16::predict_index(u.set), 4);
    Table v;
    v.table.lookup_contexts(v.set, a);
    EXPECT_EQ(ContextTable16::predict_index(v.set), 0);  // top order 0
}

// The key of order k (2 to 7) of a full key.
ContextKey16 order_key(ContextKey16 key, int k) {
    for (int j = 6; j >= k; --j) key |= GENERALISE_STEP[j];
    return key;
}

TEST(ContextTable16, EveryOrderMatchesItsHistoryAsContextsGrow) {
    // Neighbours from three indices: order-7 and order-6 contexts are mostly
    // seen once or twice, so contexts keep moving from compact to full nodes,
    // often while a higher order still links to the compact one. Each
    // pixel is looked up as the coders do, before it is counted, and every
    // order must give what the plain histories give.
    Table t;
    std::map<ContextKey16, std::array<int32_t, 16>> history;  // by order key
    std::map<ContextKey16, int> mode7;
    std::mt19937 rng(5);
    for (int i = 0; i < 6000; ++i) {
        std::array<uint8_t, 8> bytes;
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 3);
        const ContextKey16 key = key_of(bytes);
        const int index = static_cast<int>(rng() % 4) * 5;  // 0, 5, 10, 15
        t.table.lookup_contexts(t.set, key);
        int top = 7;
        while (top >= 2 && history.count(order_key(key, top)) == 0) --top;
        if (top < 2) top = i == 0 ? 0 : 1;
        ASSERT_EQ(t.set.top_order, top) << "pixel " << i;
        for (int k = 2; k <= top; ++k) {
            const std::array<int32_t, 16>& h = history[order_key(key, k)];
            const ContextNode16& node = *t.set.node[k];
            ASSERT_EQ(node.key, order_key(key, k));
            int32_t total = 0, low = 0;
            for (int c = 0; c < 16; ++c) {
                ASSERT_EQ(node.counts[c], h[static_cast<size_t>(c)]) << "order " << k << " pixel " << i;
                total += h[static_cast<size_t>(c)];
                low += c <= 7 ? h[static_cast<size_t>(c)] : 0;
            }
            ASSERT_EQ(node.total, total);
            ASSERT_EQ(node.low_total, low);
        }
        if (top == 7) {
            ASSERT_EQ(ContextTable16::predict_index(t.set), mode7[key]) << "pixel " << i;
        }
        ContextTable16::update_contexts(t.set, index);
        for (int k = 2; k <= 7; ++k) ++history[order_key(key, k)][static_cast<size_t>(index)];
        const std::array<int32_t, 16>& h7 = history[key];
        int& m = mode7[key];
        if (h7[static_cast<size_t>(index)] > h7[static_cast<size_t>(m)]) m = index;
    }
}

TEST(ContextTable16, LimitAndBudgetCountContextsWhateverTheirForm) {
    // Distinct keys: each pixel makes new contexts at most orders, those of
    // orders 6 and 7 compact while seen once; seen twice, they are full.
    auto key_number = [](uint32_t i) {
        return key_of({1, 2, 3, 4, static_cast<uint8_t>(i & 15), static_cast<uint8_t>((i >> 4) & 15),
                       static_cast<uint8_t>((i >> 8) & 15), static_cast<uint8_t>((i >> 12) & 15)});
    };
    uint64_t used[2];
    for (int times = 1; times <= 2; ++times) {
        MemoryBudget budget;
        Table t{ContextTable16(1, &budget), {}};
        uint32_t i = 0;
        try {
            for (;; ++i)
                for (int n = 0; n < times; ++n) t.see(key_number(i), 3);
        } catch (const Failure& f) {
            EXPECT_EQ(f.message, "out of hash space.\n");
        }
        // One block of contexts, the last pixel's made as far as they fit.
        EXPECT_EQ(t.table.node_count(), static_cast<uint32_t>(NODES_PER_BLOCK_16)) << times;
        used[times - 1] = budget.used();
    }
    EXPECT_EQ(used[0], used[1]);
    EXPECT_GE(used[0], NODES_PER_BLOCK_16 * sizeof(ContextNode16));
}

TEST(ContextTable16, ChainsKeepEveryKeyApartWhileTheBucketsGrow) {
    // Many keys share buckets; each keeps its own node, also after the bucket
    // array has grown past its first size and the chains were rebuilt.
    Table t;
    std::vector<ContextKey16> keys;
    std::vector<ContextNode16*> nodes;
    for (uint32_t i = 0; t.table.node_count() <= HASH_BUCKETS + 1000; ++i) {
        // The nibbles of a scrambled counter, one per byte: distinct keys.
        const uint32_t bits = i * 2654435761u;
        ContextKey16 key = 0;
        for (int b = 0; b < 8; ++b) key |= ContextKey16{static_cast<uint8_t>((bits >> (4 * b)) & 15)} << (8 * b);
        keys.push_back(key);
        nodes.push_back(t.table.find_or_add_node(key));
    }
    EXPECT_GT(t.table.bucket_count(), HASH_BUCKETS);
    const uint32_t count = t.table.node_count();
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(t.table.find_or_add_node(keys[i]), nodes[i]) << i;
        ASSERT_EQ(nodes[i]->key, keys[i]);
    }
    EXPECT_EQ(t.table.node_count(), count);
}

TEST(ContextTable16, RunsOutOfHashSpace) {
    ContextTable16 table(1);
    for (uint32_t i = 0; i < static_cast<uint32_t>(NODES_PER_BLOCK_16); ++i) table.find_or_add_node(i);
    EXPECT_EQ(table.node_count(), static_cast<uint32_t>(NODES_PER_BLOCK_16));
    table.find_or_add_node(5);  // existing: no new node
    try {
        table.find_or_add_node(NODES_PER_BLOCK_16);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code, 8);
        EXPECT_EQ(f.message, "out of hash space.\n");
    }
}

}  // namespace
}  // namespace nuvolk
