#include "model256/context_store256.h"

#include <cstdlib>

#include "common/failure.h"

namespace nuvolk {

namespace {

// Buckets of a fresh hash, and the most it grows to. A hash holds at most one
// node per pixel and order (or per pixel, order and colour for symbols), so
// 2^25 buckets keep chains short for the largest image.
constexpr uint32_t INITIAL_HASH_BITS = 12;
constexpr uint32_t MAX_HASH_BITS = 25;

inline uint32_t bucket_of(uint64_t key, uint32_t bits) {
    key ^= key >> 32;
    key *= 0x9E3779B97F4A7C15ull;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(key >> (64 - bits));
}

inline uint64_t symbol_key(uint32_t context, uint8_t colour) {
    return (static_cast<uint64_t>(context) << 8) | colour;
}

template <class T>
T* zeroed(size_t count) {
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

}  // namespace

ContextKey256 build_context_key256(const Image& image, int32_t x, int32_t y) {
    const int64_t w = image.width;
    const int64_t p = static_cast<int64_t>(y) * w + x;
    const uint8_t* px = image.pixels.data();
    ContextKey256 key;
    key.colour = px[p];
    if (y >= 2 && w >= 2) {
        // Every neighbour precedes the pixel and lies inside the image.
        const uint8_t* q = px + p;
        key.neighbours = static_cast<uint64_t>(q[-2 * w]) | static_cast<uint64_t>(q[-w - 1]) << 8 |
                         static_cast<uint64_t>(q[-w]) << 16 | static_cast<uint64_t>(q[-w + 1]) << 24 |
                         static_cast<uint64_t>(q[-4]) << 32 | static_cast<uint64_t>(q[-3]) << 40 |
                         static_cast<uint64_t>(q[-2]) << 48 | static_cast<uint64_t>(q[-1]) << 56;
        return key;
    }
    const int64_t offsets[8] = {2 * w, w + 1, w, w - 1, 4, 3, 2, 1};
    for (int i = 0; i < 8; ++i) {
        int64_t q = p - offsets[i];
        uint8_t v = (q < 0 || q >= p) ? px[0] : px[q];
        key.neighbours |= static_cast<uint64_t>(v) << (8 * i);
    }
    return key;
}

ContextStore256::ContextStore256(Console& console) : console_(console) {
    global = GlobalCounts{};
    context_blocks_ = zeroed<ContextNode256*>(MAX_NODE_BLOCKS);
    symbol_blocks_ = zeroed<SymbolNode*>(MAX_NODE_BLOCKS);
    table_blocks_ = zeroed<CountTable*>(MAX_TABLE_BLOCKS);
    if (context_blocks_ == nullptr || symbol_blocks_ == nullptr || table_blocks_ == nullptr) out_of_memory();
    for (int order = 2; order <= 7; ++order) open_hash(context_hash_[order]);
}

ContextStore256::~ContextStore256() {
    uint32_t blocks = (context_used_ + NODES_PER_BLOCK - 1) / NODES_PER_BLOCK;
    for (uint32_t b = 0; context_blocks_ != nullptr && b < blocks; ++b) std::free(context_blocks_[b]);
    blocks = (symbol_used_ + NODES_PER_BLOCK - 1) / NODES_PER_BLOCK;
    for (uint32_t b = 0; symbol_blocks_ != nullptr && b < blocks; ++b) std::free(symbol_blocks_[b]);
    blocks = (table_used_ + TABLES_PER_BLOCK - 1) / TABLES_PER_BLOCK;
    for (uint32_t b = 0; table_blocks_ != nullptr && b < blocks; ++b) std::free(table_blocks_[b]);
    std::free(context_blocks_);
    std::free(symbol_blocks_);
    std::free(table_blocks_);
    for (ChainHash& hash : context_hash_) std::free(hash.heads);
    std::free(symbol_hash_.heads);
}

void ContextStore256::out_of_memory() { fail(console_, "out of memory.\n", exit_code::NO_MEMORY); }

void ContextStore256::open_hash(ChainHash& hash) {
    hash.heads = zeroed<uint32_t>(size_t{1} << INITIAL_HASH_BITS);
    if (hash.heads == nullptr) out_of_memory();
    hash.bits = INITIAL_HASH_BITS;
    hash.size = 0;
    hash.grow_at = 1u << INITIAL_HASH_BITS;
}

// link_of(id, key) gives the chain link of node id and sets key to its key.
template <class LinkOf>
void ContextStore256::grow(ChainHash& hash, LinkOf link_of) {
    uint32_t bits = hash.bits + 1;
    uint32_t* heads = bits <= MAX_HASH_BITS ? zeroed<uint32_t>(size_t{1} << bits) : nullptr;
    if (heads == nullptr) {
        // Longer chains are slower, not wrong: keep the buckets we have.
        hash.grow_at = UINT32_MAX;
        return;
    }
    for (uint32_t b = 0; b < (1u << hash.bits); ++b) {
        uint32_t id = hash.heads[b];
        while (id != 0) {
            uint64_t key = 0;
            uint32_t& link = link_of(id, key);
            uint32_t next = link;
            uint32_t nb = bucket_of(key, bits);
            link = heads[nb];
            heads[nb] = id;
            id = next;
        }
    }
    std::free(hash.heads);
    hash.heads = heads;
    hash.bits = bits;
    hash.grow_at = 1u << bits;
}

uint32_t ContextStore256::new_context() {
    if (context_used_ % NODES_PER_BLOCK == 0) {
        uint32_t block = context_used_ / NODES_PER_BLOCK;
        if (block == MAX_NODE_BLOCKS) fail(console_, "out of hash space.\n", exit_code::STORE_LIMIT);
        context_blocks_[block] = zeroed<ContextNode256>(NODES_PER_BLOCK);
        if (context_blocks_[block] == nullptr) out_of_memory();
    }
    return ++context_used_;
}

uint32_t ContextStore256::new_symbol() {
    if (symbol_used_ % NODES_PER_BLOCK == 0) {
        uint32_t block = symbol_used_ / NODES_PER_BLOCK;
        if (block == MAX_NODE_BLOCKS) fail(console_, "out of hash space.\n", exit_code::STORE_LIMIT);
        symbol_blocks_[block] = zeroed<SymbolNode>(NODES_PER_BLOCK);
        if (symbol_blocks_[block] == nullptr) out_of_memory();
    }
    return ++symbol_used_;
}

uint32_t ContextStore256::find_or_add_context(int32_t order, uint64_t key) {
    ChainHash& hash = context_hash_[order];
    uint32_t& head = hash.heads[bucket_of(key, hash.bits)];
    for (uint32_t id = head; id != 0;) {
        const ContextNode256& n = context(id);
        if (n.key == key) return id;
        id = n.chain_next;
    }
    uint32_t id = new_context();
    ContextNode256& n = context(id);
    n.key = key;
    n.chain_next = head;
    head = id;
    if (++hash.size > hash.grow_at) {
        grow(hash, [this](uint32_t node, uint64_t& node_key) -> uint32_t& {
            ContextNode256& c = context(node);
            node_key = c.key;
            return c.chain_next;
        });
    }
    return id;
}

uint32_t ContextStore256::find_context(int32_t order, uint64_t key) const {
    const ChainHash& hash = context_hash_[order];
    for (uint32_t id = hash.heads[bucket_of(key, hash.bits)]; id != 0;) {
        const ContextNode256& n = context(id);
        if (n.key == key) return id;
        id = n.chain_next;
    }
    return 0;
}

uint32_t ContextStore256::find_or_add_symbol(uint32_t context, uint8_t colour) {
    if (symbol_hash_.heads == nullptr) open_hash(symbol_hash_);
    uint64_t key = symbol_key(context, colour);
    uint32_t& head = symbol_hash_.heads[bucket_of(key, symbol_hash_.bits)];
    for (uint32_t id = head; id != 0;) {
        const SymbolNode& s = symbol(id);
        if (s.context == context && s.colour == colour) return id;
        id = s.chain_next;
    }
    uint32_t id = add_symbol(context, colour);
    symbol(id).chain_next = head;
    head = id;
    if (++symbol_hash_.size > symbol_hash_.grow_at) {
        grow(symbol_hash_, [this](uint32_t node, uint64_t& node_key) -> uint32_t& {
            SymbolNode& e = symbol(node);
            node_key = symbol_key(e.context, e.colour);
            return e.chain_next;
        });
    }
    return id;
}

uint32_t ContextStore256::add_symbol(uint32_t context, uint8_t colour) {
    uint32_t id = new_symbol();
    SymbolNode& s = symbol(id);
    s.context = context;
    s.colour = colour;
    return id;
}

void ContextStore256::convert_to_table(ContextNode256& node) {
    if (table_used_ % TABLES_PER_BLOCK == 0) {
        uint32_t block = table_used_ / TABLES_PER_BLOCK;
        if (block == MAX_TABLE_BLOCKS) fail(console_, "out of table space.\n", exit_code::STORE_LIMIT);
        table_blocks_[block] = zeroed<CountTable>(TABLES_PER_BLOCK);
        if (table_blocks_[block] == nullptr) out_of_memory();
    }
    uint32_t id = ++table_used_;
    int32_t* counts = table(id);
    for (uint32_t s = node.symbols; s != 0;) {
        const SymbolNode& entry = symbol(s);
        counts[entry.colour] = entry.count;
        s = entry.next;
    }
    node.symbols = id;
}

// Snapshot family.

void snapshot_init(ContextStore256& store, ContextSnapshot& snapshot) {
    std::memset(snapshot.stamps, 0, sizeof snapshot.stamps);
    snapshot.table[1] = store.global.unigram;
}

namespace {
// The lowest colour with the largest count.
int32_t table_mode(const int32_t* counts) {
    int32_t mode = 0;
    int32_t best = counts[0];
    for (int32_t c = 1; c < 256; ++c) {
        if (counts[c] > best) {
            best = counts[c];
            mode = c;
        }
    }
    return mode;
}
}  // namespace

void snapshot_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key,
                       int32_t stamp) {
    snapshot.total[1] = store.global.total;
    snapshot.low[1] = store.global.low_total;
    for (int k = 2; k <= 7; ++k) snapshot.table[k] = nullptr;

    int32_t found = 0;
    for (int32_t k = 7; k >= 2; --k) {
        uint32_t id = store.find_or_add_context(k, key.neighbours & ORDER_MASK[k]);
        snapshot.node[k] = id;
        if (k < 7) store.context(snapshot.node[k + 1]).parent = id;
        if (store.context(id).count > 0) {
            found = k;
            break;
        }
    }
    if (found == 0) {
        snapshot.top_order = 1;
        snapshot.mode = table_mode(store.global.unigram);
        return;
    }

    snapshot.top_order = found;
    for (int32_t j = found; j >= 2; --j) {
        if (j < found) snapshot.node[j] = store.context(snapshot.node[j + 1]).parent;
        const ContextNode256& n = store.context(snapshot.node[j]);
        snapshot.total[j] = n.count;
        snapshot.low[j] = n.low_count;
        if (n.distinct >= TABLE_THRESHOLD) {
            snapshot.table[j] = store.table(n.symbols);
            snapshot.list_size[j] = 0;
            continue;
        }
        int32_t size = 0;
        for (uint32_t id = n.symbols; id != 0;) {
            const SymbolNode& s = store.symbol(id);
            snapshot.counts[j][s.colour] = s.count;
            snapshot.stamps[j][s.colour] = stamp;
            snapshot.list_colour[j][size] = s.colour;
            snapshot.list_count[j][size] = s.count;
            ++size;
            id = s.next;
        }
        snapshot.list_size[j] = size;
    }

    if (snapshot.table[found] != nullptr) {
        snapshot.mode = table_mode(snapshot.table[found]);
    } else {
        // The newest colour among those with the largest count.
        int32_t best = 0;
        int32_t mode = 0;
        for (int32_t i = 0; i < snapshot.list_size[found]; ++i) {
            if (snapshot.list_count[found][i] > best) {
                best = snapshot.list_count[found][i];
                mode = snapshot.list_colour[found][i];
            }
        }
        snapshot.mode = mode;
    }
}

void record_symbol(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key) {
    const uint8_t c = key.colour;
    const int32_t low = c < 128 ? 1 : 0;
    for (int32_t k = 7; k >= 2; --k) {
        ContextNode256& n = store.context(snapshot.node[k]);
        n.count += 1;
        n.low_count += low;
        if (snapshot.table[k] != nullptr) {
            snapshot.table[k][c] += 1;
            continue;
        }
        uint32_t id = n.symbols;
        while (id != 0 && store.symbol(id).colour != c) id = store.symbol(id).next;
        if (id != 0) {
            store.symbol(id).count += 1;
            continue;
        }
        id = store.add_symbol(snapshot.node[k], c);
        SymbolNode& s = store.symbol(id);
        s.count = 1;
        s.next = n.symbols;
        n.symbols = id;
        if (++n.distinct == TABLE_THRESHOLD) store.convert_to_table(n);
    }
    store.global.unigram[c] += 1;
    store.global.low_total += low;
    store.global.total += 1;
}

// Plain family.

void estimate_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key) {
    if (store.global.total == 0) {
        snapshot.top_order = 0;
        return;
    }
    std::memcpy(snapshot.counts[1], store.global.unigram, sizeof snapshot.counts[1]);
    snapshot.total[1] = store.global.total;
    for (int32_t k = 2; k <= 7; ++k) {
        uint32_t id = store.find_context(k, key.neighbours & ORDER_MASK[k]);
        if (id == 0 || store.context(id).count == 0) {
            snapshot.top_order = k - 1;
            return;
        }
        const ContextNode256& n = store.context(id);
        snapshot.node[k] = id;
        snapshot.total[k] = n.count;
        std::memset(snapshot.counts[k], 0, sizeof snapshot.counts[k]);
        for (uint32_t s = n.symbols; s != 0;) {
            const SymbolNode& entry = store.symbol(s);
            snapshot.counts[k][entry.colour] = entry.count;
            s = entry.next;
        }
        if (k == 7) snapshot.mode = n.mode;
    }
    snapshot.top_order = 7;
}

void record_symbol_plain(ContextStore256& store, const ContextSnapshot& snapshot, const ContextKey256& key) {
    const uint8_t c = key.colour;
    store.global.total += 1;
    store.global.unigram[c] += 1;
    for (int32_t k = 2; k <= 7; ++k) {
        // The orders the lookup found are the same nodes; the others are
        // looked up again and created when new.
        uint32_t id = k <= snapshot.top_order ? snapshot.node[k]
                                              : store.find_or_add_context(k, key.neighbours & ORDER_MASK[k]);
        ContextNode256& n = store.context(id);
        n.count += 1;
        uint32_t sid = store.find_or_add_symbol(id, c);
        SymbolNode& s = store.symbol(sid);
        if (s.count == 0) {
            s.next = n.symbols;
            n.symbols = sid;
        }
        s.count += 1;
        if (k == 7 && n.mode != c) {
            // A colour takes over the mode only by exceeding its count.
            if (n.count == 1) {
                n.mode = c;
            } else {
                const SymbolNode& m = store.symbol(store.find_or_add_symbol(id, static_cast<uint8_t>(n.mode)));
                if (m.count < s.count) n.mode = c;
            }
        }
    }
}

int32_t select_mode(const ContextSnapshot& snapshot) {
    const int32_t n = snapshot.top_order;
    if (n == 7) return snapshot.mode;
    if (n == 0) return 0;
    return table_mode(snapshot.counts[n]);
}

int32_t cumulative_bound(const double* weight_set, const ContextSnapshot& snapshot, int32_t s) {
    if (s == 0) return 0;
    double acc = (weight_set[0] * UNIFORM_PROB_256) * static_cast<double>(s);
    for (int32_t k = 1; k <= snapshot.top_order; ++k) {
        double term = weight_set[k] * static_cast<double>(snapshot.counts[k][s - 1]);
        acc = acc + term / static_cast<double>(snapshot.total[k]);
    }
    // Weights read from a file lie in (-7, 1] and every count ratio in
    // [0, 1], so the product stays far inside the 32-bit range.
    return static_cast<int32_t>(acc * 16777216.0);
}

}  // namespace nuvolk
