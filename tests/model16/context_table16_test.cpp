#include "model16/context_table16.h"

#include <gtest/gtest.h>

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
