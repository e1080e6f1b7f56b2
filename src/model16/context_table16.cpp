/*
 * Finds or creates the nested contexts of a pixel in a chained hash table and gathers them in a
 * set for counting. A lookup starts at order 7 and widens the key until it meets a context already
 * counted, then follows parent links down to order 2. Compact contexts are counted in copies
 * inside the set, so the table is up to date only after the next lookup has called settle. Nodes
 * are named by links, not pointers, which lets a context change its form.
 */
#include "model16/context_table16.h"

#include <cstdlib>
#include <utility>

#include "common/failure.h"

namespace nuvolk {

ContextTable16::ContextTable16(int32_t max_blocks, MemoryBudget* budget)
    : max_blocks_(max_blocks < MAX_NODE_BLOCKS_16 ? max_blocks : MAX_NODE_BLOCKS_16), budget_(budget) {
    if (!charge(HASH_BUCKETS * sizeof(uint32_t))) fail("out of memory.\n", exit_code::NO_MEMORY);
    bucket_memory_ = LargeMemory(size_t{HASH_BUCKETS} * sizeof(uint32_t));
    // The array is not cleared here: a head of 0 means an empty chain, so fresh LargeMemory has to
    // be zeroed.
    buckets_ = static_cast<uint32_t*>(bucket_memory_.data());
    if (buckets_ == nullptr) fail("out of memory.\n", exit_code::NO_MEMORY);
}

ContextTable16::~ContextTable16() {
    if (budget_ != nullptr) budget_->give_back(charged_);
}

uint64_t ContextTable16::held_bytes() const {
    uint64_t sum = bucket_memory_.size();
    for (int32_t b = 0; b < MAX_NODE_BLOCKS_16; ++b) sum += full_.memory[b].size() + compact_.memory[b].size();
    return sum;
}

bool ContextTable16::charge(uint64_t bytes) {
    if (budget_ == nullptr) return true;
    if (!budget_->take(bytes)) return false;
    charged_ += bytes;
    return true;
}

// The upper bits of a number select the block and the low 14 the place in it, so number 16384 is
// the first node of block 1. Memory is taken only when a number enters a block not yet provided,
// and the group is cut so that it ends at the last block. A context takes at most one node from
// each pool, so the limit in new_context bounds both.
template <class Node>
uint32_t ContextTable16::Pool<Node>::add(int32_t group) {
    const uint32_t number = used;
    const uint32_t block = number >> 14;
    if ((number & (NODES_PER_BLOCK_16 - 1)) == 0 && blocks[block] == nullptr) {
        if (block + static_cast<uint32_t>(group) > MAX_NODE_BLOCKS_16) group = MAX_NODE_BLOCKS_16 - static_cast<int32_t>(block);
        constexpr size_t BLOCK_BYTES = size_t{NODES_PER_BLOCK_16} * sizeof(Node);
        LargeMemory taken(static_cast<size_t>(group) * BLOCK_BYTES);
        if (taken.data() == nullptr) fail("out of memory.\n", exit_code::STORE_LIMIT);
        for (int32_t i = 0; i < group; ++i)
            blocks[block + static_cast<uint32_t>(i)] =
                reinterpret_cast<Node*>(static_cast<char*>(taken.data()) + static_cast<size_t>(i) * BLOCK_BYTES);
        memory[block] = std::move(taken);
    }
    ++used;
    return number;
}

uint32_t ContextTable16::new_context(bool compact) {
    if (contexts_ % NODES_PER_BLOCK_16 == 0) {
        if (contexts_ / NODES_PER_BLOCK_16 >= static_cast<uint32_t>(max_blocks_))
            fail("out of hash space.\n", exit_code::STORE_LIMIT);
        // The charge is for full nodes even when the context is compact, which is why settle can
        // later take a full node without asking the budget.
        if (!charge(NODES_PER_BLOCK_16 * sizeof(ContextNode16))) fail("out of memory.\n", exit_code::NO_MEMORY);
    }
    ++contexts_;
    // About 6 MiB of full nodes at a time, 4 MiB of compact ones.
    if (compact) return COMPACT_LINK | (compact_.add(16) + 1);
    return full_.add(4) + 1;
}

uint32_t ContextTable16::find_or_add_link(ContextKey16 key, bool compact) {
    // slot points at the link that leads to the current node, so at the end of the chain writing
    // through it appends the new one.
    uint32_t* slot = &buckets_[context_hash(key) & bucket_mask_];
    while (*slot != 0) {
        if (key_of(*slot) == key) return *slot;
        slot = &next_of(*slot);
    }
    // A new block does not move existing nodes, so slot stays valid.
    const uint32_t link = new_context(compact);
    *slot = link;
    if (compact) compact_at(link)->key = key;
    else node_at(link)->key = key;
    // Growing rehashes the nodes by their keys, so the new key must be stored by now. The first
    // growth comes with context 262145 and gives 1048576 buckets.
    if (contexts_ > bucket_mask_ + 1 && can_grow_) grow_buckets();
    return link;
}

// Four times the buckets, every chain rebuilt: the nodes of each form are
// visited from the newest to the oldest and each becomes the head of its new
// chain, the full ones last, so that the contexts seen most come first.
// Without memory for a larger array the table keeps its buckets.
void ContextTable16::grow_buckets() {
    const size_t count = static_cast<size_t>(bucket_mask_) + 1;
    const size_t larger_count = count * 4 < MAX_HASH_BUCKETS ? count * 4 : MAX_HASH_BUCKETS;
    LargeMemory memory;
    if (count < MAX_HASH_BUCKETS && charge(larger_count * sizeof(uint32_t)))
        memory = LargeMemory(larger_count * sizeof(uint32_t));
    uint32_t* larger = static_cast<uint32_t*>(memory.data());
    if (larger == nullptr) {
        can_grow_ = false;
        return;
    }
    const uint32_t mask = static_cast<uint32_t>(larger_count - 1);
    constexpr uint32_t AHEAD = 16;  // the new chain head of a later node is fetched early
    for (uint32_t number = compact_.used; number != 0; --number) {
        if (number > AHEAD) __builtin_prefetch(&larger[context_hash(compact_.at(number - 1 - AHEAD)->key) & mask]);
        CompactNode16* node = compact_.at(number - 1);
        // A moved context is chained through its full node; adding the compact one too would put
        // its key in the table twice.
        if (node->state & CompactNode16::MOVED) continue;
        uint32_t& head = larger[context_hash(node->key) & mask];
        node->chain_next = head;
        head = COMPACT_LINK | number;
    }
    for (uint32_t number = full_.used; number != 0; --number) {
        if (number > AHEAD) __builtin_prefetch(&larger[context_hash(full_.at(number - 1 - AHEAD)->key) & mask]);
        ContextNode16* node = full_.at(number - 1);
        uint32_t& head = larger[context_hash(node->key) & mask];
        node->chain_next = head;
        head = number;
    }
    bucket_memory_ = std::move(memory);
    // Both arrays were charged while the chains were rebuilt; only now is the share of the old one
    // returned.
    if (budget_ != nullptr) {
        budget_->give_back(count * sizeof(uint32_t));
        charged_ -= count * sizeof(uint32_t);
    }
    buckets_ = larger;
    bucket_mask_ = mask;
}

// Expands a compact node into a full one inside the set. A context seen once with index 5 gets
// counts[5], total and low_total of 1; one not yet seen stays all zero apart from its key.
void ContextTable16::place_copy(ContextSet16& set, int k, uint32_t link) const {
    const CompactNode16& from = *compact_at(link);
    ContextNode16& copy = set.copy[k];
    copy = ContextNode16{};
    copy.key = from.key;
    if (from.state & CompactNode16::SEEN_ONCE) {
        const int index = static_cast<int>((from.state & CompactNode16::INDEX_BITS) >> CompactNode16::INDEX_SHIFT);
        copy.counts[index] = 1;
        copy.total = 1;
        copy.low_total = index <= 7 ? 1 : 0;
        if (k == 7) copy.mode = index;
    }
    set.node[k] = &copy;
    set.compact |= 1u << k;
}

void ContextTable16::settle(ContextSet16& set) {
    // Order 6 first: a full order-7 node links to it.
    for (int k = FIRST_COMPACT_ORDER_16; k <= 7; ++k) {
        if (!((set.compact >> k) & 1)) continue;
        const ContextNode16& copy = set.copy[k];
        CompactNode16& into = *compact_at(set.link[k]);
        if (copy.total == 0) continue;
        // One pixel still fits the compact form. The parent bits are kept, since the lookup may
        // have set them after the copy was made.
        if (copy.total == 1) {
            int index = 0;
            while (copy.counts[index] == 0) ++index;
            into.state = (into.state & CompactNode16::LINK_BITS) | CompactNode16::SEEN_ONCE |
                         static_cast<uint32_t>(index) << CompactNode16::INDEX_SHIFT;
            continue;
        }
        const uint32_t link = full_.add(4) + 1;
        ContextNode16& node = *node_at(link);
        node = copy;
        node.chain_next = into.chain_next;
        // The copy carries no parent, so it comes from the set, where order 6 may just have been
        // given its full link.
        node.parent = set.link[k - 1];
        // The chain names the full node from now on.
        uint32_t* slot = &buckets_[context_hash(into.key) & bucket_mask_];
        while (*slot != set.link[k]) slot = &next_of(*slot);
        *slot = link;
        // The compact node stays behind as a forwarding address for parent links that still name
        // it; parent_of follows and replaces them.
        into.state = CompactNode16::MOVED | CompactNode16::packed(link);
        set.link[k] = link;
        set.node[k] = &node;
        set.compact &= ~(1u << k);
    }
}

void ContextTable16::lookup_contexts(ContextSet16& set, ContextKey16 key) {
    // Pending counts must reach the table before anything is read from it, or a context just
    // counted would still look unseen.
    if (set.compact != 0) settle(set);
    // The key of the last lookup again (runs of one colour): its order-7
    // node has been counted since, and the set already holds its parents.
    const ContextNode16* last = set.node[7];
    if (last != nullptr && last->key == key && last->total != 0) {
        set.top_order = 7;
        return;
    }
    set.compact = 0;
    place(set, 7, find_or_add_link(key, true));
    int k = 7;
    // An uncounted order-7 context means trying lower orders, with the wildcards adding up in key.
    // If orders 7, 6 and 5 are new and 4 has counts, the loop links the three, stops at 4 and
    // makes it the top order.
    if (set.node[7]->total == 0) {
        for (k = 6; k >= 2; --k) {
            key |= GENERALISE_STEP[k];
            const uint32_t link = find_or_add_link(key, k >= FIRST_COMPACT_ORDER_16);
            // A fresh node links to the order below it.
            set_parent(set.link[k + 1], link);
            place(set, k, link);
            if (set.node[k]->total != 0) break;
        }
        // No order from 2 to 7 had counts; every node is already placed, and only the pass's own
        // order-1 node is left to decide between 1 and 0.
        if (k < 2) {
            set.top_order = set.node[1]->total != 0 ? 1 : 0;
            return;
        }
    }
    set.top_order = k;
    // A context with counts was in a set whose lower orders were linked, so its parents can be
    // followed without hashing.
    for (int j = k - 1; j >= 2; --j) place(set, j, parent_of(set.link[j + 1]));
}

}  // namespace nuvolk
