#include "model256/context_store256.h"

#include <cstdlib>

#include "common/failure.h"

namespace nuvolk {

namespace {

// Slots of a fresh hash, and the most it grows to: an order has at most one
// context per pixel (4095 x 4095 < 3/4 x 2^25), the symbols at most the
// pool's limit (2^26 < 3/4 x 2^27).
constexpr uint32_t INITIAL_HASH_BITS = 12;
constexpr uint32_t MAX_CONTEXT_HASH_BITS = 25;
constexpr uint32_t MAX_SYMBOL_HASH_BITS = 27;

// The upper half of a 64-bit mix of the key: the hash tag of a slot.
inline uint32_t hash_tag(uint64_t key) {
    key ^= key >> 32;
    key *= 0x9E3779B97F4A7C15ull;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(key >> 32);
}

inline uint32_t home_slot(uint32_t tag, uint32_t bits) { return tag >> (32 - bits); }
inline uint64_t make_slot(uint32_t tag, uint32_t id) { return static_cast<uint64_t>(tag) << 32 | id; }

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
    for (int order = 2; order <= 7; ++order) {
        context_blocks_[order] = zeroed<ContextNode256*>(MAX_NODE_BLOCKS);
        if (context_blocks_[order] == nullptr) out_of_memory();
        open_hash(context_hash_[order], MAX_CONTEXT_HASH_BITS);
    }
    symbol_blocks_ = zeroed<SymbolNode*>(MAX_NODE_BLOCKS);
    table_blocks_ = zeroed<CountTable*>(MAX_TABLE_BLOCKS);
    if (symbol_blocks_ == nullptr || table_blocks_ == nullptr) out_of_memory();
}

ContextStore256::~ContextStore256() {
    for (int order = 2; order <= 7; ++order) {
        if (context_blocks_[order] == nullptr) continue;
        uint32_t blocks = (context_used_[order] + NODES_PER_BLOCK - 1) / NODES_PER_BLOCK;
        for (uint32_t b = 0; b < blocks; ++b) std::free(context_blocks_[order][b]);
        std::free(context_blocks_[order]);
        std::free(context_hash_[order].slots);
    }
    uint32_t blocks = (symbol_used_ + NODES_PER_BLOCK - 1) / NODES_PER_BLOCK;
    for (uint32_t b = 0; symbol_blocks_ != nullptr && b < blocks; ++b) std::free(symbol_blocks_[b]);
    blocks = (table_used_ + TABLES_PER_BLOCK - 1) / TABLES_PER_BLOCK;
    for (uint32_t b = 0; table_blocks_ != nullptr && b < blocks; ++b) std::free(table_blocks_[b]);
    std::free(symbol_blocks_);
    std::free(table_blocks_);
    std::free(symbol_hash_.slots);
}

void ContextStore256::out_of_memory() { fail(console_, "out of memory.\n", exit_code::NO_MEMORY); }

void ContextStore256::open_hash(OpenHash& hash, uint32_t max_bits) {
    hash.slots = zeroed<uint64_t>(size_t{1} << INITIAL_HASH_BITS);
    if (hash.slots == nullptr) out_of_memory();
    hash.bits = INITIAL_HASH_BITS;
    hash.max_bits = max_bits;
    hash.size = 0;
    hash.grow_at = 3u << (INITIAL_HASH_BITS - 2);
}

void ContextStore256::grow(OpenHash& hash) {
    const uint32_t capacity = 1u << hash.bits;
    const uint32_t bits = hash.bits + 1;
    uint64_t* slots = bits <= hash.max_bits ? zeroed<uint64_t>(size_t{1} << bits) : nullptr;
    if (slots == nullptr) {
        // A fuller table is slower, not wrong; a nearly full one cannot go on.
        if (hash.size >= capacity - capacity / 16) out_of_memory();
        hash.grow_at = capacity - capacity / 16;
        return;
    }
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = 0; i < capacity; ++i) {
        const uint64_t slot = hash.slots[i];
        if (static_cast<uint32_t>(slot) == 0) continue;
        uint32_t j = home_slot(static_cast<uint32_t>(slot >> 32), bits);
        while (slots[j] != 0) j = (j + 1) & mask;
        slots[j] = slot;
    }
    std::free(hash.slots);
    hash.slots = slots;
    hash.bits = bits;
    hash.grow_at = 3u << (bits - 2);
}

uint32_t ContextStore256::new_context(int32_t order) {
    if (context_total_ == MAX_NODE_BLOCKS * NODES_PER_BLOCK)
        fail(console_, "out of hash space.\n", exit_code::STORE_LIMIT);
    ++context_total_;
    uint32_t& used = context_used_[order];
    if (used % NODES_PER_BLOCK == 0) {
        ContextNode256*& block = context_blocks_[order][used / NODES_PER_BLOCK];
        block = zeroed<ContextNode256>(NODES_PER_BLOCK);
        if (block == nullptr) out_of_memory();
    }
    return static_cast<uint32_t>(order) << ORDER_SHIFT | ++used;
}

void ContextStore256::count_table_symbol() {
    if (symbol_total_ == MAX_NODE_BLOCKS * NODES_PER_BLOCK)
        fail(console_, "out of hash space.\n", exit_code::STORE_LIMIT);
    ++symbol_total_;
}

uint32_t ContextStore256::new_symbol() {
    count_table_symbol();
    if (symbol_used_ % NODES_PER_BLOCK == 0) {
        SymbolNode*& block = symbol_blocks_[symbol_used_ / NODES_PER_BLOCK];
        block = zeroed<SymbolNode>(NODES_PER_BLOCK);
        if (block == nullptr) out_of_memory();
    }
    return ++symbol_used_;
}

uint32_t ContextStore256::context_hash(uint64_t key) { return hash_tag(key); }

uint32_t ContextStore256::find_or_add_context(int32_t order, uint64_t key, uint32_t tag) {
    OpenHash& hash = context_hash_[order];
    const uint32_t mask = (1u << hash.bits) - 1;
    uint32_t i = home_slot(tag, hash.bits);
    for (;; i = (i + 1) & mask) {
        const uint64_t slot = hash.slots[i];
        const uint32_t id = static_cast<uint32_t>(slot);
        if (id == 0) break;
        if (static_cast<uint32_t>(slot >> 32) == tag && context(id).key == key) return id;
    }
    const uint32_t id = new_context(order);
    context(id).key = key;
    hash.slots[i] = make_slot(tag, id);
    if (++hash.size > hash.grow_at) grow(hash);
    return id;
}

void ContextStore256::prefetch_context(int32_t order, uint32_t tag) const {
    const OpenHash& hash = context_hash_[order];
    __builtin_prefetch(&hash.slots[home_slot(tag, hash.bits)]);
}

uint32_t ContextStore256::find_context(int32_t order, uint64_t key, uint32_t tag) const {
    const OpenHash& hash = context_hash_[order];
    const uint32_t mask = (1u << hash.bits) - 1;
    for (uint32_t i = home_slot(tag, hash.bits);; i = (i + 1) & mask) {
        const uint64_t slot = hash.slots[i];
        const uint32_t id = static_cast<uint32_t>(slot);
        if (id == 0) return 0;
        if (static_cast<uint32_t>(slot >> 32) == tag && context(id).key == key) return id;
    }
}

uint32_t ContextStore256::find_or_add_symbol(uint32_t context, uint8_t colour) {
    if (symbol_hash_.slots == nullptr) open_hash(symbol_hash_, MAX_SYMBOL_HASH_BITS);
    OpenHash& hash = symbol_hash_;
    const uint32_t tag = hash_tag(symbol_key(context, colour));
    const uint32_t mask = (1u << hash.bits) - 1;
    uint32_t i = home_slot(tag, hash.bits);
    for (;; i = (i + 1) & mask) {
        const uint64_t slot = hash.slots[i];
        const uint32_t id = static_cast<uint32_t>(slot);
        if (id == 0) break;
        if (static_cast<uint32_t>(slot >> 32) == tag) {
            const SymbolNode& s = symbol(id);
            if (s.context == context && s.colour == colour) return id;
        }
    }
    const uint32_t id = add_symbol(context, colour);
    hash.slots[i] = make_slot(tag, id);
    if (++hash.size > hash.grow_at) grow(hash);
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
    CountTable& t = table(id);
    for (uint32_t s = node.symbols; s != 0;) {
        const SymbolNode& entry = symbol(s);
        t.count[entry.colour] = entry.count;
        s = entry.next;
    }
    t.mode = 0;
    for (int32_t c = 1; c < 256; ++c)
        if (t.count[c] > t.count[t.mode]) t.mode = c;
    node.symbols = id;
}

// Snapshot family.

void snapshot_init(ContextStore256& store, ContextSnapshot& snapshot) {
    std::memset(snapshot.stamps, 0, sizeof snapshot.stamps);
    snapshot.table[1] = &store.global.unigram;
}

void snapshot_contexts(ContextStore256& store, ContextSnapshot& snapshot, const ContextKey256& key,
                       int32_t stamp) {
    snapshot.total[1] = store.global.total;
    snapshot.low[1] = store.global.low_total;
    for (int k = 2; k <= 7; ++k) snapshot.table[k] = nullptr;

    uint32_t hashes[8];
    for (int32_t k = 7; k >= 2; --k) {
        hashes[k] = ContextStore256::context_hash(key.neighbours & ORDER_MASK[k]);
        store.prefetch_context(k, hashes[k]);
    }
    int32_t found = 0;
    for (int32_t k = 7; k >= 2; --k) {
        uint32_t id = store.find_or_add_context(k, key.neighbours & ORDER_MASK[k], hashes[k]);
        snapshot.node[k] = id;
        if (k < 7) store.context(snapshot.node[k + 1]).parent = id;
        if (store.context(id).count > 0) {
            found = k;
            break;
        }
    }
    if (found == 0) {
        snapshot.top_order = 1;
        snapshot.mode = store.global.unigram.mode;
        return;
    }

    snapshot.top_order = found;
    for (int32_t j = found; j >= 2; --j) {
        if (j < found) snapshot.node[j] = store.context(snapshot.node[j + 1]).parent;
        const ContextNode256& n = store.context(snapshot.node[j]);
        snapshot.total[j] = n.count;
        snapshot.low[j] = n.low_count;
        if (n.distinct >= TABLE_THRESHOLD) {
            snapshot.table[j] = &store.table(n.symbols);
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
        snapshot.mode = snapshot.table[found]->mode;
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
            snapshot.table[k]->add(c);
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
    uint32_t hashes[8];
    for (int32_t k = 2; k <= 7; ++k) {
        hashes[k] = ContextStore256::context_hash(key.neighbours & ORDER_MASK[k]);
        store.prefetch_context(k, hashes[k]);
    }
    std::memcpy(snapshot.counts[1], store.global.unigram.count, sizeof snapshot.counts[1]);
    snapshot.total[1] = store.global.total;
    int32_t mode = store.global.unigram.mode;
    for (int32_t k = 2; k <= 7; ++k) {
        uint32_t id = store.find_context(k, key.neighbours & ORDER_MASK[k], hashes[k]);
        if (id == 0 || store.context(id).count == 0) {
            snapshot.top_order = k - 1;
            snapshot.mode = mode;
            return;
        }
        const ContextNode256& n = store.context(id);
        snapshot.node[k] = id;
        snapshot.total[k] = n.count;
        int32_t* counts = snapshot.counts[k];
        if (n.distinct >= PLAIN_TABLE_THRESHOLD) {
            const CountTable& t = store.table(n.symbols);
            std::memcpy(counts, t.count, sizeof snapshot.counts[k]);
            mode = t.mode;
        } else {
            std::memset(counts, 0, sizeof snapshot.counts[k]);
            int32_t best = 0;
            for (uint32_t s = n.symbols; s != 0;) {
                const SymbolNode& entry = store.symbol(s);
                counts[entry.colour] = entry.count;
                if (entry.count > best || (entry.count == best && entry.colour < mode)) {
                    best = entry.count;
                    mode = entry.colour;
                }
                s = entry.next;
            }
        }
    }
    snapshot.top_order = 7;
    snapshot.mode = store.context(snapshot.node[7]).mode;
}

void record_symbol_plain(ContextStore256& store, const ContextSnapshot& snapshot, const ContextKey256& key) {
    const uint8_t c = key.colour;
    store.global.total += 1;
    store.global.unigram.add(c);
    for (int32_t k = 2; k <= 7; ++k) {
        // The orders the lookup found are the same nodes; the others are
        // looked up again and created when new.
        uint32_t id = k <= snapshot.top_order ? snapshot.node[k]
                                              : store.find_or_add_context(k, key.neighbours & ORDER_MASK[k]);
        ContextNode256& n = store.context(id);
        n.count += 1;
        int32_t count;       // of c, now
        int32_t mode_count;  // of the order-7 mode
        if (n.distinct >= PLAIN_TABLE_THRESHOLD) {
            CountTable& t = store.table(n.symbols);
            if (t.count[c] == 0) store.count_table_symbol();
            t.add(c);
            if (k < 7) continue;
            count = t.count[c];
            mode_count = t.count[n.mode];
        } else {
            uint32_t sid = store.find_or_add_symbol(id, c);
            SymbolNode& s = store.symbol(sid);
            if (s.count == 0) {
                s.next = n.symbols;
                n.symbols = sid;
                ++n.distinct;
            }
            s.count += 1;
            count = s.count;
            if (n.distinct == PLAIN_TABLE_THRESHOLD) store.convert_to_table(n);
            if (k < 7 || n.mode == c || n.count == 1) {
                if (k == 7) n.mode = c;
                continue;
            }
            mode_count = store.symbol(store.find_or_add_symbol(id, static_cast<uint8_t>(n.mode))).count;
        }
        // A colour takes over the mode only by exceeding its count; the
        // first pixel of a context sets it.
        if (n.count == 1 || mode_count < count) n.mode = c;
    }
}

int32_t select_mode(const ContextSnapshot& snapshot) { return snapshot.top_order == 0 ? 0 : snapshot.mode; }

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
