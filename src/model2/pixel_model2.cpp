#include "model2/pixel_model2.h"

#include <algorithm>

#include "coder/binary_coder.h"
#include "model2/coder_io2.h"

namespace nuvolk::model2 {

namespace {

constexpr uint64_t K1 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t K2 = 0xD6E8FEB86659FD93ull;
constexpr uint64_t FLAG_KEY = 0x5851F42D4C957F2Dull;

inline uint64_t finalise(uint64_t h) {
    h ^= h >> 31;
    h *= 0x7FB5D329728EA185ull;
    h ^= h >> 27;
    h *= 0x81DADEF4BC2DD44Dull;
    h ^= h >> 33;
    return h;
}

inline uint64_t pack(uint64_t a, uint64_t b) { return a | (b << 9); }
inline uint64_t pack(uint64_t a, uint64_t b, uint64_t c) { return a | (b << 9) | (c << 18); }
inline uint64_t pack(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return a | (b << 9) | (c << 18) | (d << 27); }

inline int med(int a, int b, int c) {
    int mx = std::max(a, b), mn = std::min(a, b);
    if (c >= mx) return mn;
    if (c <= mn) return mx;
    return a + b - c;
}

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int ilog2(uint32_t v) { return v == 0 ? 0 : 31 - __builtin_clz(v); }

// Quantised match length, 0 .. 15.
inline int match_bucket(uint32_t len) { return len < 8 ? static_cast<int>(len) : std::min(15, 5 + ilog2(len)); }

// Signed distance bucket of a predicted component from a split value, 0 .. 15.
inline int split_bucket(int d2) {
    int m = d2 < 0 ? -d2 : d2;
    int q = std::min(7, ilog2(static_cast<uint32_t>(m) + 1));
    return d2 < 0 ? 7 - q : 8 + q;
}

constexpr uint32_t initial_history(int state) {
    uint32_t n0 = static_cast<uint32_t>(state & 15), n1 = static_cast<uint32_t>(state >> 4);
    uint32_t p22 = static_cast<uint32_t>(((2ull * n1 + 1) << 22) / (2 * (n0 + n1) + 2));
    return p22 << 10;
}

// The adaptive maps of 22-bit probability and 10-bit count: p moves towards
// the bit by 1/(count + 1.5).
inline int32_t map_p16(uint32_t entry) { return static_cast<int32_t>(entry >> 16); }
inline void map_update(uint32_t& entry, int bit, uint32_t limit) {
    static constexpr auto RECIPROCAL = [] {
        std::array<int32_t, 1024> t{};
        for (int i = 0; i < 1024; ++i) t[i] = 65536 * 2 / (2 * i + 3);
        return t;
    }();
    uint32_t n = entry & 1023;
    int32_t p22 = static_cast<int32_t>(entry >> 10);
    int32_t target = bit ? (1 << 22) - 1 : 0;
    p22 += static_cast<int32_t>((static_cast<int64_t>(target - p22) * RECIPROCAL[n]) >> 16);
    if (n < limit) ++n;
    entry = (static_cast<uint32_t>(p22) << 10) | n;
}

// 1/(n + 1.6) in 1/65536.
constexpr auto SLOT_RATE = [] {
    std::array<int32_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = 65536 * 5 / (5 * i + 8);
    return t;
}();

}  // namespace

uint64_t model_memory(uint32_t width, uint32_t height, const ModelConfig& config) {
    uint64_t pixels = static_cast<uint64_t>(width) * height;
    uint64_t padded = (static_cast<uint64_t>(width) + 8) * (height + 3) * 2;
    uint64_t table = 64ull << config.table_bits;
    uint64_t match = 4ull << std::min(22, std::max(10, ilog2(static_cast<uint32_t>(std::min<uint64_t>(pixels, 1u << 30))) + 1));
    return padded + table + match + (6u << 20);
}

PixelModel2::PixelModel2(uint32_t width, uint32_t height, const std::vector<PaletteEntry>& palette,
                         const ColourTree& tree, const ModelConfig& config)
    : width_(width), height_(height), tree_(tree), config_(config) {
    stride_ = static_cast<size_t>(width) + 2 * PAD;
    padded_.assign(stride_ * (static_cast<size_t>(height) + PAD_TOP), 256);

    for (int c = 0; c < 257; ++c) {
        PaletteEntry e = c < static_cast<int>(palette.size()) ? palette[c] : PaletteEntry{0, 0, 0, 255};
        red_[c] = e.red;
        green_[c] = e.green;
        blue_[c] = e.blue;
        alpha_[c] = e.alpha;
        luma_[c] = static_cast<int16_t>(3 * e.red + 4 * e.green + 2 * e.blue);
    }
    std::array<bool, 256> used{};
    for (int c = 0; c < 256; ++c) used[c] = tree.depth_of[c] > 0 || tree.leaf[1] == c;
    uint64_t pixels = static_cast<uint64_t>(width) * height;
    nearest_bits_ = pixels >= 65536 ? 5 : 4;
    nearest_ = build_nearest_table(palette, used, nearest_bits_);

    table_mask_ = (size_t{1} << config.table_bits) - 1;
    table_.reset(new Bucket[table_mask_ + 1]());

    contexts_ = config.tiles ? 42 : 36;
    // Two inputs per context, two from the match model, two split-plane
    // inputs and the bias, rounded up to a multiple of 8.
    inputs_ = (2 * contexts_ + 5 + 7) & ~7;

    for (int s = 0; s < 256; ++s)
        for (int bit = 0; bit < 2; ++bit) {
            int n[2] = {s & 15, s >> 4};
            if (n[bit] < 15) ++n[bit];
            if (n[1 - bit] > 2) n[1 - bit] = n[1 - bit] / 2 + 1;
            next_state_[s][bit] = static_cast<uint8_t>(n[0] | (n[1] << 4));
        }
    history_map_.resize(static_cast<size_t>(contexts_) * KINDS * 256);
    for (size_t i = 0; i < history_map_.size(); ++i) history_map_[i] = initial_history(static_cast<int>(i & 255));

    int match_bits = std::min(22, std::max(10, ilog2(static_cast<uint32_t>(std::min<uint64_t>(pixels, 1u << 30))) + 1));
    match_table_.assign(size_t{1} << match_bits, 0);
    match_mask_ = (1u << match_bits) - 1;
    for (auto& e : match_map_) e = 1u << 31;

    split_map_.assign(2ull * TREE_NODES * 16, 1u << 31);

    int32_t w0 = (1 << 16) * 3 / (2 * contexts_);
    mixer_[0].init(inputs_, KINDS * 16 * 2, w0, config.rate_set);
    mixer_[1].init(inputs_, TREE_NODES, w0, config.rate_set);
    mixer_[2].init(inputs_, KINDS * 16, w0, config.rate_set);
    mixer_[3].init(inputs_, KINDS * 16, w0, config.rate_set);
    final_.init(8, KINDS, 1 << 14, config.rate_set);
    apm_node_.init(TREE_NODES, 6);
    apm_neighbours_.init(1 << 16, 6);
    apm_colour_.init(1 << 16, 6);
}

void PixelModel2::reset(Bucket* b, uint16_t check) {
    b->check = check;
    b->unused = 0;
    for (Slot& s : b->slot) s = Slot{32768, 0, 0};
}

Bucket* PixelModel2::lookup(uint64_t h) {
    size_t i = static_cast<size_t>(h >> 16) & table_mask_;
    uint16_t check = static_cast<uint16_t>((h >> 48) | 1);
    Bucket* a = &table_[i];
    if (a->check == check) return a;
    Bucket* b = &table_[i ^ 1];
    if (b->check == check) return b;
    Bucket* victim = a->slot[0].n <= b->slot[0].n ? a : b;
    reset(victim, check);
    return victim;
}

void PixelModel2::pixel_contexts(int x, int y, const uint16_t* p) {
    const ptrdiff_t s = static_cast<ptrdiff_t>(stride_);
    const uint64_t W = p[-1], WW = p[-2], WWW = p[-3], N = p[-s], NW = p[-s - 1], NE = p[-s + 1], NWW = p[-s - 2],
                   NEE = p[-s + 2], NN = p[-2 * s], NNW = p[-2 * s - 1], NNE = p[-2 * s + 1], NNWW = p[-2 * s - 2],
                   NNEE = p[-2 * s + 2], NNN = p[-3 * s];
    W_ = static_cast<int>(W);
    N_ = static_cast<int>(N);

    // Colour predictions, per component.
    const int q = nearest_bits_, sh = 8 - q;
    auto nearest = [&](int r, int g, int b) {
        return static_cast<uint64_t>(nearest_[(static_cast<size_t>(r >> sh) << (2 * q)) | (static_cast<size_t>(g >> sh) << q) |
                                              static_cast<size_t>(b >> sh)]);
    };
    int mr = med(red_[W], red_[N], red_[NW]), mg = med(green_[W], green_[N], green_[NW]),
        mb = med(blue_[W], blue_[N], blue_[NW]);
    int gr = clamp255(red_[W] + red_[NE] - red_[N]), gg = clamp255(green_[W] + green_[NE] - green_[N]),
        gb = clamp255(blue_[W] + blue_[NE] - blue_[N]);
    int ar = (red_[W] + red_[N] + 1) >> 1, ag = (green_[W] + green_[N] + 1) >> 1, ab = (blue_[W] + blue_[N] + 1) >> 1;
    int er = (red_[W] + red_[N] + red_[NW] + red_[NE] + red_[WW] + red_[NN] + red_[NWW] + red_[NEE] + 4) >> 3;
    int eg = (green_[W] + green_[N] + green_[NW] + green_[NE] + green_[WW] + green_[NN] + green_[NWW] + green_[NEE] + 4) >> 3;
    int eb = (blue_[W] + blue_[N] + blue_[NW] + blue_[NE] + blue_[WW] + blue_[NN] + blue_[NWW] + blue_[NEE] + 4) >> 3;
    uint64_t c_med = nearest(mr, mg, mb), c_grad = nearest(gr, gg, gb), c_avg = nearest(ar, ag, ab),
             c_mean = nearest(er, eg, eb);
    colour_med_ = static_cast<int>(c_med);
    predicted_[0] = {mr, mg, mb, med(alpha_[W], alpha_[N], alpha_[NW])};
    predicted_[1] = {er, eg, eb, (alpha_[W] + alpha_[N] + 1) >> 1};
    int activity = std::abs(luma_[W] - luma_[N]) + std::abs(luma_[N] - luma_[NW]) + std::abs(luma_[N] - luma_[NE]);
    uint64_t act = static_cast<uint64_t>(std::min(7, ilog2(static_cast<uint32_t>(activity) + 1) >> 1));

    eq_pattern_ = (W == N) | ((W == NW) << 1) | ((N == NE) << 2) | ((W == WW) << 3);
    luma_pattern_ = (luma_[W] > luma_[N]) | ((luma_[N] > luma_[NW]) << 1) | ((luma_[W] > luma_[NW]) << 2) |
                    ((luma_[NE] > luma_[N]) << 3);
    column_ = static_cast<int>((static_cast<uint64_t>(x) * 16) / width_);

    uint64_t mp = match_on_ ? static_cast<uint64_t>(match_pred_) : 257;
    uint64_t v[MAX_CONTEXTS];
    int k = 0;
    v[k++] = 0;
    v[k++] = W;
    v[k++] = N;
    v[k++] = pack(W, N);
    v[k++] = pack(W, N, NW);
    v[k++] = pack(W, N, NE);
    v[k++] = pack(W, N, NW, NE);
    uint64_t o6 = pack(W, N, NW, NE) | (WW << 36) | (NN << 45);
    v[k++] = o6;
    uint64_t o9 = finalise(o6 + K1) ^ pack(NNE, NWW, NEE);
    v[k++] = o9;
    v[k++] = finalise(o9 + K2) ^ pack(WWW, NNN, NNW, NNEE);
    v[k++] = pack(N, NE);
    v[k++] = pack(N, NW);
    v[k++] = pack(W, WW);
    v[k++] = pack(W, static_cast<uint64_t>(x >> 5));
    v[k++] = pack(NE, NEE);
    v[k++] = NW;
    v[k++] = NE;
    v[k++] = pack(W, NWW);
    v[k++] = pack(NW, NNWW);
    v[k++] = pack(NE, NNEE);
    v[k++] = pack(NW, NNW);
    v[k++] = pack(N, NNE);
    v[k++] = pack(N, NN);
    v[k++] = pack(WW, NEE);
    v[k++] = pack(N, NW, NNW, NN);
    v[k++] = pack(W, WW, NWW, NW);
    v[k++] = c_med;
    v[k++] = pack(c_med, W);
    v[k++] = pack(c_med, N);
    v[k++] = pack(c_grad, act);
    v[k++] = pack(c_avg, c_med);
    v[k++] = pack(c_mean, act);
    v[k++] = pack(N, NN, NNN);
    v[k++] = pack(W, WW, WWW);
    v[k++] = pack(mp, static_cast<uint64_t>(match_q_));
    v[k++] = pack(W, N, static_cast<uint64_t>(x & 3), static_cast<uint64_t>(y & 7));
    if (config_.tiles) {
        const int P = config_.period_x, Q = config_.period_y;
        uint64_t TW = x >= P ? p[-P] : 256;
        uint64_t TN = y >= Q ? p[-Q * s] : 256;
        uint64_t TNW = (x >= P && y >= Q) ? p[-Q * s - P] : 256;
        uint64_t TNE = y >= Q ? p[-Q * s + 1] : 256;
        v[k++] = TW;
        v[k++] = TN;
        v[k++] = pack(TW, TN, W, N);
        v[k++] = pack(static_cast<uint64_t>(x % P), static_cast<uint64_t>(y % Q));
        v[k++] = pack(TW, TN, TNW, TNE);
        v[k++] = pack(TN, N, NE);
    }
    for (int i = 0; i < contexts_; ++i) {
        uint64_t h = finalise(v[i] + K1 * static_cast<uint64_t>(i + 1));
        hash_[i] = h;
        size_t b = static_cast<size_t>(h >> 16) & table_mask_ & ~size_t{1};
        __builtin_prefetch(&table_[b]);
        __builtin_prefetch(&table_[b + 1]);
    }
}

template <bool ENCODE, class Io>
int PixelModel2::code_decision(Io& io, const Decision& d, int bit) {
    const int n = contexts_;
    int16_t* in = in_.data();
    uint32_t* hmap = &history_map_[static_cast<size_t>(d.kind) * 256];
    const size_t hstride = static_cast<size_t>(KINDS) * 256;
    for (int i = 0; i < n; ++i) {
        Bucket* b = d.kind == 0 ? flag_[i] : (d.kind <= 4 ? low_[i] : high_[i]);
        Slot* sl = &b->slot[d.local];
        slots_[i] = sl;
        uint32_t* e = hmap + static_cast<size_t>(i) * hstride + sl->state;
        history_entry_[i] = e;
        in[2 * i] = static_cast<int16_t>(stretch16(sl->p));
        in[2 * i + 1] = static_cast<int16_t>(sl->state == 0 ? 0 : stretch16(static_cast<uint32_t>(map_p16(*e))));
    }
    int k = 2 * n;
    // Match model: the predicted colour's side of this node, if it is below it.
    match_expect_ = -1;
    if (match_on_) {
        if (d.kind == 0) {
            match_expect_ = match_pred_ == W_;
        } else {
            int leaf = tree_.node_of[match_pred_], depth = tree_.depth_of[match_pred_];
            int level = d.kind - 1;
            if (depth > level && (leaf >> (depth - level)) == d.node) match_expect_ = (leaf >> (depth - level - 1)) & 1;
        }
    }
    if (match_expect_ >= 0) {
        match_entry_ = &match_map_[static_cast<size_t>(match_q_) * 2 + (d.kind == 0)];
        int32_t st = stretch16(static_cast<uint32_t>(map_p16(*match_entry_)));
        in[k++] = static_cast<int16_t>(match_expect_ ? st : -st);
        int32_t strength = std::min(2047, 64 * (match_q_ + 1));
        in[k++] = static_cast<int16_t>(match_expect_ ? strength : -strength);
    } else {
        in[k++] = 0;
        in[k++] = 0;
    }
    // Split plane: where each predicted colour falls against this node's split.
    if (d.kind > 0) {
        int axis = tree_.axis[d.node];
        for (int j = 0; j < 2; ++j) {
            int d2 = 2 * predicted_[j][axis] - tree_.split2[d.node];
            split_entry_[j] = &split_map_[(static_cast<size_t>(j) * TREE_NODES + d.node) * 16 + split_bucket(d2)];
            in[k++] = static_cast<int16_t>(stretch16(static_cast<uint32_t>(map_p16(*split_entry_[j]))));
        }
    } else {
        in[k++] = 0;
        in[k++] = 0;
    }
    in[k++] = 256;
    for (; k < inputs_; ++k) in[k] = 0;

    const int match_present = match_on_ ? 1 : 0;
    select_[0] = (d.kind * 16 + eq_pattern_) * 2 + match_present;
    select_[1] = d.node;
    select_[2] = d.kind * 16 + luma_pattern_;
    select_[3] = d.kind * 16 + column_;
    alignas(16) int16_t top[8];
    for (int m = 0; m < 4; ++m) top[m] = static_cast<int16_t>(mixer_[m].mix(in, select_[m]));
    top[4] = 256;
    top[5] = top[6] = top[7] = 0;
    int32_t st = final_.mix(top, d.kind);
    int32_t pm = final_.p16();

    uint32_t c1 = static_cast<uint32_t>(d.node);
    uint32_t c2 = static_cast<uint32_t>(finalise((static_cast<uint64_t>(W_) << 20 | static_cast<uint64_t>(N_) << 10 |
                                                  static_cast<uint64_t>(d.node)) + K2) & 0xFFFF);
    uint32_t c3 = static_cast<uint32_t>(finalise((static_cast<uint64_t>(colour_med_) << 20 |
                                                  static_cast<uint64_t>(match_expect_ + 1) << 16 |
                                                  static_cast<uint64_t>(match_q_) << 10 | static_cast<uint64_t>(d.node)) +
                                                 K1) & 0xFFFF);
    int32_t a1 = apm_node_.refine(st, c1);
    int32_t a2 = apm_neighbours_.refine(st, c2);
    int32_t a3 = apm_colour_.refine(st, c3);
    int32_t p = (2 * pm + a1 + 2 * a2 + 3 * a3) >> 3;
    p = p < 1 ? 1 : (p > 65535 ? 65535 : p);

    bit = io.code(bit, static_cast<uint32_t>(p));

    // Learning.
    for (int i = 0; i < n; ++i) {
        Slot* sl = slots_[i];
        int32_t target = bit ? 65535 : 0;
        sl->p = static_cast<uint16_t>(sl->p + ((static_cast<int64_t>(target - sl->p) * SLOT_RATE[sl->n]) >> 16));
        if (sl->n < 255) ++sl->n;
        map_update(*history_entry_[i], bit, 1023);
        sl->state = next_state_[sl->state][bit];
    }
    if (match_expect_ >= 0) map_update(*match_entry_, bit == match_expect_, 1023);
    if (d.kind > 0) {
        map_update(*split_entry_[0], bit, 1023);
        map_update(*split_entry_[1], bit, 1023);
    }
    for (int m = 0; m < 4; ++m) mixer_[m].update(in, bit);
    final_.update(top, bit);
    apm_node_.update(bit);
    apm_neighbours_.update(bit);
    apm_colour_.update(bit);
    return bit;
}

template <bool ENCODE, class Io>
void PixelModel2::run(Io& io, uint8_t* indices) {
    const size_t pixels = static_cast<size_t>(width_) * height_;
    if (pixels == 0) return;
    if (tree_.used_count <= 1) {
        if (!ENCODE) std::memset(indices, tree_.used_count == 1 ? tree_.leaf[1] : 0, pixels);
        return;
    }
    const ptrdiff_t s = static_cast<ptrdiff_t>(stride_);
    size_t pos = 0;
    for (uint32_t y = 0; y < height_; ++y) {
        uint16_t* row = &padded_[(static_cast<size_t>(y) + PAD_TOP) * stride_ + PAD];
        for (uint32_t x = 0; x < width_; ++x, ++pos) {
            uint16_t* p = row + x;
            // Match model: follow the current match or look one up by the
            // neighbourhood's hash.
            match_hash_ = finalise(pack(p[-1], p[-s], p[-s - 1], p[-s + 1]) ^
                                   (pack(p[-2], p[-2 * s], p[-2 * s + 1], p[-s - 2]) << 28) ^
                                   (static_cast<uint64_t>(pack(p[-s + 2], p[-3])) * K2));
            uint32_t& entry = match_table_[match_hash_ & match_mask_];
            if (!match_on_ && entry != 0) {
                match_on_ = true;
                match_ptr_ = entry - 1;
                match_len_ = 0;
            }
            if (match_on_) {
                match_pred_ = indices[match_ptr_];
                match_q_ = match_bucket(match_len_);
            } else {
                match_q_ = 0;
            }
            pixel_contexts(static_cast<int>(x), static_cast<int>(y), p);

            int actual = ENCODE ? indices[pos] : 0;
            int exclude = -1;
            int value = -1;
            const bool flagged = p[-1] < 256 && p[-1] == p[-s] && p[-s] == p[-s - 1] && p[-s - 1] == p[-s + 1];
            if (flagged) {
                for (int i = 0; i < contexts_; ++i) flag_[i] = lookup(hash_[i] ^ FLAG_KEY);
                int bit = code_decision<ENCODE>(io, Decision{0, 0, 0}, actual == p[-1]);
                if (bit) value = p[-1];
                else exclude = p[-1];
            }
            if (value < 0) {
                for (int i = 0; i < contexts_; ++i) low_[i] = lookup(hash_[i]);
                int node = 1, level = 0, high_root = 0;
                const int leaf = ENCODE ? tree_.node_of[actual] : 0, depth = ENCODE ? tree_.depth_of[actual] : 0;
                while (tree_.leaf[node] == -2) {
                    int left = node * 2, right = left + 1;
                    if (exclude >= 0) {
                        if (tree_.leaf[left] == exclude) { node = right; ++level; continue; }
                        if (tree_.leaf[right] == exclude) { node = left; ++level; continue; }
                    }
                    int local = node - 1;
                    if (level >= 4) {
                        // Depths 4 to 7 live in a bucket of the depth-4 ancestor.
                        int root = node >> (level - 4);
                        if (root != high_root) {
                            high_root = root;
                            for (int i = 0; i < contexts_; ++i)
                                high_[i] = lookup(finalise(hash_[i] + K2 * static_cast<uint64_t>(root)));
                        }
                        local = node - (root << (level - 4)) + (1 << (level - 4)) - 1;
                    }
                    int bit = ENCODE ? (leaf >> (depth - level - 1)) & 1 : 0;
                    bit = code_decision<ENCODE>(io, Decision{level + 1, node, local}, bit);
                    node = left + bit;
                    ++level;
                }
                value = tree_.leaf[node];
            }
            if (!ENCODE) indices[pos] = static_cast<uint8_t>(value);
            *p = static_cast<uint16_t>(value);

            if (match_on_) {
                if (match_pred_ == value) {
                    ++match_len_;
                    ++match_ptr_;
                } else {
                    match_on_ = false;
                    match_len_ = 0;
                }
            }
            entry = static_cast<uint32_t>(pos + 1);
        }
    }
}

template void PixelModel2::run<true, EncodeIo>(EncodeIo&, uint8_t*);
template void PixelModel2::run<false, DecodeIo>(DecodeIo&, uint8_t*);

}  // namespace nuvolk::model2
