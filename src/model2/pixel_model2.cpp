#include "model2/pixel_model2.h"

#include <algorithm>
#include <new>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// The cost of coding bit with p1, roughly, in 1/65536 bits: 1.4427 (1 - q)
// for the bit's probability q at or above 1/2 (exact in the limit), else
// 15 - ilog2(q) bits and 0.72 more.
inline int64_t bit_cost(int32_t p1, int bit) {
    const int32_t q = bit ? p1 : 65536 - p1;
    if (q >= 32768) return (static_cast<int64_t>(65536 - q) * 94548) >> 16;
    return (static_cast<int64_t>(15 - ilog2(static_cast<uint32_t>(q))) << 16) + 47274;
}

// The six nearest coded neighbours W, N, NW, NE, WW and NN: steps along the
// row (times the coding direction) and rows up.
constexpr int NEAR_X[6] = {-1, 0, -1, 1, -2, 0};
constexpr int NEAR_Y[6] = {0, -1, -1, -1, 0, -2};

// Quantised match length, 0 .. 15.
// Half-octaves: 0 for 0, then 2 log2(v + 1) and the bit below the top one
// (at most 63 for any v below 2^31).
inline int half_octave(uint32_t v) {
    const int lg = ilog2(v + 1);
    return lg == 0 ? 0 : 2 * lg + static_cast<int>(((v + 1) >> (lg - 1)) & 1);
}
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
// the bit by 1/(count + OFFSET), 7 unless said. The bit-history maps use 32:
// their entries start from a prior that the state's counts give, worth
// more than a few bits of the entry's own.
inline int32_t map_p16(uint32_t entry) { return static_cast<int32_t>(entry >> 16); }
template <int OFFSET = 7>
inline void map_update(uint32_t& entry, int bit, uint32_t limit) {
    static constexpr auto RECIPROCAL = [] {
        std::array<int32_t, 1024> t{};
        for (int i = 0; i < 1024; ++i) t[i] = 65536 / (i + OFFSET);
        return t;
    }();
    uint32_t n = entry & 1023;
    int32_t p22 = static_cast<int32_t>(entry >> 10);
    int32_t target = bit ? (1 << 22) - 1 : 0;
    p22 += static_cast<int32_t>((static_cast<int64_t>(target - p22) * RECIPROCAL[n]) >> 16);
    n += n < limit ? 1u : 0u;  // without a branch: which entries are full is not predictable
    entry = (static_cast<uint32_t>(p22) << 10) | n;
}

// The match models' maps have few entries, each seen often: they keep
// following the image's changes (their rate stops falling at 1/70).
constexpr uint32_t MATCH_LIMIT = 63;
constexpr int HISTORY_OFFSET = 32;

// A bit history is looked up by its state and the last bit its slot saw:
// the counts alone do not say which came last.
constexpr int HISTORY_KEYS = 256 * 2;

// Per state, to be summed over the contexts in one word: 1 for any history,
// 1 << 8 more for one of zeros only, 1 << 16 more for one of ones only.
constexpr auto ONE_SIDED = [] {
    std::array<uint32_t, 256> t{};
    for (int s = 1; s < 256; ++s) t[s] = 1u | ((s >> 4) == 0 ? 1u << 8 : ((s & 15) == 0 ? 1u << 16 : 0u));
    return t;
}();

// 1/(n + 2.2) in 1/65536: a slot's first bits move it less far than a
// plain average would (its input is trusted the less while it is young).
constexpr auto SLOT_RATE = [] {
    std::array<int32_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = 65536 * 10 / (10 * i + 22);
    return t;
}();

// exp(-i / 128) in 1/65536, by repeated multiplication with e^(-1/128) in
// 1/2^24 (16646398), never below 1. The last entry, where every distance
// beyond the table's reach ends (most colours, most of the time), is 1:
// at exp(-8) those colours together took a share of the mass that the
// near ones earn (536 bytes over the sample images).
constexpr auto GAUSS = [] {
    std::array<uint32_t, 1024> t{};
    uint64_t v = uint64_t{65536} << 24;
    for (int i = 0; i < 1024; ++i) {
        t[i] = std::max<uint32_t>(1, static_cast<uint32_t>(v >> 24));
        v = (v * 16646398) >> 24;
    }
    t[1023] = 1;
    return t;
}();

}  // namespace

uint64_t model_memory(uint32_t width, uint32_t height, const ModelConfig& config) {
    uint64_t pixels = static_cast<uint64_t>(width) * height;
    uint64_t padded = (static_cast<uint64_t>(width) + 8) * (height + 3) * 2;
    uint64_t table = 64ull << config.table_bits;
    uint64_t match = 8ull << std::min(22, std::max(10, ilog2(static_cast<uint32_t>(std::min<uint64_t>(pixels, 1u << 30))) + 1));
    uint64_t offsets = 16ull * width + 96ull * (width + 4) + 6ull * (width + 2);
    return padded + table + match + offsets + (10u << 20);
}

PixelModel2::PixelModel2(uint32_t width, uint32_t height, const std::vector<PaletteEntry>& palette,
                         const ColourTree& tree, const ModelConfig& config, Kernels kernels)
    : width_(width), height_(height), tree_(tree), config_(config) {
    avx2_ = kernels == Kernels::avx2 || (kernels == Kernels::automatic && avx2_available());
    scalar_ = kernels == Kernels::scalar;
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
    for (int c = 0; c < 256; ++c) {
        if (!used[c]) continue;
        const int node = tree.node_of[c], depth = tree.depth_of[c];
        class2_[c] = static_cast<uint8_t>(depth > 2 ? node >> (depth - 2) : node);
        class3_[c] = static_cast<uint8_t>(depth > 3 ? node >> (depth - 3) : node);
    }
    uint64_t pixels = static_cast<uint64_t>(width) * height;
    nearest_bits_ = pixels >= 65536 ? 5 : 4;
    nearest_ = build_nearest_table(palette, used, nearest_bits_);
    for (int c = 0; c < 256; ++c) nearest_of_[c] = nearest_[nearest_cell(red_[c], green_[c], blue_[c], nearest_bits_)];

    table_mask_ = (size_t{1} << config.table_bits) - 1;
    table_ = LargeMemory((table_mask_ + 1) * sizeof(Bucket), MODEL_MAP_FROM);
    buckets_ = static_cast<Bucket*>(table_.data());
    if (buckets_ == nullptr) throw std::bad_alloc();

    contexts_ = config.tiles ? 42 : 36;
    // Each weight set's room, rounded up to a multiple of 8: two inputs for
    // each context number but one, one per match model and match 0's
    // strength, the split-plane inputs (one per predictor and the joint
    // one), five from the palette model, the two counts of one-sided
    // histories and the bias. The rows are shorter (the numbers not used
    // give no inputs); the room keeps the sets in whole lines.
    inputs_ = (2 * (contexts_ - 1) + 4 + SPLIT_PREDICTORS + 1 + GAUSS_PREDICTIONS + 1 + 3 + 7) & ~7;

    for (int s = 0; s < 256; ++s)
        for (int bit = 0; bit < 2; ++bit) {
            int n[2] = {s & 15, s >> 4};
            if (n[bit] < 15) ++n[bit];
            if (n[1 - bit] > 3) n[1 - bit] = n[1 - bit] / 2 + 1;
            next_state_[s][bit] = static_cast<uint8_t>(n[0] | (n[1] << 4));
        }
    history_memory_ = LargeMemory(static_cast<size_t>(contexts_) * KINDS * HISTORY_KEYS * sizeof(uint32_t), MODEL_MAP_FROM);
    history_map_ = static_cast<uint32_t*>(history_memory_.data());
    if (history_map_ == nullptr) throw std::bad_alloc();

    int match_bits = std::min(22, std::max(10, ilog2(static_cast<uint32_t>(std::min<uint64_t>(pixels, 1u << 30))) + 1));
    for (int j = 0; j < 2; ++j) {
        match_[j].table.assign(size_t{1} << match_bits, 0);
        match_[j].mask = (1u << match_bits) - 1;
    }
    for (MatchModel& m : match_)
        for (auto& e : m.map) e = 1u << 31;
    offset_[0].assign(2 * static_cast<size_t>(width), 0);
    offset_[1].assign(2 * static_cast<size_t>(width), 0);
    for (std::vector<int16_t>& r : adapt_error_) r.assign(static_cast<size_t>(width) + 2, 0);
    adapt_weight_[0] = 1 << 15;  // half of N - W: the prediction starts as (W + N) / 2
    for (auto& shares : mix_share_) shares.fill(65536 / GAUSS_PREDICTIONS);
    for (std::vector<uint32_t>& m : miss_) m.assign(GAUSS_PREDICTIONS * (static_cast<size_t>(width) + 2 * MISS_PAD), 0);
    for (std::vector<uint32_t>& m : luma_miss_) m.assign(GAUSS_PREDICTIONS * (static_cast<size_t>(width) + 2 * MISS_PAD), 0);
    band_width_ = std::max(1, static_cast<int>(width) / std::max(1, 2 * ilog2(std::max<uint32_t>(width, 1))));
    if (config.tiles) {
        tile_column_.resize(width);
        for (uint32_t x = 0; x < width; ++x) tile_column_[x] = static_cast<uint16_t>(x % config.period_x);
    }
    column_of_.resize(width);
    band_of_.resize(width);
    for (uint32_t x = 0; x < width; ++x) {
        column_of_[x] = static_cast<uint8_t>((static_cast<uint64_t>(x) * 16) / width);
        band_of_[x] = static_cast<uint16_t>(x / static_cast<uint32_t>(band_width_));
    }

    // Leaves from left to right; each node's run of them.
    auto number_leaves = [&](auto& self, int node) -> void {
        if (tree.leaf[node] >= 0) {
            int c = tree.leaf[node];
            leaf_place_[c] = static_cast<uint8_t>(leaves_);
            leaf_red_[leaves_] = red_[c];
            leaf_green_[leaves_] = green_[c];
            leaf_blue_[leaves_] = blue_[c];
            leaf_rg_[leaves_] = static_cast<uint32_t>(red_[c]) | (static_cast<uint32_t>(green_[c]) << 16);
            leaf_b_[leaves_] = static_cast<uint32_t>(blue_[c]);
            leaf_luma_[leaves_] = luma_[c];
            ++leaves_;
        } else if (tree.leaf[node] == -2) {
            std::array<uint16_t, 3>& run = leaf_run_[tree.inner[node]];
            run[0] = static_cast<uint16_t>(leaves_);
            self(self, node * 2);
            run[1] = static_cast<uint16_t>(leaves_);
            self(self, node * 2 + 1);
            run[2] = static_cast<uint16_t>(leaves_);
        }
    };
    number_leaves(number_leaves, 1);
    // The adaptive prediction's entries (predictor 4) come in eight levels:
    // SPLIT_PREDICTORS + 7 blocks of 16 entries per node.
    split_memory_ = LargeMemory(static_cast<size_t>(SPLIT_PREDICTORS + 7) * INNER_NODES * 16 * sizeof(uint32_t),
                                MODEL_MAP_FROM);
    split_map_ = static_cast<uint32_t*>(split_memory_.data());
    if (split_map_ == nullptr) throw std::bad_alloc();
    joint_memory_ = LargeMemory(static_cast<size_t>(INNER_NODES) * 8 * 256 * sizeof(uint32_t), MODEL_MAP_FROM);
    joint_map_ = static_cast<uint32_t*>(joint_memory_.data());
    if (joint_map_ == nullptr) throw std::bad_alloc();

    // Initial weights (measured): each first-layer weight 2 / (3C), each final
    // weight 1/6, so that a final mixer starts as the mean of the six.
    int32_t w0 = (1 << (WEIGHT_BITS + 1)) / (3 * contexts_);
    constexpr int32_t FINAL_W0 = (1 << WEIGHT_BITS) / MIXERS;
    // The first layer skips training on bits it predicted within 1536/65536
    // (cheaper, and no worse: 384 and 3072 both gave more bytes).
    constexpr int32_t QUIET = 1536;
    const Schedule first = sized_schedule(config.rate_set, pixels, false);
    mixer_[0].init(inputs_, KINDS * 16 * 3, w0, first, QUIET);
    // Mixer 1's 2,048 sets (node x miss level) each see few bits: their
    // rates fall half as fast.
    mixer_[1].init(inputs_, INNER_NODES * 8, w0, sized_schedule(config.rate_set, pixels, true), QUIET, 2047, 1);
    mixer_[2].init(inputs_, KINDS * 8 * 16, w0, first, QUIET);
    mixer_[3].init(inputs_, KINDS * 16, w0, first, QUIET);
    mixer_[4].init(inputs_, 257 * KINDS, w0, first, QUIET);
    mixer_[5].init(inputs_, 257 * KINDS, w0, first, QUIET);
    // The final mixers learn on their own schedule, whatever the first layer uses.
    const Schedule last = SCHEDULES[FINAL_SCHEDULE];
    final_[0].init(8, KINDS * 64 * 3, FINAL_W0, last, 0, WIDE_LIMIT);
    final_[1].init(8, INNER_NODES + 16 * 3, FINAL_W0, last, 0, WIDE_LIMIT);
    final_[2].init(8, KINDS * 16, FINAL_W0, last, 0, WIDE_LIMIT);
    // Every context in use takes part at every depth of the tree.
    for (int i = 0; i < contexts_; ++i) {
        if ((UNUSED_CONTEXTS >> i) & 1) continue;
        every_[every_count_++] = static_cast<uint8_t>(i);
        deep_[deep_count_++] = static_cast<uint8_t>(i);
        if (i != 0 && i != 35) hashed_[hashed_count_++] = static_cast<uint8_t>(i);
    }
    for (int s = 0; s <= contexts_; ++s) seen_step_[s] = static_cast<uint8_t>(s * 16 / (contexts_ + 1));
    for (int i = 0; i < contexts_; ++i)
        if ((FLAG_CONTEXTS >> i) & 1) {
            flag_list_[flag_count_++] = static_cast<uint8_t>(i);
            if (i != 0 && i != 35) flag_hashed_[flag_hashed_count_++] = static_cast<uint8_t>(i);
        }
    for (int s = 0; s <= flag_count_; ++s) flag_seen_step_[s] = static_cast<uint8_t>(s * 16 / (flag_count_ + 1));
    apm_node_.init(INNER_NODES * 64, 5);
    apm_miss_.init(INNER_NODES * 128, 7);
    apm_colour_.init(APM_MASK + 1, 7);
}

void PixelModel2::prepare_history(int kind) {
    static constexpr auto INITIAL = [] {
        std::array<uint32_t, 256> t{};
        for (int s = 0; s < 256; ++s) t[s] = initial_history(s);
        return t;
    }();
    uint32_t* map = &history_map_[static_cast<size_t>(kind) * HISTORY_KEYS * contexts_];
    for (int s = 0; s < HISTORY_KEYS; ++s) std::fill_n(map + static_cast<size_t>(s) * contexts_, contexts_, INITIAL[s >> 1]);
    history_ready_[kind] = true;
}

void PixelModel2::prepare_split(int id) {
    for (int j = 0; j < SPLIT_PREDICTORS; ++j)
        std::fill_n(&split_map_[split_row(j, id, 0)], j == ADAPT_SPLIT ? 8 * 16 : 16, 1u << 31);
    std::fill_n(&joint_map_[static_cast<size_t>(id) * 8 * 256], 8 * 256, 1u << 31);
    split_ready_[id] = true;
}

void PixelModel2::reset(Bucket* b, uint16_t check) {
    b->check = check;
    b->unused = 0;
    for (Slot& s : b->slot) s = Slot{32768, 0, 0};
}

// DENSE_AVX2: 1 in the copy that may use AVX2 intrinsics; DENSE_KERNELS:
// the copy's mixer kernels.
#define DENSE_NAME(f) f##_generic
#define DENSE_TARGET
#define DENSE_AVX2 0
#if defined(__x86_64__) || defined(__i386__)
#define DENSE_KERNELS sse2
#else
#define DENSE_KERNELS plain
#endif
#include "model2/pixel_model2_body.inc"
#undef DENSE_NAME
#undef DENSE_TARGET
#undef DENSE_AVX2
#undef DENSE_KERNELS

// The plain copy: no vector instructions where the compiler lets us say so.
#define DENSE_NAME(f) f##_scalar
#if defined(__clang__)
#define DENSE_TARGET
#else
#define DENSE_TARGET __attribute__((optimize("no-tree-vectorize", "no-tree-slp-vectorize")))
#endif
#define DENSE_AVX2 0
#define DENSE_KERNELS plain
#include "model2/pixel_model2_body.inc"
#undef DENSE_NAME
#undef DENSE_TARGET
#undef DENSE_AVX2
#undef DENSE_KERNELS

#if defined(__x86_64__) || defined(__i386__)
#define DENSE_NAME(f) f##_avx2
#define DENSE_TARGET __attribute__((target("avx2")))
#define DENSE_AVX2 1
#define DENSE_KERNELS avx2
#include "model2/pixel_model2_body.inc"
#undef DENSE_NAME
#undef DENSE_TARGET
#undef DENSE_AVX2
#undef DENSE_KERNELS
#endif

template <bool ENCODE, class Io>
void PixelModel2::run(Io& io, uint8_t* indices) {
#if defined(__x86_64__) || defined(__i386__)
    if (avx2_) {
        run_avx2<ENCODE>(io, indices);
        return;
    }
#endif
    if (scalar_)
        run_scalar<ENCODE>(io, indices);
    else
        run_generic<ENCODE>(io, indices);
}

bool avx2_available() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

template void PixelModel2::run<true, EncodeIo>(EncodeIo&, uint8_t*);
template void PixelModel2::run<false, DecodeIo>(DecodeIo&, uint8_t*);

}  // namespace nuvolk::model2
