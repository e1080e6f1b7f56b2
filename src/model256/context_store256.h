// The context statistics store of the 256-colour model: for every context of
// orders 2 to 7 seen so far, how often each colour index followed it, plus
// the order-1 counts over all pixels.
//
// A pass (statistics pass, encoder, decoder) owns one ContextStore256 and
// one ContextSnapshot for its whole length; the store starts empty and is
// freed with the object. Two families of operations work on it:
//  - the snapshot family (snapshot_contexts, record_symbol): contexts keep a
//    symbol list while they have seen at most 9 distinct colours and switch
//    to a CountTable of 256 counts at the 10th; lower orders of a seen
//    context are reached through parent links;
//  - the plain family (estimate_contexts, record_symbol_plain, select_mode,
//    cumulative_bound): order-7 contexts keep a running mode, and a snapshot
//    holds complete count arrays; only counts matter here, so the form of a
//    context is free (lists, tables for many colours).
// Counts, list order and the list/table switch of the snapshot family decide
// the coded data, so encoder and decoder must drive the store identically.
//
// Pools take memory in zero-filled blocks. The context nodes of all orders
// together, and the symbols, may each number MAX_NODE_BLOCKS x
// NODES_PER_BLOCK ("out of hash space.\n" beyond), the count tables
// MAX_TABLE_BLOCKS x TABLES_PER_BLOCK ("out of table space.\n").
#pragma once

#include <cstdint>
#include <cstring>

#include "common/console.h"
#include "image/image.h"

namespace nuvolk {

constexpr uint32_t NODES_PER_BLOCK = 65536;
constexpr uint32_t MAX_NODE_BLOCKS = 1024;
constexpr uint32_t TABLES_PER_BLOCK = 256;
constexpr uint32_t MAX_TABLE_BLOCKS = 16384;
// A context in the snapshot family becomes a table when its list would hold
// this many distinct colours.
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

// The key of the pixel (x, y): neighbour positions are taken in the flat
// pixel sequence; one below 0, or one at or after the pixel itself (up-right
// in an image one pixel wide), reads the first pixel. Byte 8 is the pixel.
ContextKey256 build_context_key256(const Image& image, int32_t x, int32_t y);

// Node references are 1-based pool indices; 0 is none.
struct ContextNode256 {
    uint64_t key;  // the neighbour bytes masked for the node's order
    // Head of the symbol list (newest first), or, in table form, the
    // CountTable.
    uint32_t symbols;
    int32_t count;      // pixels recorded under this context
    int32_t low_count;  // of those, colour below 128 (snapshot family)
    // Symbol nodes in the list; it decides the form (table from
    // TABLE_THRESHOLD, or PLAIN_TABLE_THRESHOLD in the plain family) and
    // no longer changes once the context is a table.
    int32_t distinct;
    union {
        uint32_t parent;  // snapshot family: the next lower order's node
        int32_t mode;     // plain family, order 7 only: the running mode
    };
};
static_assert(sizeof(ContextNode256) == 32, "context nodes pack into 32 bytes");

// One colour seen after one context. The context node stands for the
// masked neighbours and the order of the symbol key.
struct SymbolNode {
    uint32_t context;
    uint32_t next;  // next symbol of the context's list
    int32_t count;
    uint8_t colour;
};

// The counts of one context, and the lowest colour with the largest count,
// kept up to date as counts grow.
struct CountTable {
    int32_t count[256];
    int32_t mode;

    void add(int32_t c) {
        int32_t n = ++count[c];
        if (c != mode && (n > count[mode] || (n == count[mode] && c < mode))) mode = c;
    }
};

struct GlobalCounts {
    CountTable unigram;
    int32_t total;
    int32_t low_total;
};

// In the plain family the order of a list never matters, only its counts:
// long lists become tables there too, which a lookup copies in one go and
// an update reaches without the symbol hash. At this size a table takes no
// more memory than the list nodes before it, and the table pool cannot run
// out before the symbol pool does.
constexpr int32_t PLAIN_TABLE_THRESHOLD = 64;

// The contexts of one pixel, indexed by order 1 to 7.
struct ContextSnapshot {
    int32_t top_order;  // highest order seen before the pixel (0 to 7)
    int32_t mode;       // most frequent colour at top_order
    uint32_t node[8];   // orders 2 to 7
    // Order 1: the global unigram counts; orders 2 to 7: the context's table
    // when it is in table form, else null (snapshot family).
    CountTable* table[8];
    int32_t total[8];
    int32_t low[8];  // snapshot family
    // Snapshot family, list form: the list's entries from the head.
    int32_t list_size[8];
    uint8_t list_colour[8][MAX_LIST_SIZE];
    int32_t list_count[8][MAX_LIST_SIZE];
    // Snapshot family: counts[k][c] is valid when stamps[k][c] is the
    // current stamp. Plain family: complete count arrays, then the caller's
    // scratch space.
    int32_t counts[8][256];
    int32_t stamps[8][256];
};

class ContextStore256 {
public:
    // store_init: empty hashes and pools, zero GlobalCounts. Failures report
    // through console: "out of memory.\n" (4), "out of hash space.\n" and
    // "out of table space.\n" (8).
    explicit ContextStore256(Console& console);
    // store_release.
    ~ContextStore256();
    ContextStore256(const ContextStore256&) = delete;
    ContextStore256& operator=(const ContextStore256&) = delete;

    // The hash of a masked context key, for the calls below that take it.
    static uint32_t context_hash(uint64_t key);
    // The node of (order, masked neighbours), created zeroed if absent.
    uint32_t find_or_add_context(int32_t order, uint64_t key) {
        return find_or_add_context(order, key, context_hash(key));
    }
    uint32_t find_or_add_context(int32_t order, uint64_t key, uint32_t hash);
    // The same without creation; 0 when absent.
    uint32_t find_context(int32_t order, uint64_t key) const { return find_context(order, key, context_hash(key)); }
    uint32_t find_context(int32_t order, uint64_t key, uint32_t hash) const;
    // Starts loading the hash slot of a key, so that the lookups of one
    // pixel's orders wait for memory together.
    void prefetch_context(int32_t order, uint32_t hash) const;
    // The symbol node of (context, colour), created zeroed if absent.
    uint32_t find_or_add_symbol(uint32_t context, uint8_t colour);
    // A fresh symbol node that only the context's list refers to (the
    // snapshot family finds its symbols by walking the short list).
    uint32_t add_symbol(uint32_t context, uint8_t colour);
    // A colour new to a plain-family table: counted against the symbol
    // pool's limit like the symbol node a list would have taken.
    void count_table_symbol();
    // Moves a list's counts into a fresh CountTable; the list nodes stay
    // allocated but are no longer used.
    void convert_to_table(ContextNode256& node);

    // Node ids carry the order above ORDER_SHIFT and the 1-based index in
    // that order's pool below it.
    ContextNode256& context(uint32_t id) {
        uint32_t i = (id & INDEX_MASK) - 1;
        return context_blocks_[id >> ORDER_SHIFT][i / NODES_PER_BLOCK][i % NODES_PER_BLOCK];
    }
    const ContextNode256& context(uint32_t id) const {
        uint32_t i = (id & INDEX_MASK) - 1;
        return context_blocks_[id >> ORDER_SHIFT][i / NODES_PER_BLOCK][i % NODES_PER_BLOCK];
    }
    SymbolNode& symbol(uint32_t id) {
        uint32_t i = id - 1;
        return symbol_blocks_[i / NODES_PER_BLOCK][i % NODES_PER_BLOCK];
    }
    CountTable& table(uint32_t id) {
        uint32_t i = id - 1;
        return table_blocks_[i / TABLES_PER_BLOCK][i % TABLES_PER_BLOCK];
    }

    uint32_t context_nodes() const { return context_total_; }
    // Symbols counted against the pool's limit (nodes and table entries).
    uint32_t symbol_nodes() const { return symbol_total_; }
    uint32_t tables() const { return table_used_; }

    GlobalCounts global;

private:
    static constexpr uint32_t ORDER_SHIFT = 27;
    static constexpr uint32_t INDEX_MASK = (1u << ORDER_SHIFT) - 1;

    // Open addressing with linear probing. A slot holds the upper 32 bits
    // of the key's hash (whose top bits are the home slot) and the node id,
    // 0 when empty, so a probe reads a node only when the hashes agree, and
    // growing moves slots without reading nodes. The table doubles when it
    // is three quarters full.
    struct OpenHash {
        uint64_t* slots = nullptr;
        uint32_t bits = 0;
        uint32_t max_bits = 0;
        uint32_t size = 0;
        uint32_t grow_at = 0;
    };

    void open_hash(OpenHash& hash, uint32_t max_bits);
    void grow(OpenHash& hash);
    uint32_t new_context(int32_t order);
    uint32_t new_symbol();
    [[noreturn]] void out_of_memory();

    Console& console_;
    // The nodes of one order lie together in their own pool; the limit on
    // context nodes applies to all orders together.
    OpenHash context_hash_[8];  // orders 2 to 7
    ContextNode256** context_blocks_[8] = {};
    uint32_t context_used_[8] = {};
    uint32_t context_total_ = 0;
    // A store serves one family in its life: the symbol hash (opened on
    // first use) holds every symbol node of the plain family, the snapshot
    // family reaches its symbols through the lists only.
    OpenHash symbol_hash_;
    SymbolNode** symbol_blocks_ = nullptr;
    uint32_t symbol_used_ = 0;
    uint32_t symbol_total_ = 0;
    CountTable** table_blocks_ = nullptr;
    uint32_t table_used_ = 0;
};

// Snapshot family.

// Every stamp 0, table[1] the global unigram counts. Once per pass.
void snapshot_init(ContextStore256& store, ContextSnapshot& snapshot);
// Fills the snapshot for the pixel with key bytes 0 to 7 and the 1-based
// stamp: top_order (at least 1), node[2..7], and for orders 1 to top_order
// total, low and table or list counts; mode at top_order.
void snapshot_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key,
                       int32_t stamp);
// Adds the pixel (key.colour) to every order; follows snapshot_contexts of
// the same pixel.
void record_symbol(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key);

// The count of colour c at an order 1 to top_order of a snapshot.
inline int32_t snapshot_count(const ContextSnapshot& snapshot, int32_t order, int32_t c, int32_t stamp) {
    if (snapshot.table[order] != nullptr) return snapshot.table[order]->count[c];
    return snapshot.stamps[order][c] == stamp ? snapshot.counts[order][c] : 0;
}

// Plain family.

// top_order (0 while nothing is recorded), complete counts[1..top_order]
// and total; mode: the order-7 node's running mode when top_order is 7,
// else the lowest colour with the largest count at top_order. Creates
// nothing.
void estimate_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key);
// Adds the pixel (key.colour) to the global counts and to orders 2 to 7;
// follows estimate_contexts of the same pixel, whose nodes it reuses.
void record_symbol_plain(ContextStore256& store, const ContextSnapshot& snapshot, const ContextKey256& key);
// The colour moved to position 0 (format 1.1) or tested first (format 1.0).
int32_t select_mode(const ContextSnapshot& snapshot);

constexpr double UNIFORM_PROB_256 = 1.0 / 256;

// F(s) for 0 <= s <= 256 once counts[1..top_order] hold cumulative counts
// up to at least position s - 1; weight_set is the row of top_order.
int32_t cumulative_bound(const double* weight_set, const ContextSnapshot& snapshot, int32_t s);

}  // namespace nuvolk
