/*
 * Counts which colours follow each context of neighbouring pixels, for orders 2 to 7, and turns
 * the counts into the bounds an arithmetic coder works with. A key leads through a direct table or
 * an open hash to an id, and the id to a pooled node; at the higher orders a node starts compact,
 * becomes full at its second pixel, and trades its short colour list for a count table when that
 * overflows. The snapshot family creates missing contexts during lookup, the plain family only
 * while recording. Each record call must follow the lookup for the same pixel, whose snapshot
 * holds pointers into the store.
 */
#include "model256/context_store256.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "coder/arith_coder.h"
#include "common/failure.h"

namespace nuvolk {

namespace {

// One limit for the contexts of all orders together, and again for the running count of symbols;
// it is not a limit per order.
constexpr uint32_t NODE_LIMIT = MAX_NODE_BLOCKS * NODES_PER_BLOCK;
constexpr uint32_t TABLE_LIMIT = MAX_TABLE_BLOCKS * TABLES_PER_BLOCK;

// A hash grows when it is three quarters full; one that cannot grow goes on
// up to 15/16.
inline uint32_t grow_point(uint32_t bits) { return 3u << (bits - 2); }

// The fewest slot bits (at least 4, at most 27) whose hash holds n keys.
uint32_t bits_for(uint64_t n) {
    // With 4 bits the hash takes 12 keys before it grows, so n = 12 gives 4 bits and n = 13 gives
    // 5, whose grow point is 24.
    uint32_t bits = 4;
    while (bits < 27 && grow_point(bits) < n) ++bits;
    return bits;
}

// The left neighbour sits in the top byte of a key. From order 5 up it is left out of the hash, so
// the home slot is known before that pixel is.
constexpr uint64_t LEFT_BYTE = 0xFF00000000000000ull;
// A slot packs 29 hash bits, the left byte and a 27-bit index: 29 + 8 + 27 = 64. Nodes are
// numbered from 1, so an index is never 0 and a zero slot can stand for an empty one.
constexpr uint32_t INDEX_BITS = 27;
constexpr uint64_t SLOT_INDEX = (uint64_t{1} << INDEX_BITS) - 1;
constexpr uint32_t HASH_BITS = 29;

// The part of a slot that identifies a key: home hash and left byte.
inline uint64_t slot_key(uint32_t hash, uint64_t key) { return static_cast<uint64_t>(hash) << 8 | key >> 56; }
// Takes the top bits of the hash, so doubling a table sends the keys of home i to home 2i or 2i +
// 1. The table can have at most 27 bits, which leaves the shift positive.
inline uint32_t home_slot(uint32_t hash, uint32_t bits) { return hash >> (HASH_BITS - bits); }
inline uint32_t slot_hash(uint64_t slot) { return static_cast<uint32_t>(slot >> (INDEX_BITS + 8)); }

// The most contexts an order can have: one per possible key, and no more
// than the pixels looked up or the node limit.
uint64_t max_contexts(int32_t order, uint64_t pixels) {
    // Order 2 depends on 8 key bits, order 3 on 16 and order 4 on 24; above that the node limit is
    // reached before the keys run out.
    uint64_t n = order == 2 ? 256 : order == 3 ? 65536 : order == 4 ? (uint64_t{1} << 24) : NODE_LIMIT;
    if (pixels < n) n = pixels;
    if (n > NODE_LIMIT) n = NODE_LIMIT;
    // An empty image still counts as one context, so the pool and hash sizes derived from this are
    // never zero.
    return n < 1 ? 1 : n;
}

template <class T>
T* zeroed(size_t count) {
    // The zeros matter: a zero id in a direct table means no context yet, and a null block pointer
    // means the block is not allocated.
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

}  // namespace

// Sizes taken from the pixel count are starting points, not promises: pools can extend past their
// block count and hashes can double up to their largest size. No node or table memory is taken
// here; it comes with the first element of each pool.
ContextStore256::ContextStore256(uint64_t pixels, MemoryBudget* budget) : budget_(budget) {
    global = GlobalCounts{};
    // Order 3 has at most 65536 contexts, indexed directly; a small image
    // has far fewer, which a hash holds in less memory.
    first_hashed_ = pixels < 16384 ? 3 : 4;
    // At 16384 pixels an order-3 hash would need 2^15 slots of 8 bytes, or 256 KiB, which is just
    // what 65536 direct ids of 4 bytes take.
    if (first_hashed_ > 3) {
        if (!charge(65536 * sizeof(uint32_t))) out_of_memory();
        direct3_ = zeroed<uint32_t>(65536);
        if (direct3_ == nullptr) out_of_memory();
    }
    for (int32_t order = 2; order <= 7; ++order) {
        // Each pixel falls into one context per order, so the pixel count bounds the contexts of
        // an order.
        const uint64_t n = max_contexts(order, pixels);
        // A small image gets room for all the contexts it can have at once;
        // a large one starts smaller, since it may have far fewer, and its
        // first block grows as needed.
        const uint64_t first = n <= 16384 ? n : 4096;
        const uint64_t blocks = (n + NODES_PER_BLOCK - 1) / NODES_PER_BLOCK;
        // Kept apart from the pools because the budget is charged by number of contexts, in steps
        // that start from this size, and not by what the pools really allocate.
        charge_first_[order] = static_cast<uint32_t>(first);
        if (order >= FIRST_COMPACT_ORDER) {
            // Full nodes are the contexts seen more than once; their pool
            // starts small and grows with them.
            open_pool(compact_pool_[order], blocks, first);
            open_pool(context_pool_[order], 1, first < 1024 ? first : 1024);
        } else {
            open_pool(context_pool_[order], blocks, first);
        }
        if (order >= first_hashed_) {
            // Sized for the image; growing on beyond that is slower, not wrong.
            const uint32_t max_bits = bits_for(max_contexts(order, UINT64_MAX));
            // The starting size serves at most 32768 contexts, which is 2^16 slots, since 2^15
            // slots would have to grow at 24576. The upper size comes from the number of possible
            // keys, not from the image.
            open_hash(context_hash_[order], bits_for(n < 32768 ? n : 32768), max_bits);
        }
    }
    // A context turns into a table after ten pixels at the least.
    uint64_t tables = (pixels / TABLE_THRESHOLD) * 6;
    // Clamped before the block count is worked out, so a huge image does not ask for an absurdly
    // long block array. The result may be zero, which open_pool raises to one.
    if (tables > NODE_LIMIT / TABLE_THRESHOLD) tables = NODE_LIMIT / TABLE_THRESHOLD + 1;
    open_pool(table_pool_, (tables + TABLES_PER_BLOCK - 1) / TABLES_PER_BLOCK, tables < 16 ? tables : 16);
}

// Sets up only the arrays of block pointers and of owning handles. With capacity 0, the first
// element asked for goes through make_room, which allocates the first block.
void ContextStore256::open_pool(Pool& pool, uint64_t blocks, uint64_t first) {
    pool.block_count = static_cast<uint32_t>(blocks < 1 ? 1 : blocks);
    pool.blocks = zeroed<void*>(pool.block_count);
    if (pool.blocks == nullptr) out_of_memory();
    // Turns a failed new into the same out-of-memory failure as the other allocations, so no
    // bad_alloc leaves the store from here.
    try {
        pool.memory = new LargeMemory[pool.block_count];
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    pool.first = static_cast<uint32_t>(first < 1 ? 1 : first);
    pool.capacity = 0;
}

void ContextStore256::close_pool(Pool& pool) {
    delete[] pool.memory;
    pool.memory = nullptr;
    std::free(pool.blocks);
}

ContextStore256::~ContextStore256() {
    for (int32_t order = 2; order <= 7; ++order) {
        close_pool(context_pool_[order]);
        close_pool(compact_pool_[order]);
    }
    close_pool(table_pool_);
    std::free(direct3_);
    // charged_ is the balance of charges less refunds, so one call returns everything this store
    // still owes the budget.
    if (budget_ != nullptr) budget_->give_back(charged_);
}

// Reports memory really held, which differs from the charged sum: contexts are charged as full
// nodes even while they are stored compact.
uint64_t ContextStore256::held_bytes() const {
    auto pool_bytes = [](const Pool& pool) {
        uint64_t sum = 0;
        // A group of blocks is owned by the handle of its first block, so the group's bytes are
        // added once.
        for (uint32_t b = 0; b < pool.block_count; ++b) sum += pool.memory[b].size();
        return sum;
    };
    uint64_t sum = direct3_ != nullptr ? 65536 * sizeof(uint32_t) : 0;
    for (int32_t order = 2; order <= 7; ++order)
        sum += context_hash_[order].memory.size() + pool_bytes(context_pool_[order]) + pool_bytes(compact_pool_[order]);
    return sum + pool_bytes(table_pool_);
}

// On refusal nothing is recorded and the caller decides: most treat it as fatal, while grow
// carries on with a fuller table. Without a budget every charge succeeds and nothing is tracked.
bool ContextStore256::charge(uint64_t bytes) {
    if (budget_ == nullptr) return true;
    if (!budget_->take(bytes)) return false;
    charged_ += bytes;
    return true;
}

void ContextStore256::refund(uint64_t bytes) {
    if (budget_ == nullptr) return;
    budget_->give_back(bytes);
    charged_ -= bytes;
}

// Callers go on to use the memory they asked for without another check, so they count on this call
// not returning.
void ContextStore256::out_of_memory() { fail("out of memory.\n", exit_code::NO_MEMORY); }

// Nothing clears the slots here or in grow, so both rely on LargeMemory handing out zeroed memory;
// any other value would look like an occupied slot.
void ContextStore256::open_hash(OpenHash& hash, uint32_t bits, uint32_t max_bits) {
    if (!charge(sizeof(uint64_t) << bits)) out_of_memory();
    hash.memory = LargeMemory(sizeof(uint64_t) << bits);
    hash.slots = static_cast<uint64_t*>(hash.memory.data());
    if (hash.slots == nullptr) out_of_memory();
    hash.bits = bits;
    hash.max_bits = max_bits;
    hash.size = 0;
    hash.grow_at = grow_point(bits);
}

// Doubles the hash, or lets it fill further when it cannot. With 65536 slots the first call comes
// at 49153 keys; if doubling fails the limit becomes 61440, and the next key past that tries again
// before giving up. The slots left free are what ends every probe loop. Slot positions and masks
// taken before the call are stale after it.
void ContextStore256::grow(OpenHash& hash) {
    const uint32_t capacity = 1u << hash.bits;
    const uint32_t bits = hash.bits + 1;
    LargeMemory memory;
    // The size test comes first so that nothing is charged for a table that may not be made.
    if (bits <= hash.max_bits && charge(sizeof(uint64_t) << bits)) memory = LargeMemory(sizeof(uint64_t) << bits);
    uint64_t* slots = static_cast<uint64_t*>(memory.data());
    if (slots == nullptr) {
        // A fuller table is slower, not wrong; a nearly full one cannot go on.
        if (hash.size >= capacity - capacity / 16) out_of_memory();
        hash.grow_at = capacity - capacity / 16;
        return;
    }
    // The hash stored in a slot gives the new home, so no node has to be read. The keys are
    // already distinct, so only a free slot is looked for and nothing is compared.
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = 0; i < capacity; ++i) {
        const uint64_t slot = hash.slots[i];
        if (slot == 0) continue;
        uint32_t j = home_slot(slot_hash(slot), bits);
        while (slots[j] != 0) j = (j + 1) & mask;
        slots[j] = slot;
    }
    hash.memory = std::move(memory);
    // Given back only now, because the old and the new table existed side by side during the copy
    // and both had to fit the budget.
    refund(sizeof(uint64_t) * capacity);
    hash.slots = slots;
    hash.bits = bits;
    hash.grow_at = grow_point(bits);
}

// Adds capacity when a pool is full, in two phases: the first block doubles and moves, later
// blocks are added and stay put. References into a pool may dangle after this call while its first
// block is still growing, but ids stay good. New elements are expected to be zero, as their
// creators set only some fields.
void ContextStore256::make_room(Pool& pool, size_t element_size, uint32_t per_block, bool charged) {
    const uint32_t used = pool.capacity;
    const uint32_t block = used / per_block;
    const size_t block_bytes = size_t{per_block} * element_size;
    if (block == 0) {
        // The first block grows by doubling up to a full block; its
        // elements move. No reference to one is held across the creation
        // of another of the same pool.
        const uint32_t capacity = used == 0 ? pool.first : (2 * used < per_block ? 2 * used : per_block);
        if (charged && !charge(size_t{capacity} * element_size + 64)) out_of_memory();
        LargeMemory memory(size_t{capacity} * element_size);
        if (memory.data() == nullptr) out_of_memory();
        // The new block is charged before the old one is refunded, since both are held while the
        // elements are copied.
        if (used != 0) {
            std::memcpy(memory.data(), pool.blocks[0], size_t{used} * element_size);
            if (charged) refund(size_t{used} * element_size + 64);
        }
        pool.blocks[0] = memory.data();
        pool.memory[0] = std::move(memory);
        pool.capacity = capacity;
        return;
    }
    // Each block is charged when it comes into use, whether or not its
    // group was allocated before.
    if (charged && !charge(block_bytes + 64)) out_of_memory();
    if (block >= pool.block_count || pool.blocks[block] == nullptr) {
        // Small blocks are allocated in groups filling about two huge pages. A block of a quarter
        // of HUGE_PAGE gives groups of 8; one of at least two huge pages is allocated alone.
        const uint32_t group = block_bytes >= 2 * HUGE_PAGE ? 1 : static_cast<uint32_t>(2 * HUGE_PAGE / block_bytes);
        // A group may run past the estimated block count, so both arrays are extended together.
        // The blocks themselves stay where they are; only the pointers and handles to them move.
        if (block + group > pool.block_count) {
            const uint32_t count = block + group;
            void* b = std::realloc(pool.blocks, count * sizeof(void*));
            if (b == nullptr) out_of_memory();
            pool.blocks = static_cast<void**>(b);
            LargeMemory* m = nullptr;
            try {
                m = new LargeMemory[count];
            } catch (const std::bad_alloc&) {
                out_of_memory();
            }
            for (uint32_t i = 0; i < pool.block_count; ++i) m[i] = std::move(pool.memory[i]);
            // realloc leaves the added part undefined, and a null here is what marks a block as
            // not yet allocated.
            for (uint32_t i = pool.block_count; i < count; ++i) pool.blocks[i] = nullptr;
            delete[] pool.memory;
            pool.memory = m;
            pool.block_count = count;
        }
        LargeMemory memory(group * block_bytes);
        if (memory.data() == nullptr) out_of_memory();
        for (uint32_t i = 0; i < group; ++i) pool.blocks[block + i] = static_cast<char*>(memory.data()) + i * block_bytes;
        // Only the first block's handle owns the group; the other blocks of the group have just a
        // pointer into it.
        pool.memory[block] = std::move(memory);
    }
    // Opens one block even when a whole group was allocated, so the next block passes through here
    // again and gets its own charge.
    pool.capacity = used + per_block;
}

// Runs off the number of contexts, compact or full, each charged at the size of a full node. That
// is why both node pools call make_room uncharged, and why turning a compact node into a full one
// costs the budget nothing more.
void ContextStore256::charge_contexts(int32_t order) {
    // The charges of a pool of full nodes: the first block grows by
    // doubling (each size charged in full, the one before given back), then
    // one block at a time, with a cache line over each.
    const uint32_t charged = contexts_charged_[order];
    constexpr uint64_t NODE = sizeof(ContextNode256);
    if (charged < NODES_PER_BLOCK) {
        const uint32_t next = charged == 0 ? charge_first_[order]
                                           : (2 * charged < NODES_PER_BLOCK ? 2 * charged : NODES_PER_BLOCK);
        if (!charge(next * NODE + 64)) out_of_memory();
        if (charged != 0) refund(charged * NODE + 64);
        contexts_charged_[order] = next;
    } else {
        if (!charge(NODES_PER_BLOCK * NODE + 64)) out_of_memory();
        contexts_charged_[order] = charged + NODES_PER_BLOCK;
    }
}

// An id is the order in the high bits and a number from 1 below, so the id alone finds its pool
// and 0 is free to mean none. May move the full nodes of this order, so references to them must be
// taken again afterwards.
uint32_t ContextStore256::new_full_node(int32_t order) {
    Pool& pool = context_pool_[order];
    if (full_used_[order] == pool.capacity) make_room(pool, sizeof(ContextNode256), NODES_PER_BLOCK, false);
    return static_cast<uint32_t>(order) << ORDER_SHIFT | ++full_used_[order];
}

// Creates a node with its key and no counts; a lookup treats it as unseen until a pixel is
// recorded. Entering the id in the direct table or hash is left to the caller.
uint32_t ContextStore256::new_context(int32_t order, uint64_t key) {
    if (context_total_ == NODE_LIMIT) fail("out of hash space.\n", exit_code::STORE_LIMIT);
    if (context_used_[order] == contexts_charged_[order]) charge_contexts(order);
    ++context_used_[order];
    ++context_total_;
    if (order < FIRST_COMPACT_ORDER) {
        const uint32_t id = new_full_node(order);
        context(id).key = key;
        return id;
    }
    Pool& pool = compact_pool_[order];
    if (compact_used_[order] == pool.capacity) make_room(pool, sizeof(CompactNode256), NODES_PER_BLOCK, false);
    const uint32_t id = static_cast<uint32_t>(order) << ORDER_SHIFT | COMPACT_NODE | ++compact_used_[order];
    CompactNode256& node = compact(id);
    // The key is kept in two halves, of which the low one is reused for the new id once the node
    // has moved into a full one.
    node.key_low = static_cast<uint32_t>(key);
    node.key_high = static_cast<uint32_t>(key >> 32);
    return id;
}

// Moves a compact node that has seen one pixel into a full node and returns the new id, with the
// count still at 1: the caller adds the second pixel. The old id stays behind as a forwarding
// mark. The context must be in a hash, not a direct table.
uint32_t ContextStore256::make_full(uint32_t id, bool plain, uint32_t parent) {
    const int32_t order = static_cast<int32_t>(id >> ORDER_SHIFT);
    // A new full node moves no compact node.
    CompactNode256& from = compact(id);
    const uint32_t full = new_full_node(order);
    ContextNode256& n = context(full);
    const int32_t colour = entry_colour(from.entry);
    const uint64_t key = from.key();
    n.key = key;
    n.count = 1;
    // Each family fills only what it reads: the plain one keeps a running mode at order 7, the
    // snapshot one the count of colours below 128.
    if (plain) {
        if (order == 7) n.mode = colour;
    } else {
        n.low_count = colour < 128 ? 1 : 0;
    }
    n.distinct = 1;
    n.entry[0] = from.entry;
    n.parent = parent;
    // The hash slot names the full node from now on.
    OpenHash& table = context_hash_[order];
    const uint32_t mask = (1u << table.bits) - 1;
    uint32_t i = home_slot(context_hash(order, key), table.bits);
    while ((table.slots[i] & SLOT_INDEX) != (id & INDEX_MASK)) i = (i + 1) & mask;
    // Hash and left byte stay as they are, so the slot keeps its place in the probe run and the
    // table size does not change.
    table.slots[i] = (table.slots[i] & ~SLOT_INDEX) | (full & INDEX_MASK);
    // A full node one order up may still hold the old id as its parent; this mark and the new id
    // in key_low let parent_of follow the move. The full key was copied out before key_low is
    // overwritten.
    from.entry = MOVED;
    from.key_low = full;
    return full;
}

void ContextStore256::count_symbol() {
    if (symbol_total_ == NODE_LIMIT) fail("out of hash space.\n", exit_code::STORE_LIMIT);
    ++symbol_total_;
}

uint32_t ContextStore256::context_hash(int32_t order, uint64_t key) {
    // Contexts that differ only in the left pixel get the same hash and therefore lie in one run,
    // which prefetch_candidates makes use of.
    if (order >= 5) key &= ~LEFT_BYTE;
    key ^= key >> 32;
    key *= 0x9E3779B97F4A7C15ull;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(key >> (64 - HASH_BITS));
}

// Returns the id for a key, creating an unseen node if there is none, so the result is never 0.
// For hashed orders the caller must supply the matching hash.
uint32_t ContextStore256::find_or_add_context(int32_t order, uint64_t key, uint32_t hash) {
    if (order < first_hashed_) {
        uint32_t* slot = direct_slot(order, key);
        if (*slot == 0) *slot = new_context(order, key);
        return *slot;
    }
    OpenHash& table = context_hash_[order];
    const uint32_t mask = (1u << table.bits) - 1;
    const uint64_t wanted = slot_key(hash, key);
    const uint32_t order_bits = static_cast<uint32_t>(order) << ORDER_SHIFT;
    uint32_t i = home_slot(hash, table.bits);
    for (;; i = (i + 1) & mask) {
        const uint64_t slot = table.slots[i];
        if (slot == 0) break;
        if (slot >> INDEX_BITS == wanted) {
            const uint32_t id = order_bits | static_cast<uint32_t>(slot & SLOT_INDEX);
            // The slot holds 37 bits of hash and left byte, which different keys can share, so the
            // full key in the node decides.
            if (key_of(id) == key) return id;
        }
    }
    const uint32_t id = new_context(order, key);
    // Creating the node touches no hash, so slot i is still the free one found above. After grow
    // below it would not be, hence the order of these steps.
    table.slots[i] = wanted << INDEX_BITS | (id & INDEX_MASK);
    if (++table.size > table.grow_at) grow(table);
    return id;
}

// The same search without creating anything: 0 means the key has no context, and an empty slot
// proves it because slots are never emptied again.
uint32_t ContextStore256::find_context(int32_t order, uint64_t key, uint32_t hash) const {
    if (order < first_hashed_) return *direct_slot(order, key);
    const OpenHash& table = context_hash_[order];
    const uint32_t mask = (1u << table.bits) - 1;
    const uint64_t wanted = slot_key(hash, key);
    const uint32_t order_bits = static_cast<uint32_t>(order) << ORDER_SHIFT;
    for (uint32_t i = home_slot(hash, table.bits);; i = (i + 1) & mask) {
        const uint64_t slot = table.slots[i];
        if (slot == 0) return 0;
        if (slot >> INDEX_BITS == wanted) {
            const uint32_t id = order_bits | static_cast<uint32_t>(slot & SLOT_INDEX);
            if (key_of(id) == key) return id;
        }
    }
}

void ContextStore256::prefetch_homes(const ContextKeys& keys, bool left_known) const {
    if (left_known && first_hashed_ > 3) __builtin_prefetch(direct_slot(3, keys.key[3]));
    // Without the left pixel only orders 5 to 7 have a final hash; those of orders 3 and 4 depend
    // on it.
    for (int32_t k = left_known ? first_hashed_ : 5; k <= 7; ++k) {
        const OpenHash& table = context_hash_[k];
        __builtin_prefetch(&table.slots[home_slot(keys.hash[k], table.bits)]);
    }
}

// Works for a supposed left value as well as a known one, since the keys are not changed. Their
// top byte must still be zero, because the value is merged in with an or.
void ContextStore256::prefetch_left_homes(const ContextKeys& keys, uint8_t left) const {
    const uint64_t with_left = static_cast<uint64_t>(left) << 56;
    for (int32_t k = 3; k <= 4; ++k) {
        const uint64_t key = keys.key[k] | with_left;
        if (k < first_hashed_) {
            __builtin_prefetch(direct_slot(k, key));
        } else {
            const OpenHash& table = context_hash_[k];
            __builtin_prefetch(&table.slots[home_slot(context_hash(k, key), table.bits)]);
        }
    }
}

// Reads the slots themselves, so it pays to call it some time after prefetch_homes. The full key
// is not compared: a false match costs one useless prefetch and nothing else.
void ContextStore256::prefetch_nodes(const ContextKeys& keys) const {
    if (first_hashed_ > 3) {
        const uint32_t id3 = *direct_slot(3, keys.key[3]);
        if (id3 != 0) __builtin_prefetch(node_address(id3));
    }
    // The home slot only: it holds the key whenever the key's run is short.
    for (int32_t k = first_hashed_; k <= 7; ++k) {
        const OpenHash& table = context_hash_[k];
        const uint64_t slot = table.slots[home_slot(keys.hash[k], table.bits)];
        if (slot != 0 && slot >> INDEX_BITS == slot_key(keys.hash[k], keys.key[k]))
            __builtin_prefetch(node_address(static_cast<uint32_t>(k) << ORDER_SHIFT | static_cast<uint32_t>(slot & SLOT_INDEX)));
    }
}

void ContextStore256::prefetch_candidates(const ContextKeys& keys) const {
    // The home slot and the one after, when they hold contexts that agree in
    // all but the left neighbour.
    for (int32_t k = 5; k <= 7; ++k) {
        const OpenHash& table = context_hash_[k];
        const uint32_t mask = (1u << table.bits) - 1;
        const uint32_t home = home_slot(keys.hash[k], table.bits);
        const uint64_t first = table.slots[home];
        const uint64_t second = table.slots[(home + 1) & mask];
        const uint32_t order_bits = static_cast<uint32_t>(k) << ORDER_SHIFT;
        // Only the 29 hash bits are compared, because the left byte in the keys may not be filled
        // in yet.
        if (first != 0 && slot_hash(first) == keys.hash[k])
            __builtin_prefetch(node_address(order_bits | static_cast<uint32_t>(first & SLOT_INDEX)));
        if (second != 0 && slot_hash(second) == keys.hash[k])
            __builtin_prefetch(node_address(order_bits | static_cast<uint32_t>(second & SLOT_INDEX)));
    }
}

// Replaces a full list by a table when a colour c arrives that is not in it. The caller has
// already raised the node's count, so only the table is filled here. With limited unset the number
// of tables is not checked against TABLE_LIMIT.
void ContextStore256::convert_to_table(ContextNode256& node, int32_t c, bool limited) {
    if (limited && table_used_ == TABLE_LIMIT) fail("out of table space.\n", exit_code::STORE_LIMIT);
    if (table_used_ == table_pool_.capacity) make_room(table_pool_, sizeof(CountTable), TABLES_PER_BLOCK);
    const uint32_t id = ++table_used_;
    CountTable& t = table(id);
    // Enters the new colour first. As c is not in the list, the loop below never overwrites its
    // count.
    t.count[c] = 1;
    t.block[c >> 4] = 1;
    t.mode = c;
    t.mode_count = 1;
    for (int32_t i = 0; i < node.distinct; ++i) {
        const int32_t colour = entry_colour(node.entry[i]);
        const int32_t n = entry_count(node.entry[i]);
        t.count[colour] = n;
        // Each block sum covers 16 colours, so colour 75 goes to block 4, which spans 64 to 79.
        t.block[colour >> 4] += n;
        // Ties go to the lower colour, so the mode does not depend on list order: c = 200 seen
        // once gives way to a listed colour 3 also seen once.
        if (n > t.mode_count || (n == t.mode_count && colour < t.mode)) {
            t.mode = colour;
            t.mode_count = n;
        }
    }
    // From here on a nonzero table id is what callers test; the list entries stay in the node but
    // are no longer read.
    node.table = id;
    node.distinct = TABLE_THRESHOLD;
}

// Snapshot family.

void snapshot_init(ContextStore256& store, ContextSnapshot& snapshot) { snapshot.table[1] = &store.global.unigram; }

namespace {

// Fills the snapshot's fields of order j from its node.
inline void take_order(ContextSnapshot& snapshot, ContextStore256& store, int32_t j) {
    // A compact node has no list of its own, so its entry is copied into the snapshot, and readers
    // find a list of one as they would for a full node.
    if (ContextStore256::is_compact(snapshot.node[j])) {
        // Seen once.
        const uint32_t entry = store.compact(snapshot.node[j]).entry;
        snapshot.total[j] = 1;
        snapshot.low[j] = entry_colour(entry) < 128 ? 1 : 0;
        snapshot.table[j] = nullptr;
        snapshot.single[j][0] = entry;
        snapshot.list[j] = snapshot.single[j];
        snapshot.list_size[j] = 1;
        return;
    }
    const ContextNode256& n = store.context(snapshot.node[j]);
    snapshot.total[j] = n.count;
    snapshot.low[j] = n.low_count;
    if (n.table != 0) {
        const CountTable& t = store.table(n.table);
        // Every pass reads or updates the block sums and the mode.
        __builtin_prefetch(t.block);
        __builtin_prefetch(&t.mode);
        snapshot.table[j] = &t;
        snapshot.list_size[j] = 0;
    } else {
        snapshot.table[j] = nullptr;
        // Points at the live entries in the node, not a copy, so the list is good only until the
        // node changes or its pool moves.
        snapshot.list[j] = n.entry;
        snapshot.list_size[j] = n.distinct;
    }
}

}  // namespace

// With left_known false the top byte of neighbours has to be zero, so that complete_context_keys
// can merge the real value in later. The hashes of orders 5 to 7 are final either way.
void make_context_keys(ContextKeys& keys, uint64_t neighbours, bool left_known) {
    for (int32_t k = 2; k <= 7; ++k) keys.key[k] = neighbours & ORDER_MASK[k];
    for (int32_t k = 5; k <= 7; ++k) keys.hash[k] = ContextStore256::context_hash(k, keys.key[k]);
    if (left_known) {
        keys.hash[3] = ContextStore256::context_hash(3, keys.key[3]);
        keys.hash[4] = ContextStore256::context_hash(4, keys.key[4]);
    }
}

// Only orders 3 and 4 are hashed again, because the others leave the left byte out. Must run once
// per set of keys, as a second value would be mixed into the first.
void complete_context_keys(ContextKeys& keys, uint8_t left) {
    for (int32_t k = 2; k <= 7; ++k) keys.key[k] |= static_cast<uint64_t>(left) << 56;
    keys.hash[3] = ContextStore256::context_hash(3, keys.key[3]);
    keys.hash[4] = ContextStore256::context_hash(4, keys.key[4]);
}

void snapshot_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key) {
    ContextKeys keys;
    make_context_keys(keys, key.neighbours);
    store.prefetch_homes(keys, true);
    snapshot_contexts(store, snapshot, keys);
}

// Goes down from order 7, creating what is missing, until a context with counts turns up. If that
// is order 5, orders 7 and 6 now have empty nodes, and orders 4 to 2 are reached from order 5.
// Afterwards all six node ids are set, as record_symbol needs.
void snapshot_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKeys& lookup) {
    snapshot.table[1] = &store.global.unigram;
    snapshot.total[1] = store.global.total;
    snapshot.low[1] = store.global.low_total;
    const uint64_t* keys = lookup.key;
    const uint32_t* hashes = lookup.hash;
    int32_t found = 0;
    for (int32_t k = 7; k >= 2; --k) {
        const uint32_t id = store.find_or_add_context(k, keys[k], hashes[k]);
        snapshot.node[k] = id;
        // The order above had no counts, or the loop would have stopped there, so its link to this
        // order is set now. A compact node has no room for one and gets it in make_full.
        if (k < 7 && !ContextStore256::is_compact(snapshot.node[k + 1])) store.context(snapshot.node[k + 1]).parent = id;
        if (store.count_of(id) > 0) {
            found = k;
            break;
        }
    }
    if (found == 0) {
        snapshot.top_order = 1;
        snapshot.mode = store.global.unigram.mode;
        return;
    }
    // The lower orders of a seen context have been seen with it, and a full
    // node links to the one below; below a compact one, which keeps no link,
    // the order is looked up by its key (its home slot and node are on their
    // way by now).
    for (int32_t j = found - 1; j >= 2; --j) {
        const uint32_t above = snapshot.node[j + 1];
        snapshot.node[j] = ContextStore256::is_compact(above) ? store.find_context(j, keys[j], hashes[j])
                                                              : store.parent_of(above);
    }

    snapshot.top_order = found;
    for (int32_t j = found; j >= 2; --j) take_order(snapshot, store, j);

    if (snapshot.table[found] != nullptr) {
        snapshot.mode = snapshot.table[found]->mode;
    } else {
        // The newest colour among those with the largest count.
        const uint32_t* list = snapshot.list[found];
        int32_t best = 0;
        int32_t mode = 0;
        for (int32_t i = 0; i < snapshot.list_size[found]; ++i) {
            // Entries are appended as colours first appear, so accepting an equal count makes the
            // later one win: colour 4 then colour 9, each seen twice, gives 9. The plain family
            // picks 4.
            if (entry_count(list[i]) >= best) {
                best = entry_count(list[i]);
                mode = entry_colour(list[i]);
            }
        }
        snapshot.mode = mode;
    }
}

// Adds the pixel to every order from 7 down to 2 and to the global counts, using the ids that
// snapshot_contexts left in the snapshot.
void record_symbol(ContextStore256& store, const ContextSnapshot& snapshot, uint8_t colour) {
    const int32_t c = colour;
    const int32_t low = c < 128 ? 1 : 0;
    for (int32_t k = 7; k >= 2; --k) {
        uint32_t id = snapshot.node[k];
        if (ContextStore256::is_compact(id)) {
            // The first pixel of a compact node is stored in place. A second one needs a full
            // node, which then goes through the common update below and reaches a count of 2.
            if (store.record_first(id, c)) continue;
            // Its parent: the order below as it is now; should that move into a
            // full node too, parent_of follows it.
            id = store.make_full(id, false, snapshot.node[k - 1]);
        }
        ContextNode256& n = store.context(id);
        n.count += 1;
        n.low_count += low;
        if (n.table != 0) {
            // In this family a new colour in a table is not counted as a symbol, whereas
            // record_symbol_plain does count it.
            store.table(n.table).add(c);
            continue;
        }
        const int32_t size = n.distinct;
        // list_find returns size when the colour is absent, so i < size means found.
        const int32_t i = list_find(n.entry, size, c);
        if (i < size) {
            n.entry[i] += ENTRY_ONE;
            continue;
        }
        store.count_symbol();
        if (size < MAX_LIST_SIZE) {
            n.entry[size] = ENTRY_ONE | static_cast<uint32_t>(c);
            n.distinct = size + 1;
        } else {
            store.convert_to_table(n, c, true);
        }
    }
    store.global.unigram.add(c);
    store.global.low_total += low;
    store.global.total += 1;
}

// Plain family.

void estimate_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key) {
    if (store.global.total == 0) {
        snapshot.top_order = 0;
        snapshot.mode = 0;
        return;
    }
    ContextKeys keys;
    make_context_keys(keys, key.neighbours);
    store.prefetch_homes(keys, true);
    estimate_contexts(store, snapshot, keys);
}

void estimate_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKeys& lookup) {
    // The zero top order tells record_symbol_plain that no keys were stored in the snapshot.
    if (store.global.total == 0) {
        snapshot.top_order = 0;
        snapshot.mode = 0;
        return;
    }
    // Kept for record_symbol_plain, which looks up the orders not found here.
    snapshot.keys = lookup;
    const uint64_t* keys = lookup.key;
    snapshot.table[1] = &store.global.unigram;
    snapshot.list_size[1] = 0;
    snapshot.total[1] = store.global.total;
    int32_t top = 7;
    // Goes up from order 2 and stops at the first context without counts, creating nothing. If
    // order 5 is missing, top is 4 and the nodes above it are left unset.
    for (int32_t k = 2; k <= 7; ++k) {
        const uint32_t id = store.find_context(k, keys[k], lookup.hash[k]);
        if (id == 0 || store.count_of(id) == 0) {
            top = k - 1;
            break;
        }
        snapshot.node[k] = id;
        take_order(snapshot, store, k);
    }
    snapshot.top_order = top;
    if (top == 7) {
        const uint32_t id = snapshot.node[7];
        // At order 7 the mode is the one kept up by record_symbol_plain, which on a tie may differ
        // from the lowest colour chosen for the other orders. A compact node has just one colour,
        // which is its mode.
        snapshot.mode = ContextStore256::is_compact(id) ? entry_colour(store.compact(id).entry) : store.context(id).mode;
    } else if (snapshot.table[top] != nullptr) {
        snapshot.mode = snapshot.table[top]->mode;
    } else {
        // The lowest colour among those with the largest count.
        const uint32_t* list = snapshot.list[top];
        int32_t best = 0;
        int32_t mode = 0;
        for (int32_t i = 0; i < snapshot.list_size[top]; ++i) {
            const int32_t n = entry_count(list[i]);
            const int32_t colour = entry_colour(list[i]);
            if (n > best || (n == best && colour < mode)) {
                best = n;
                mode = colour;
            }
        }
        snapshot.mode = mode;
    }
}

void record_symbol_plain(ContextStore256& store, const ContextSnapshot& snapshot, const ContextKey256& key) {
    const int32_t c = key.colour;
    store.global.total += 1;
    store.global.unigram.add(c);
    // Before the first pixel the lookup formed no keys.
    ContextKeys first;
    if (snapshot.top_order == 0) make_context_keys(first, key.neighbours);
    const ContextKeys& keys = snapshot.top_order == 0 ? first : snapshot.keys;
    for (int32_t k = 2; k <= 7; ++k) {
        // The orders the lookup found are the same nodes; the others are
        // looked up again and created when new.
        uint32_t id = k <= snapshot.top_order ? snapshot.node[k]
                                              : store.find_or_add_context(k, keys.key[k], keys.hash[k]);
        if (ContextStore256::is_compact(id)) {
            if (store.record_first(id, c)) continue;
            // No parent is passed, because this family finds each order by its key and never
            // follows links.
            id = store.make_full(id, true, 0);
        }
        ContextNode256& n = store.context(id);
        n.count += 1;
        int32_t count;       // of c, now
        int32_t mode_count;  // of the order-7 mode
        if (n.table != 0) {
            CountTable& t = store.table(n.table);
            // Tested before the add, which would make the count nonzero.
            if (t.count[c] == 0) store.count_symbol();
            t.add(c);
            // Only order 7 keeps a running mode; estimate_contexts works out the mode of the lower
            // orders when it needs it.
            if (k < 7) continue;
            count = t.count[c];
            mode_count = t.count[n.mode];
        } else {
            const int32_t size = n.distinct;
            const int32_t i = list_find(n.entry, size, c);
            if (i < size) {
                n.entry[i] += ENTRY_ONE;
                count = entry_count(n.entry[i]);
            } else {
                store.count_symbol();
                count = 1;
                if (size < MAX_LIST_SIZE) {
                    n.entry[size] = ENTRY_ONE | static_cast<uint32_t>(c);
                    n.distinct = size + 1;
                } else {
                    store.convert_to_table(n, c, false);
                }
            }
            if (k < 7) continue;
            if (n.mode == c || n.count == 1) {
                n.mode = c;
                continue;
            }
            // Asked again after the update, because the list may just have been turned into a
            // table.
            mode_count = n.table != 0 ? store.table(n.table).count[n.mode]
                                      : list_count(n.entry, n.distinct, n.mode);
        }
        // A colour takes over the mode only by exceeding its count; the
        // first pixel of a context sets it.
        if (n.count == 1 || mode_count < count) n.mode = c;
    }
}

// Before any pixel has been recorded the guess is colour 0.
int32_t select_mode(const ContextSnapshot& snapshot) { return snapshot.top_order == 0 ? 0 : snapshot.mode; }

// Gives the fixed-point lower bound of colour s: a weighted sum of a uniform share and, per order,
// the fraction of counts below s, with below[k] supplied by the caller. A weight of 0.5 with 3 of
// 4 counts below s adds 0.375. The order of the floating-point steps is part of the result, since
// other rounding could change the truncated integer.
int32_t cumulative_bound(const double* weight_set, const ContextSnapshot& snapshot, int32_t s,
                         const int32_t* below) {
    if (s == 0) return 0;
    double acc = (weight_set[0] * UNIFORM_PROB_256) * static_cast<double>(s);
    for (int32_t k = 1; k <= snapshot.top_order; ++k) {
        const double term = weight_set[k] * static_cast<double>(below[k]);
        acc = acc + term / static_cast<double>(snapshot.total[k]);
    }
    // Weights read from a file lie in (-7, 1] and every count ratio in
    // [0, 1], so the product stays far inside the 32-bit range.
    return static_cast<int32_t>(acc * FIXED_SCALE);
}

}  // namespace nuvolk
