// The context statistics store of the 256-colour model: for every context of
// orders 2 to 7 seen so far, how often each colour index followed it, plus
// the order-1 counts over all pixels.
//
// A pass (statistics pass, encoder, decoder) owns one ContextStore256 and
// one ContextSnapshot for its whole length; the store starts empty and is
// freed with the object. Two families of operations work on it:
//  - the snapshot family (snapshot_contexts, record_symbol): contexts keep a
//    list of colours while they have seen at most 9 distinct ones and switch
//    to a CountTable of 256 counts at the 10th;
//  - the plain family (estimate_contexts, record_symbol_plain, select_mode,
//    cumulative_bound): order-7 contexts keep a running mode; only counts
//    matter here, so the form of a context is free and the same switch is
//    used.
// Counts, list order and the list/table switch of the snapshot family decide
// the coded data, so encoder and decoder must drive the store identically.
//
// Layout, for speed: a context node is one 64-byte cache line holding its
// key, its counts and its whole colour list, so that looking a context up
// and reading or updating its list costs one memory access. A context of
// orders 4 to 7 starts in a compact 12-byte node instead, which holds what a
// context seen at most once has (its key and its one colour), and moves into
// a full node with its second pixel: on a noisy image most contexts of those
// orders are seen once, and their nodes take a fifth of the memory. Nodes of one order and form lie in their own pool; order 2, and order 3 but for small images,
// are indexed directly by their neighbour bytes, the others through
// open-addressed hashes; the lower orders of a seen context are reached
// through parent links. Every pass knows the contexts of the pixels ahead
// early enough to start loading their memory, all orders at once, before it
// needs it (make_context_keys, prefetch_homes, prefetch_nodes). A table
// keeps sums over blocks of 16 colours next to its counts, so that a
// cumulative count takes a few additions instead of a walk over the colours.
//
// Limits. The pools take memory in zero-filled blocks. The contexts of
// all orders together, and the symbols (the colours added to lists, one per
// new colour of a context, as a separate symbol node would be), may each
// number MAX_NODE_BLOCKS x NODES_PER_BLOCK ("out of hash space.\n" beyond);
// the snapshot family's count tables MAX_TABLE_BLOCKS x TABLES_PER_BLOCK
// ("out of table space.\n"). The plain family's tables stand for lists and
// count against no table limit. A memory budget is charged for every
// context as if it had a full node, in the blocks a pool of full nodes
// would take, whatever form the context has, so that a budget runs out at
// the same context however many of them are compact.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/large_memory.h"
#include "common/memory_budget.h"
#include "model/image.h"
#include "model/neighbours.h"

namespace nuvolk {

constexpr uint32_t NODES_PER_BLOCK = 65536;
constexpr uint32_t MAX_NODE_BLOCKS = 1024;
constexpr uint32_t TABLES_PER_BLOCK = 256;
constexpr uint32_t MAX_TABLE_BLOCKS = 16384;
// A context becomes a table when its list would hold this many distinct
// colours.
constexpr int32_t TABLE_THRESHOLD = 10;
constexpr int32_t MAX_LIST_SIZE = TABLE_THRESHOLD - 1;

// The eight neighbours of a pixel and the pixel itself. Neighbour byte i
// (0 two rows up, 1 up-left, 2 up, 3 up-right, 4 four to the left, 5 three
// to the left, 6 two to the left, 7 left) sits at bits 8i .. 8i + 7.
struct ContextKey256 {
    uint64_t neighbours = 0;
    uint8_t colour = 0;

    uint8_t byte(int i) const { return i == 8 ? colour : static_cast<uint8_t>(neighbours >> (8 * i)); }
};

// The neighbour bytes each order keeps (index = order 2 to 7); order 1 has
// no context.
constexpr uint64_t ORDER_MASK[8] = {
    0,
    0,
    0xFF00000000000000ull,  // 2: left
    0xFF00000000FF0000ull,  // 3: up, left
    0xFFFF000000FF0000ull,  // 4: up, two left, left
    0xFFFF0000FFFFFF00ull,  // 5: up-left, up, up-right, two left, left
    0xFFFF0000FFFFFFFFull,  // 6: two rows up as well
    0xFFFFFFFFFFFFFFFFull,  // 7: all eight
};

// The neighbour bytes of the pixel at position p = y x width + x (see
// model/neighbours.h).
inline uint64_t neighbours_at(const Image& image, int64_t p) {
    return neighbour_bytes(image.pixels.data(), image.width, p);
}
// The key of the pixel (x, y); byte 8 is the pixel.
inline ContextKey256 build_context_key256(const Image& image, int32_t x, int32_t y) {
    const int64_t p = static_cast<int64_t>(y) * image.width + x;
    return ContextKey256{neighbours_at(image, p), image.pixels[static_cast<size_t>(p)]};
}

// A list entry: a colour and its count in the context, count << 8 | colour.
// Counts stay below 2^24, since an image has fewer pixels.
constexpr uint32_t ENTRY_ONE = 256;
inline int32_t entry_colour(uint32_t entry) { return static_cast<int32_t>(entry & 0xFF); }
inline int32_t entry_count(uint32_t entry) { return static_cast<int32_t>(entry >> 8); }

// A context. Node references (ids) are 1-based pool indices with the order
// on top and, for compact nodes, COMPACT_NODE; 0 is none. A fresh node is
// all zero except its key.
struct alignas(64) ContextNode256 {
    uint64_t key;       // the neighbour bytes masked for the node's order
    int32_t count;      // pixels recorded under this context
    union {
        int32_t low_count;  // snapshot family: of those, colour below 128
        int32_t mode;       // plain family, order 7 only: the running mode
    };
    // List form: the number of entries (distinct colours). Snapshot family,
    // table form: TABLE_THRESHOLD, after which it no longer changes.
    int32_t distinct;
    uint32_t table;  // table form: the CountTable; 0 in list form
    // List form: the colours in the order they first followed the context,
    // the newest last.
    uint32_t entry[MAX_LIST_SIZE];
    uint32_t parent;  // snapshot family: the next lower order's node
};
static_assert(sizeof(ContextNode256) == 64, "a context node is one cache line");

// A context of order 4 to 7 that has seen at most one pixel: count 0 (entry
// 0) or 1 (entry ENTRY_ONE | colour; its mode is that colour). It keeps no
// parent: the lookup finds the order below by its key. When its second
// pixel comes it moves into a full node, and the compact node is left
// behind naming it (entry MOVED, key_low the full node), for the parent
// links of full nodes that still name it.
struct CompactNode256 {
    uint32_t key_low;
    uint32_t key_high;
    uint32_t entry;
    uint64_t key() const { return static_cast<uint64_t>(key_high) << 32 | key_low; }
};
static_assert(sizeof(CompactNode256) == 12, "a compact node is 12 bytes");
constexpr uint32_t MOVED = 0xFFFFFFFFu;
constexpr int32_t FIRST_COMPACT_ORDER = 4;

// The counts of one context (or of all pixels at order 1), with the lowest
// colour among the largest counts and the sums over blocks of 16 colours,
// kept up to date as counts grow.
struct alignas(64) CountTable {
    int32_t block[16];  // block[b]: colours 16 b to 16 b + 15
    int32_t count[256];
    int32_t mode;
    int32_t mode_count;

    void add(int32_t c) {
        const int32_t n = ++count[c];
        ++block[c >> 4];
        if (c == mode) {
            mode_count = n;
        } else if (n > mode_count || (n == mode_count && c < mode)) {
            mode = c;
            mode_count = n;
        }
    }
};

struct GlobalCounts {
    CountTable unigram;
    int32_t total;
    int32_t low_total;
};

// The masked keys of one pixel's orders 2 to 7 and the home hashes of
// orders 3 to 7, formed once per pixel.
struct ContextKeys {
    uint64_t key[8];
    uint32_t hash[8];
};
// Orders 5 to 7 place a context in their hash by its key without the left
// neighbour, so a pixel's home slots there are known, and can be loaded,
// before its left neighbour is decoded: make_context_keys with left unknown
// fills only those hashes (the keys' left bytes are then 0).
void make_context_keys(ContextKeys& keys, uint64_t neighbours, bool left_known = true);
// Adds the left neighbour to keys made without it.
void complete_context_keys(ContextKeys& keys, uint8_t left);

// The contexts of one pixel, indexed by order 1 to 7; fields of orders above
// top_order are left open.
struct ContextSnapshot {
    int32_t top_order;  // highest order seen before the pixel (0 to 7)
    int32_t mode;       // snapshot family: most frequent colour at top_order;
                        // plain family: what select_mode gives
    uint32_t node[8];   // orders 2 to 7
    // Order 1: the global unigram counts; orders 2 to 7: the context's table
    // when it is in table form, else null.
    const CountTable* table[8];
    // List form: the node's entries and their number (0 in table form).
    const uint32_t* list[8];
    int32_t list_size[8];
    int32_t total[8];
    int32_t low[8];  // snapshot family
    // Plain family: the lookup's keys, for the record that follows.
    ContextKeys keys;
    // The lists of compact contexts: their one entry at [order][0] (the
    // rest stays 0, for the readers that load a whole list at once).
    uint32_t single[8][MAX_LIST_SIZE] = {};
};

class ContextStore256 {
public:
    // store_init: empty hashes and pools, zero GlobalCounts. pixels bounds
    // the number of pixels the pass will look up, by which the first blocks
    // and hashes are sized (any count works; it only saves memory and time
    // for small images). It fails with "out of
    // memory.\n" (4), "out of hash space.\n" and "out of table space.\n" (8).
    // Its blocks and hashes are charged to budget (when given); a block
    // beyond it is "out of memory.\n" (4), a larger hash beyond it is done
    // without, as when the memory cannot be had.
    explicit ContextStore256(uint64_t pixels = UINT64_MAX, MemoryBudget* budget = nullptr);
    // store_release.
    ~ContextStore256();
    ContextStore256(const ContextStore256&) = delete;
    ContextStore256& operator=(const ContextStore256&) = delete;

    // The home hash (29 bits) of a masked context key, for the calls below
    // that take it (orders indexed by their key bytes take any hash).
    static uint32_t context_hash(int32_t order, uint64_t key);
    // The node of (order, masked neighbours), created zeroed if absent.
    uint32_t find_or_add_context(int32_t order, uint64_t key) {
        return find_or_add_context(order, key, context_hash(order, key));
    }
    uint32_t find_or_add_context(int32_t order, uint64_t key, uint32_t hash);
    // The same without creation; 0 when absent.
    uint32_t find_context(int32_t order, uint64_t key) const {
        return find_context(order, key, context_hash(order, key));
    }
    uint32_t find_context(int32_t order, uint64_t key, uint32_t hash) const;
    // Starts loading the home slots of a pixel's contexts: orders 5 to 7,
    // and with the left neighbour known the lower orders as well.
    void prefetch_homes(const ContextKeys& keys, bool left_known) const;
    // Starts loading the nodes that the home slots of a pixel (loaded by
    // now, for a fast start) point to.
    void prefetch_nodes(const ContextKeys& keys) const;
    // The same for a pixel whose left neighbour is not known yet: orders 5
    // to 7, the first contexts of each home that agree in all but the left
    // neighbour.
    void prefetch_candidates(const ContextKeys& keys) const;
    // Starts loading the home slots of orders 3 and 4 of a pixel whose keys
    // were made without the left neighbour, as they are with left as that
    // neighbour.
    void prefetch_left_homes(const ContextKeys& keys, uint8_t left) const;
    // A colour new to a context: counted against the symbol limit.
    void count_symbol();
    // Moves a full list and the new colour c (count 1) into a fresh
    // CountTable; the snapshot family counts it against the table limit.
    void convert_to_table(ContextNode256& node, int32_t c, bool limited);

    // The node of a full context (not compact).
    ContextNode256& context(uint32_t id) {
        const uint32_t i = (id & INDEX_MASK) - 1;
        return static_cast<ContextNode256*>(context_pool_[id >> ORDER_SHIFT].blocks[i / NODES_PER_BLOCK])[i % NODES_PER_BLOCK];
    }
    const ContextNode256& context(uint32_t id) const {
        const uint32_t i = (id & INDEX_MASK) - 1;
        return static_cast<const ContextNode256*>(
            context_pool_[id >> ORDER_SHIFT].blocks[i / NODES_PER_BLOCK])[i % NODES_PER_BLOCK];
    }
    static bool is_compact(uint32_t id) { return (id & COMPACT_NODE) != 0; }
    CompactNode256& compact(uint32_t id) {
        const uint32_t i = (id & COMPACT_INDEX) - 1;
        return static_cast<CompactNode256*>(compact_pool_[id >> ORDER_SHIFT].blocks[i / NODES_PER_BLOCK])[i % NODES_PER_BLOCK];
    }
    const CompactNode256& compact(uint32_t id) const {
        const uint32_t i = (id & COMPACT_INDEX) - 1;
        return static_cast<const CompactNode256*>(
            compact_pool_[id >> ORDER_SHIFT].blocks[i / NODES_PER_BLOCK])[i % NODES_PER_BLOCK];
    }
    // The first pixel of a compact context: its colour becomes the one
    // entry, and the mode. False when the context has its entry already.
    bool record_first(uint32_t id, int32_t colour) {
        CompactNode256& one = compact(id);
        if (one.entry != 0) return false;
        count_symbol();
        one.entry = ENTRY_ONE | static_cast<uint32_t>(colour);
        return true;
    }
    // Pixels recorded under a context of either form.
    int32_t count_of(uint32_t id) const { return is_compact(id) ? compact(id).entry != 0 : context(id).count; }
    // The parent of a full context, the node it lives in now; a link to a
    // compact node that has moved is set to the full node.
    uint32_t parent_of(uint32_t id) {
        uint32_t& link = context(id).parent;
        if (is_compact(link)) {
            const CompactNode256& parent = compact(link);
            if (parent.entry == MOVED) link = parent.key_low;
        }
        return link;
    }
    // Moves a compact context that has seen one pixel into a full node
    // (whose family-dependent field it sets for the family given, and whose
    // parent is parent) and returns the full node's id.
    uint32_t make_full(uint32_t id, bool plain, uint32_t parent);

    CountTable& table(uint32_t id) {
        const uint32_t i = id - 1;
        return static_cast<CountTable*>(table_pool_.blocks[i / TABLES_PER_BLOCK])[i % TABLES_PER_BLOCK];
    }

    uint32_t context_nodes() const { return context_total_; }
    // Symbols counted against the limit.
    uint32_t symbol_nodes() const { return symbol_total_; }
    uint32_t tables() const { return table_used_; }
    // The bytes of memory the store holds now.
    uint64_t held_bytes() const;

    GlobalCounts global;

private:
    static constexpr uint32_t ORDER_SHIFT = 27;
    static constexpr uint32_t INDEX_MASK = (1u << ORDER_SHIFT) - 1;
    // Below the node limit (2^26) in each order, since every context of one
    // order comes with one of order 2.
    static constexpr uint32_t COMPACT_NODE = 1u << 26;
    static constexpr uint32_t COMPACT_INDEX = COMPACT_NODE - 1;

    uint64_t key_of(uint32_t id) const { return is_compact(id) ? compact(id).key() : context(id).key; }
    const void* node_address(uint32_t id) const {
        return is_compact(id) ? static_cast<const void*>(&compact(id)) : static_cast<const void*>(&context(id));
    }

    // Open addressing with linear probing. A slot holds the node's index in
    // its order's pool (bits 0 to 26, 0 when empty), the key's left byte
    // (27 to 34) and its home hash (35 to 63, whose top bits are the home
    // slot), so a probe reads a node only when these agree, and growing
    // moves slots without reading nodes. The table doubles when it is three
    // quarters full.
    struct OpenHash {
        uint64_t* slots = nullptr;
        LargeMemory memory;  // owns slots
        uint32_t bits = 0;
        uint32_t max_bits = 0;
        uint32_t size = 0;
        uint32_t grow_at = 0;
    };

    // Zero-filled blocks of elements handed out in order, blocks[b] aligned
    // to a cache line. After the first one, blocks are allocated in groups
    // of at least 4 MiB (memory[b] owns the group that starts at block b),
    // so that huge pages cover them. The first block starts with room for
    // `first` elements and grows by doubling.
    struct Pool {
        void** blocks = nullptr;
        LargeMemory* memory = nullptr;
        uint32_t block_count = 0;  // entries of blocks and memory
        uint32_t first = 0;
        uint32_t capacity = 0;  // elements the blocks have room for
    };

    void open_pool(Pool& pool, uint64_t blocks, uint64_t first);
    void close_pool(Pool& pool);
    // Room for one more element in a full pool; charged to the budget
    // unless told otherwise.
    void make_room(Pool& pool, size_t element_size, uint32_t per_block, bool charged = true);
    // Charges the budget for the next block of an order's contexts, as a
    // pool of full nodes would take it.
    void charge_contexts(int32_t order);
    uint32_t new_full_node(int32_t order);
    void open_hash(OpenHash& hash, uint32_t bits, uint32_t max_bits);
    void grow(OpenHash& hash);
    uint32_t new_context(int32_t order, uint64_t key);
    uint32_t* direct_slot(int32_t order, uint64_t key) {
        return order == 2 ? &direct2_[key >> 56] : &direct3_[(key >> 56) << 8 | ((key >> 16) & 0xFF)];
    }
    const uint32_t* direct_slot(int32_t order, uint64_t key) const {
        return order == 2 ? &direct2_[key >> 56] : &direct3_[(key >> 56) << 8 | ((key >> 16) & 0xFF)];
    }
    [[noreturn]] void out_of_memory();
    // Takes bytes from the budget; false when they do not fit.
    bool charge(uint64_t bytes);
    void refund(uint64_t bytes);

    MemoryBudget* budget_ = nullptr;
    uint64_t charged_ = 0;  // bytes taken from budget_

    // Orders below first_hashed_ (2, and 3 for all but small images): the
    // node id of every possible key.
    int32_t first_hashed_ = 4;
    uint32_t direct2_[256] = {};
    uint32_t* direct3_ = nullptr;
    OpenHash context_hash_[8];  // orders first_hashed_ to 7
    // The full nodes of one order lie together in their own pool, its
    // compact nodes in another; the limit on contexts applies to all orders
    // together.
    Pool context_pool_[8];
    Pool compact_pool_[8];
    uint32_t full_used_[8] = {};
    uint32_t compact_used_[8] = {};
    uint32_t context_used_[8] = {};  // contexts of either form
    // What the budget is charged for: room for contexts_charged_[order]
    // contexts, the first block of charge_first_[order] growing by doubling.
    uint32_t contexts_charged_[8] = {};
    uint32_t charge_first_[8] = {};
    uint32_t context_total_ = 0;
    uint32_t symbol_total_ = 0;
    Pool table_pool_;
    uint32_t table_used_ = 0;
};

// Snapshot family.

// table[1] the global unigram counts. Once per pass.
void snapshot_init(ContextStore256& store, ContextSnapshot& snapshot);
// Fills the snapshot for the pixel with key bytes 0 to 7 (or its keys made
// from them): top_order (at least 1), node[2..7], and for orders 1 to
// top_order total, low and the table or list; mode at top_order.
void snapshot_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key);
void snapshot_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKeys& keys);
// Adds the pixel, of the colour given, to every order; follows
// snapshot_contexts of the same pixel.
void record_symbol(ContextStore256& store, const ContextSnapshot& snapshot, uint8_t colour);

// The index of colour c in a list, or size when absent.
inline int32_t list_find(const uint32_t* list, int32_t size, int32_t c) {
#if defined(__SSE2__)
    static_assert(MAX_LIST_SIZE == 9, "two groups of four entries and one more");
    const __m128i colour = _mm_set1_epi32(c);
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + 4));
    const __m128i hits = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(a, low_byte), colour),
                                         _mm_cmpeq_epi32(_mm_and_si128(b, low_byte), colour));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(hits, hits))) & 0xFF;
    mask |= static_cast<uint32_t>(entry_colour(list[8]) == c) << 8;
    mask &= (1u << size) - 1;
    return mask != 0 ? __builtin_ctz(mask) : size;
#else
    int32_t i = 0;
    while (i < size && entry_colour(list[i]) != c) ++i;
    return i;
#endif
}

// The count of colour c in a list.
inline int32_t list_count(const uint32_t* list, int32_t size, int32_t c) {
#if defined(__SSE2__)
    // Entries 0 to 7 four at a time (those beyond size masked off), then 8.
    static_assert(MAX_LIST_SIZE == 9, "two groups of four entries and one more");
    const __m128i colour = _mm_set1_epi32(c);
    const __m128i limit = _mm_set1_epi32(size);
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    __m128i sum = _mm_setzero_si128();
    for (int32_t i = 0; i < 8; i += 4) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + i));
        const __m128i lane = _mm_setr_epi32(i, i + 1, i + 2, i + 3);
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(e, low_byte), colour),
                                          _mm_cmplt_epi32(lane, limit));
        sum = _mm_add_epi32(sum, _mm_and_si128(hit, _mm_srli_epi32(e, 8)));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    const int32_t last = size == MAX_LIST_SIZE && entry_colour(list[8]) == c ? entry_count(list[8]) : 0;
    return _mm_cvtsi128_si32(sum) + last;
#else
    for (int32_t i = 0; i < size; ++i)
        if (entry_colour(list[i]) == c) return entry_count(list[i]);
    return 0;
#endif
}

// The count of colour c at an order 1 to top_order of a snapshot (either
// family).
inline int32_t snapshot_count(const ContextSnapshot& snapshot, int32_t order, int32_t c) {
    if (snapshot.table[order] != nullptr) return snapshot.table[order]->count[c];
    return list_count(snapshot.list[order], snapshot.list_size[order], c);
}

// Plain family.

// top_order (0 while nothing is recorded), total and the table or list of
// orders 1 to top_order; mode: what select_mode gives, the order-7 node's
// running mode when top_order is 7, else the lowest colour with the largest
// count at top_order. Creates nothing.
void estimate_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key);
void estimate_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKeys& keys);
// Adds the pixel (key.colour) to the global counts and to orders 2 to 7;
// follows estimate_contexts of the same pixel, whose nodes it reuses.
void record_symbol_plain(ContextStore256& store, const ContextSnapshot& snapshot, const ContextKey256& key);
// The colour moved to position 0 (mode first) or tested first (plain order).
int32_t select_mode(const ContextSnapshot& snapshot);

constexpr double UNIFORM_PROB_256 = 1.0 / 256;

// F(s) for 0 <= s <= 256, from below[k] = the cumulative count of positions
// 0 to s - 1 at each order k = 1 to top_order; weight_set is the row of
// top_order.
int32_t cumulative_bound(const double* weight_set, const ContextSnapshot& snapshot, int32_t s,
                         const int32_t* below);

// The keys of the pixels ahead of the one a pass handles, for the passes that
// know every pixel in advance (the statistics pass and the encoders): while a
// pixel is handled, the home slots of the pixel after next and the nodes of
// the next are already on their way.
class KeyLookAhead {
public:
    KeyLookAhead(const ContextStore256& store, const Image& image)
        : store_(store), image_(image), count_(static_cast<int64_t>(image.pixel_count())) {
        load(0);
        load(1);
    }
    // The keys of pixel p; called for p = 0, 1, 2, ... in turn.
    const ContextKeys& keys_for(int64_t p) {
        load(p + 2);
        if (p + 1 < count_) store_.prefetch_nodes(ahead_[(p + 1) % 3]);
        return ahead_[p % 3];
    }

private:
    void load(int64_t p) {
        if (p >= count_) return;
        ContextKeys& keys = ahead_[p % 3];
        make_context_keys(keys, neighbours_at(image_, p));
        store_.prefetch_homes(keys, true);
    }

    const ContextStore256& store_;
    const Image& image_;
    const int64_t count_;
    ContextKeys ahead_[3];
};

// The same for the decoders, which know a pixel only once it is decoded.
// Once pixel p is decoded, the keys of p + 1 are complete and the home slots
// of orders 5 to 7 of p + 2 are known (they do not depend on its left
// neighbour): the nodes of p + 1 and the home slots of p + 2 are loaded while
// p is recorded, and the likely nodes of p + 1 while p is decoded.
class DecodeLookAhead {
public:
    DecodeLookAhead(const ContextStore256& store, const Image& image)
        : store_(store), image_(image), count_(static_cast<int64_t>(image.pixel_count())) {
        load_homes(1);
    }
    // The keys of pixel p, complete once pixel p - 1 is decoded (the first
    // pixel's hold nothing).
    ContextKeys& keys_for(int64_t p) { return ahead_[p % 3]; }
    // Pixel p is about to be decoded, and likely is its likeliest colour
    // (the mode of its contexts): the likely nodes of p + 1 of orders 5 to
    // 7, and the home slots of its lower orders as they are when p turns out
    // to be that colour.
    void before_decoding(int64_t p, uint8_t likely) {
        if (p + 1 >= count_) return;
        const ContextKeys& next = ahead_[(p + 1) % 3];
        store_.prefetch_candidates(next);
        if (p >= 2 && image_.width > 2) store_.prefetch_left_homes(next, likely);
    }
    // Pixel p was decoded as colour (and stored in the image).
    void decoded(int64_t p, uint8_t colour) {
        if (p + 1 >= count_) return;
        ContextKeys& next = ahead_[(p + 1) % 3];
        // Only the first pixels and images at most two wide have other
        // neighbours of the next pixel at this position.
        if (p < 2 || image_.width <= 2) make_context_keys(next, neighbours_at(image_, p + 1));
        else complete_context_keys(next, colour);
        store_.prefetch_homes(next, true);
        store_.prefetch_nodes(next);
        load_homes(p + 2);
    }

private:
    void load_homes(int64_t q) {
        if (q >= count_) return;
        // Position q - 1 is not decoded yet; its byte, q's left neighbour, is
        // masked off.
        make_context_keys(ahead_[q % 3], neighbours_at(image_, q) & ~(uint64_t{0xFF} << 56), false);
        store_.prefetch_homes(ahead_[q % 3], false);
    }

    const ContextStore256& store_;
    const Image& image_;
    const int64_t count_;
    ContextKeys ahead_[3];
};

}  // namespace nuvolk
