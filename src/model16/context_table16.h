// The context store of the 16-colour model: adaptive counts of the pixel
// indices that followed each of seven nested contexts, held in one hash table
// of nodes that a pass creates empty and releases at its end.
//
// A context key has 8 bytes, one per neighbour (two rows up, up-left, up,
// up-right, four, three and two to the left, left). Lower orders replace
// further bytes with KEY_WILDCARD, so every order lives in the same table.
//
// Contexts of orders 6 and 7 start in a compact 16-byte node that holds what
// a context seen at most once has (its key, its chain link, its one index),
// and move into a full node with their second pixel: on a noisy image most
// of them are seen once, and a full node takes 96 bytes. A lookup hands the
// coders a full node either way: a compact context is copied into the set,
// counted there, and written back at the set's next lookup. The limit on
// contexts and the memory budget count contexts, each as a full node,
// whatever their form.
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

// A link names a node: its number + 1 in the pool of its form, with
// COMPACT_LINK for compact nodes; 0 is none.
constexpr uint32_t COMPACT_LINK = 1u << 31;
constexpr int32_t FIRST_COMPACT_ORDER_16 = 6;

struct ContextNode16 {
    ContextKey16 key;
    uint32_t chain_next;  // link of the next node in the bucket; 0 ends the chain
    uint32_t parent;      // link of the next lower order; 0 until a lookup sets it
    int32_t counts[16];
    int32_t total;
    int32_t low_total;  // counts[0] + ... + counts[7]
    int32_t mode;       // order-7 nodes: the index that first reached the highest count
};

// A context of order 6 or 7 seen at most once. Its state holds a link in
// LINK_BITS (the number, and LINK_COMPACT for a compact node): its parent,
// or once the context has moved into a full node (MOVED) that node, for the
// parent links that still name this one. SEEN_ONCE marks the first pixel,
// whose index is in INDEX_BITS.
struct CompactNode16 {
    ContextKey16 key;
    uint32_t chain_next;
    uint32_t state;
    static constexpr uint32_t LINK_NUMBER = (1u << 25) - 1;
    static constexpr uint32_t LINK_COMPACT = 1u << 25;
    static constexpr uint32_t LINK_BITS = LINK_NUMBER | LINK_COMPACT;
    static constexpr uint32_t SEEN_ONCE = 1u << 26;
    static constexpr int INDEX_SHIFT = 27;
    static constexpr uint32_t INDEX_BITS = 15u << INDEX_SHIFT;
    static constexpr uint32_t MOVED = 1u << 31;
    static uint32_t packed(uint32_t link) { return (link & LINK_NUMBER) | ((link & COMPACT_LINK) != 0 ? LINK_COMPACT : 0); }
    uint32_t link() const { return (state & LINK_NUMBER) | ((state & LINK_COMPACT) != 0 ? COMPACT_LINK : 0); }
};
static_assert(sizeof(CompactNode16) == 16, "a compact node is 16 bytes");
static_assert(offsetof(CompactNode16, key) == offsetof(ContextNode16, key) &&
                  offsetof(CompactNode16, chain_next) == offsetof(ContextNode16, chain_next),
              "a chain reads both forms alike");

// The contexts of one pixel. The order-1 node is the pass's own and stays in
// the set for the whole pass; a lookup fills orders 2 to 7.
struct ContextSet16 {
    int32_t top_order = 0;
    ContextNode16* node[8] = {};  // node[1] .. node[7]
    ContextNode16 unigram{};
    // The table's side: the links of node[2] .. node[7], and for the compact
    // ones (bit k of compact) their copies, which node[k] points to.
    uint32_t link[8] = {};
    uint32_t compact = 0;
    ContextNode16 copy[8] = {};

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

    // The node with this key, appended to its bucket's chain as a full node
    // when new (tests; lookups make contexts of orders 6 and 7 compact).
    ContextNode16* find_or_add_node(ContextKey16 key) { return node_at(find_or_add_link(key, false)); }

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

    // Contexts made so far, of either form.
    uint32_t node_count() const { return contexts_; }
    // The bytes of memory the table holds now.
    uint64_t held_bytes() const;

private:
    // Nodes of one form in blocks of NODES_PER_BLOCK_16, allocated `group`
    // blocks at a time (memory[b] owns the group that starts at block b), so
    // that huge pages cover them. Nodes never move.
    template <class Node>
    struct Pool {
        Node* blocks[MAX_NODE_BLOCKS_16] = {};
        LargeMemory memory[MAX_NODE_BLOCKS_16];
        uint32_t used = 0;
        Node* at(uint32_t number) const { return blocks[number >> 14] + (number & (NODES_PER_BLOCK_16 - 1)); }
        // The number of a fresh zeroed node.
        uint32_t add(int32_t group);
    };
    static_assert(NODES_PER_BLOCK_16 == 1 << 14, "node numbers split at bit 14");

    static bool is_compact(uint32_t link) { return (link & COMPACT_LINK) != 0; }
    ContextNode16* node_at(uint32_t link) const { return full_.at(link - 1); }
    CompactNode16* compact_at(uint32_t link) const { return compact_.at((link & ~COMPACT_LINK) - 1); }
    // The node of a link of either form, as its key and chain link, which
    // lie at the same places in both; chosen without a branch, since the
    // forms alternate unpredictably along a chain.
    char* chain_node(uint32_t link) const {
        const uint32_t number = (link & ~COMPACT_LINK) - 1;
        const bool compact = is_compact(link);
        char* const block = compact ? reinterpret_cast<char*>(compact_.blocks[number >> 14])
                                    : reinterpret_cast<char*>(full_.blocks[number >> 14]);
        const size_t size = compact ? sizeof(CompactNode16) : sizeof(ContextNode16);
        return block + (number & (NODES_PER_BLOCK_16 - 1)) * size;
    }
    ContextKey16 key_of(uint32_t link) const { return *reinterpret_cast<const ContextKey16*>(chain_node(link)); }
    uint32_t& next_of(uint32_t link) const {
        return *reinterpret_cast<uint32_t*>(chain_node(link) + offsetof(ContextNode16, chain_next));
    }
    void set_parent(uint32_t link, uint32_t parent) const {
        if (is_compact(link)) {
            uint32_t& state = compact_at(link)->state;
            state = (state & ~CompactNode16::LINK_BITS) | CompactNode16::packed(parent);
        } else {
            node_at(link)->parent = parent;
        }
    }
    // The parent of link, where it lives now: a link to a compact node that
    // has moved is made to name the full node.
    uint32_t parent_of(uint32_t link) const {
        uint32_t parent = is_compact(link) ? compact_at(link)->link() : node_at(link)->parent;
        if (is_compact(parent)) {
            const CompactNode16& above = *compact_at(parent);
            if (above.state & CompactNode16::MOVED) {
                parent = above.link();
                set_parent(link, parent);
            }
        }
        return parent;
    }
    uint32_t find_or_add_link(ContextKey16 key, bool compact);
    uint32_t new_context(bool compact);
    void grow_buckets();
    // Puts the context of link into the set at order k (a compact one as a
    // copy).
    void place(ContextSet16& set, int k, uint32_t link) const {
        set.link[k] = link;
        if (is_compact(link)) place_copy(set, k, link);
        else set.node[k] = node_at(link);
    }
    void place_copy(ContextSet16& set, int k, uint32_t link) const;
    // Writes the compact contexts of the set's last lookup back from their
    // copies; those now seen twice move into full nodes.
    void settle(ContextSet16& set);

    // Takes bytes from the budget; false when they do not fit.
    bool charge(uint64_t bytes);

    int32_t max_blocks_;
    MemoryBudget* budget_;
    uint64_t charged_ = 0;         // bytes taken from budget_
    uint32_t* buckets_ = nullptr;  // chain heads (node number + 1)
    LargeMemory bucket_memory_;
    uint32_t bucket_mask_ = HASH_BUCKETS - 1;
    bool can_grow_ = true;
    // The budget is charged a block of full nodes for every
    // NODES_PER_BLOCK_16 contexts, when the first of them is made.
    uint32_t contexts_ = 0;
    Pool<ContextNode16> full_;
    Pool<CompactNode16> compact_;
};

}  // namespace nuvolk
