#include "model16/context_table16.h"

#include <cstdlib>
#include <utility>

#include "common/failure.h"

namespace nuvolk {

ContextTable16::ContextTable16(int32_t max_blocks, MemoryBudget* budget)
    : max_blocks_(max_blocks < MAX_NODE_BLOCKS_16 ? max_blocks : MAX_NODE_BLOCKS_16), budget_(budget) {
    if (!charge(HASH_BUCKETS * sizeof(uint32_t))) fail("out of memory.\n", exit_code::NO_MEMORY);
    bucket_memory_ = LargeMemory(size_t{HASH_BUCKETS} * sizeof(uint32_t));
    buckets_ = static_cast<uint32_t*>(bucket_memory_.data());
    if (buckets_ == nullptr) fail("out of memory.\n", exit_code::NO_MEMORY);
}

ContextTable16::~ContextTable16() {
    if (budget_ != nullptr) budget_->give_back(charged_);
}

bool ContextTable16::charge(uint64_t bytes) {
    if (budget_ == nullptr) return true;
    if (!budget_->take(bytes)) return false;
    charged_ += bytes;
    return true;
}

uint32_t ContextTable16::new_node() {
    if (next_free_ < 0) {
        if (current_block_ + 1 >= max_blocks_) fail("out of hash space.\n", exit_code::STORE_LIMIT);
        if (!charge(NODES_PER_BLOCK_16 * sizeof(ContextNode16))) fail("out of memory.\n", exit_code::NO_MEMORY);
        ++current_block_;
        if (blocks_[current_block_] == nullptr) {
            const int32_t group = max_blocks_ - current_block_ < BLOCK_GROUP_16 ? max_blocks_ - current_block_
                                                                                : BLOCK_GROUP_16;
            constexpr size_t BLOCK_BYTES = size_t{NODES_PER_BLOCK_16} * sizeof(ContextNode16);
            LargeMemory memory(static_cast<size_t>(group) * BLOCK_BYTES);
            if (memory.data() == nullptr) fail("out of memory.\n", exit_code::STORE_LIMIT);
            for (int32_t i = 0; i < group; ++i)
                blocks_[current_block_ + i] = reinterpret_cast<ContextNode16*>(static_cast<char*>(memory.data()) +
                                                                               static_cast<size_t>(i) * BLOCK_BYTES);
            memory_[current_block_] = std::move(memory);
        }
        next_free_ = 0;
    }
    const uint32_t link = static_cast<uint32_t>(current_block_) * NODES_PER_BLOCK_16 +
                          static_cast<uint32_t>(next_free_) + 1;
    if (++next_free_ == NODES_PER_BLOCK_16) next_free_ = -1;
    return link;
}

uint32_t ContextTable16::find_or_add_link(ContextKey16 key) {
    uint32_t* slot = &buckets_[context_hash(key) & bucket_mask_];
    while (*slot != 0) {
        ContextNode16* node = node_at(*slot);
        if (node->key == key) return *slot;
        slot = &node->chain_next;
    }
    // A new block does not move existing nodes, so slot stays valid.
    const uint32_t link = new_node();
    *slot = link;
    node_at(link)->key = key;
    if (link > bucket_mask_ + 1 && can_grow_) grow_buckets();
    return link;
}

// Four times the buckets, every chain rebuilt in creation order: the nodes
// are visited from the newest to the oldest and each becomes the head of its
// new chain. Without memory for a larger array the table keeps its buckets.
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
    const uint32_t nodes = node_count();
    for (uint32_t link = nodes; link != 0; --link) {
        if (link > AHEAD) __builtin_prefetch(&larger[context_hash(node_at(link - AHEAD)->key) & mask]);
        ContextNode16* node = node_at(link);
        uint32_t& head = larger[context_hash(node->key) & mask];
        node->chain_next = head;
        head = link;
    }
    bucket_memory_ = std::move(memory);
    if (budget_ != nullptr) {
        budget_->give_back(count * sizeof(uint32_t));
        charged_ -= count * sizeof(uint32_t);
    }
    buckets_ = larger;
    bucket_mask_ = mask;
}

void ContextTable16::lookup_contexts(ContextSet16& set, ContextKey16 key) {
    // The key of the last lookup again (runs of one colour): its order-7
    // node has been counted since, and the set already holds its parents.
    const ContextNode16* last = set.node[7];
    if (last != nullptr && last->key == key && last->total != 0) {
        set.top_order = 7;
        return;
    }
    ContextNode16* node = node_at(find_or_add_link(key));
    set.node[7] = node;
    int k = 7;
    if (node->total == 0) {
        for (k = 6; k >= 2; --k) {
            key |= GENERALISE_STEP[k];
            const uint32_t link = find_or_add_link(key);
            ContextNode16* lower = node_at(link);
            node->parent = link;
            set.node[k] = lower;
            node = lower;
            if (node->total != 0) break;
        }
        if (k < 2) {
            set.top_order = set.node[1]->total != 0 ? 1 : 0;
            return;
        }
    }
    set.top_order = k;
    for (int j = k - 1; j >= 2; --j) {
        node = node_at(node->parent);
        set.node[j] = node;
    }
}

}  // namespace nuvolk
