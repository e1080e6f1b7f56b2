// The context store of the 16-colour model: adaptive counts of the pixel
// indices that followed each of seven nested contexts, held in one hash table
// of nodes that a pass creates empty and releases at its end.
//
// A context key has 8 bytes, one per neighbour (two rows up, up-left, up,
// up-right, four, three and two to the left, left). Lower orders replace
// further bytes with KEY_WILDCARD, so every order lives in the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/large_memory.h"
#include "common/memory_budget.h"
#include "model/neighbours.h"

namespace nuvolk {

constexpr uint8_t KEY_WILDCARD = 0xFF;
// The bucket array starts with HASH_BUCKETS chain heads and grows fourfold, up to
// MAX_HASH_BUCKETS, whenever there are more nodes than buckets, so that the
// chains stay short on images with many contexts. Nodes are found by their
// key, so the bucket count never changes what a lookup returns.
constexpr uint32_t HASH_BUCKETS = 1u << 18;
constexpr uint32_t MAX_HASH_BUCKETS = 1u << 24;
constexpr int32_t MAX_NODE_BLOCKS_16 = 1024;
constexpr int32_t NODES_PER_BLOCK_16 = 16384;
constexpr int32_t BLOCK_GROUP_16 = 4;

// Byte i of the key (0 = two rows up ... 7 = left) sits in bits 8i to 8i+7.
using ContextKey16 = uint64_t;

constexpr int KEY_NN = 0, KEY_NW = 1, KEY_N = 2, KEY_NE = 3, KEY_W4 = 4, KEY_W3 = 5, KEY_W2 = 6, KEY_W = 7;

inline uint8_t key_byte(ContextKey16 key, int i) { return static_cast<uint8_t>(key >> (8 * i)); }

// The bytes that order k (2 to 6) turns into wildcards on top of those of
// order k + 1: order 6 drops W3 and W4, 5 drops NN, 4 drops NE and NW, 3 drops
// W2, 2 drops N.
constexpr ContextKey16 wildcard_bytes(int a) { return ContextKey16{0xFF} << (8 * a); }
constexpr ContextKey16 GENERALISE_STEP[8] = {
    0,
    0,
    wildcard_bytes(KEY_N),
    wildcard_bytes(KEY_W2),
    wildcard_bytes(KEY_NE) | wildcard_bytes(KEY_NW),
    wildcard_bytes(KEY_NN),
    wildcard_bytes(KEY_W3) | wildcard_bytes(KEY_W4),
    0,
};

// h = h * 33 + b over the bytes 0 to 7, unsigned 32-bit; the bucket is its
// low bits (18 of them while the table has 2^18 buckets).
inline uint32_t context_hash(ContextKey16 key) {
    uint32_t h = 0;
    for (int i = 0; i < 8; ++i) h = h * 33u + key_byte(key, i);
    return h;
}

struct ContextNode16 {
    ContextKey16 key;
    uint32_t chain_next;  // node number + 1 of the next node in the bucket; 0 ends the chain
    uint32_t parent;      // node number + 1 of the next lower order; 0 until a lookup sets it
    int32_t counts[16];
    int32_t total;
    int32_t low_total;  // counts[0] + ... + counts[7]
    int32_t mode;       // order-7 nodes: the index that first reached the highest count
};

// The contexts of one pixel. The order-1 node is the pass's own and stays in
// the set for the whole pass; a lookup fills orders 2 to 7.
struct ContextSet16 {
    int32_t top_order = 0;
    ContextNode16* node[8] = {};  // node[1] .. node[7]
    ContextNode16 unigram{};

    ContextSet16() { node[1] = &unigram; }
    ContextSet16(const ContextSet16&) = delete;
    ContextSet16& operator=(const ContextSet16&) = delete;
};

// The key of pixel (x, y) of a width-wide image held in pixels (row 0 first,
// no gaps): its neighbour bytes (see model/neighbours.h).
inline ContextKey16 build_context_key(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
    return neighbour_bytes(pixels, width, x, y);
}

// Every byte equal to index: the key of the first pixel of an image.
inline ContextKey16 uniform_context_key(uint8_t index) { return ContextKey16{index} * 0x0101010101010101ull; }

class ContextTable16 {
public:
    // hash_table_open: "out of memory.\n", exit code 4, when the bucket array
    // cannot be had. max_blocks lowers the block limit (tests). The buckets
    // and node blocks are charged to budget (when given): a node block beyond
    // it ends with "out of memory.\n", exit code 4; larger buckets beyond it
    // are done without, as when the memory cannot be had.
    explicit ContextTable16(int32_t max_blocks = MAX_NODE_BLOCKS_16, MemoryBudget* budget = nullptr);
    explicit ContextTable16(MemoryBudget* budget) : ContextTable16(MAX_NODE_BLOCKS_16, budget) {}
    // hash_table_close: releases every block and the buckets.
    ~ContextTable16();
    ContextTable16(const ContextTable16&) = delete;
    ContextTable16& operator=(const ContextTable16&) = delete;

    // The node with this key, appended to its bucket's chain when new.
    ContextNode16* find_or_add_node(ContextKey16 key) { return node_at(find_or_add_link(key)); }

    // Sets the set's top order and its nodes of orders 2 to 7 for the key.
    void lookup_contexts(ContextSet16& set, ContextKey16 key);

    // Counts index (0 to 15) in every node of the set.
    static void update_contexts(ContextSet16& set, int index) {
        const int32_t low = index <= 7 ? 1 : 0;
        for (int k = 1; k <= 7; ++k) {
            ContextNode16* n = set.node[k];
            ++n->counts[index];
            ++n->total;
            n->low_total += low;
        }
        ContextNode16* top = set.node[7];
        if (top->counts[index] > top->counts[top->mode]) top->mode = index;
    }

    // The predicted index: the order-7 mode for top order 7, 0 for top order
    // 0, else the lowest index with the largest count of the top order.
    static int predict_index(const ContextSet16& set) {
        const int n = set.top_order;
        if (n == 7) return set.node[7]->mode;
        if (n == 0) return 0;
        return most_frequent_index(*set.node[n]);
    }

    // The lowest index with the largest count.
    static int most_frequent_index(const ContextNode16& node) {
        int best = 0;
        for (int i = 1; i < 16; ++i)
            if (node.counts[i] > node.counts[best]) best = i;
        return best;
    }

    // Chain heads in use now.
    uint32_t bucket_count() const { return bucket_mask_ + 1; }

    // Nodes handed out so far.
    uint32_t node_count() const {
        return current_block_ < 0 ? 0
                                  : static_cast<uint32_t>(current_block_) * NODES_PER_BLOCK_16 +
                                        static_cast<uint32_t>(next_free_ < 0 ? NODES_PER_BLOCK_16 : next_free_);
    }

private:
    ContextNode16* node_at(uint32_t link) const {
        const uint32_t number = link - 1;
        return blocks_[number >> 14] + (number & (NODES_PER_BLOCK_16 - 1));
    }
    uint32_t find_or_add_link(ContextKey16 key);
    uint32_t new_node();
    void grow_buckets();

    // Takes bytes from the budget; false when they do not fit.
    bool charge(uint64_t bytes);

    int32_t max_blocks_;
    MemoryBudget* budget_;
    uint64_t charged_ = 0;         // bytes taken from budget_
    uint32_t* buckets_ = nullptr;  // chain heads (node number + 1)
    LargeMemory bucket_memory_;
    uint32_t bucket_mask_ = HASH_BUCKETS - 1;
    bool can_grow_ = true;
    // Blocks are allocated BLOCK_GROUP_16 at a time (memory_[b] owns the
    // group that starts at block b), so that huge pages cover them; each is
    // charged to the budget when it comes into use.
    ContextNode16* blocks_[MAX_NODE_BLOCKS_16] = {};
    LargeMemory memory_[MAX_NODE_BLOCKS_16];
    int32_t current_block_ = -1;
    int32_t next_free_ = -1;
};

}  // namespace nuvolk
