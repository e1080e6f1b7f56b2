// The dense model's pixel coder: one pass over the image in raster order,
// each index coded as an optional "same as W" flag and then a path down the
// colour tree. Every decision is predicted by hashed contexts (an adaptive
// probability and a bit history per slot), a match model and split-plane
// inputs, mixed by six selected logistic mixers and three final mixers
// (averaged), and refined by three adaptive probability maps. All arithmetic
// is integer.
//
// The coder is a template over the direction (encoding knows each index,
// decoding learns it bit by bit) so that both run the same statements.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/large_memory.h"
#include "common/palette_image.h"
#include "model2/colour_tree2.h"
#include "model2/logistic2.h"
#include "model2/mixer2.h"

namespace nuvolk::model2 {

// What the encoder chose and the decoder must use.
struct ModelConfig {
    uint8_t table_bits = 20;  // log2 of the 64-byte buckets of the context table
    bool tiles = false;       // tile contexts on periods period_x, period_y
    uint16_t period_x = 0;
    uint16_t period_y = 0;
    uint8_t rate_set = 0;  // mixer learning-rate schedule, 0 .. 3
    bool serpentine = false;  // odd rows (counting from 0) right to left
};

// Which copy of the model's hot code runs: all give the same bits. generic
// is the compiler's vectorised code for the base instruction set (SSE2 on
// x86-64), scalar the same without vectorisation (where the compiler allows
// saying so), avx2 the AVX2 code (only where the processor has it).
enum class Kernels : uint8_t { automatic, generic, scalar, avx2 };
bool avx2_available();

// Bytes the model allocates for an image (for the memory budget).
uint64_t model_memory(uint32_t width, uint32_t height, const ModelConfig& config);

struct Slot {
    uint16_t p;      // probability of a one, 16 bits; the lowest holds the last bit coded here
    uint8_t n;       // updates seen, capped at 255 (sets the adaptation rate)
    uint8_t state;   // bit history: count of zeros (low 4 bits) and ones (high 4 bits)
};

struct alignas(64) Bucket {
    uint16_t check;
    uint16_t unused;
    Slot slot[15];
};
static_assert(sizeof(Bucket) == 64);

constexpr int MAX_CONTEXTS = 44;
constexpr int KINDS = 9;  // the flag, then tree depths 0 .. 6, then depth 7 and deeper
// The kind of a tree decision at depth level.
constexpr int tree_kind(int level) { return (level < KINDS - 2 ? level : KINDS - 2) + 1; }
// The slot of node (at depth level) in its bucket: the low buckets hold
// depths 0 to 3 (slot node - 1); from depth 4 on, the bucket of the node's
// ancestor at depth 4 (or 8) holds the four depths from there.
constexpr int bucket_slot(int node, int level) {
    if (level < 4) return node - 1;
    const int top = level >= 8 ? 8 : 4;
    return node - ((node >> (level - top)) << (level - top)) + (1 << (level - top)) - 1;
}
constexpr int SPLIT_PREDICTORS = 12;
constexpr int ADAPT_SPLIT = 4;  // the adaptive prediction's place among them
// Context numbers no longer used (their values are not made, nor their
// buckets looked up): (W, NEEE), (W, N, NE), (N, NW), (edges, luma pattern),
// (mean of twelve, miss level), (gradient, miss level), (average, MED) and
// match 1's each saved at most 94 bytes of the corpus (all eight together
// cost 420), less than the lines and inputs they cost each pixel.
constexpr uint64_t UNUSED_CONTEXTS = (1ull << 3) | (1ull << 5) | (1ull << 11) | (1ull << 26) | (1ull << 27) |
                                     (1ull << 28) | (1ull << 29) | (1ull << 34);
// Contexts used at tree depths 0 to 3 only (no high buckets): the two
// largest neighbourhoods, (NEE, NEEE, NEEEE, W) and the coarse classes of
// twelve, which saw little at depths 4 to 7 (at most 74 bytes each) and
// whose many values missed the caches most.
constexpr uint64_t SHALLOW_CONTEXTS = (1ull << 8) | (1ull << 9) | (1ull << 14) | (1ull << 24);
// The flag (W = N = NW = NE) sees only the contexts that can tell where a
// flat stretch ends: where the pixel lies (its blocks, its column), W, what
// lies ahead on the row above, the large neighbourhoods, the match models'
// and the tiles'. More of them cost bytes (all of them 389 bytes over the
// sample images when they were chosen).
constexpr uint64_t FLAG_CONTEXTS = (1ull << 0) | (1ull << 1) | (1ull << 8) | (1ull << 9) | (1ull << 13) | (1ull << 14) |
                                   (1ull << 33) | (1ull << 35) | (0x3Full << 36);
constexpr int MIXERS = 6;  // first-layer mixers
// Contexts of the hashed probability map.
constexpr uint32_t APM_MASK = (1u << 12) - 1;

class PixelModel2 {
public:
    PixelModel2(uint32_t width, uint32_t height, const std::vector<PaletteEntry>& palette, const ColourTree& tree,
                const ModelConfig& config, Kernels kernels = Kernels::automatic);

    // Encoding: indices holds the image. Decoding: indices receives it.
    // Io::code(bit, p1) codes (or decodes and returns) one bit.
    template <bool ENCODE, class Io>
    void run(Io& io, uint8_t* indices);

private:
    struct Decision {
        int kind;
        int level;  // tree depth (0 for the flag)
        int node;   // heap id (0 for the flag)
        int id;     // compact id (0 for the flag)
        int local;  // slot within the bucket
    };

    // One copy per instruction set (pixel_model2_body.inc).
#define DENSE_DECLARE(suffix)                                                  \
    template <bool ENCODE, class Io>                                           \
    void run_##suffix(Io& io, uint8_t* indices);                               \
    template <bool FLAG>                                                       \
    void pixel_contexts_##suffix(int x, int y, const uint16_t* row, ptrdiff_t e); \
    void prefetch_buckets_##suffix(uint64_t key, const uint8_t* list, int count); \
    void prefetch_histories_##suffix(Bucket* const* buckets, const uint8_t* list, int used, int kind, int local); \
    template <bool ENCODE, class Io>                                           \
    int code_decision_##suffix(Io& io, const Decision& d, int bit);            \
    void learn_##suffix();                                                     \
    Bucket* lookup_##suffix(uint64_t h);                                      \
    void gauss_masses_##suffix(int excluded);
    DENSE_DECLARE(generic)
    DENSE_DECLARE(scalar)
    DENSE_DECLARE(avx2)
#undef DENSE_DECLARE
    void reset(Bucket* b, uint16_t check);
    void prepare_history(int kind);
    void prepare_split(int id);
    // Where split predictor j's entries for node id (and miss level, for
    // the adaptive prediction) start in the split-plane maps.
    static size_t split_row(int j, int id, int level) {
        const size_t plane = static_cast<size_t>(j <= ADAPT_SPLIT ? j : j + 7) * INNER_NODES * 16;
        return plane + (j == ADAPT_SPLIT ? static_cast<size_t>(id) * 8 + static_cast<size_t>(level) : static_cast<size_t>(id)) * 16;
    }

    bool avx2_ = false;
    bool scalar_ = false;

    uint32_t width_, height_;
    const ColourTree& tree_;
    ModelConfig config_;
    int contexts_ = 0;
    int inputs_ = 0;

    // Padded copy of the image: PAD columns each side, PAD_TOP rows above,
    // 256 outside the image.
    static constexpr int PAD = 4, PAD_TOP = 3;
    size_t stride_;
    std::vector<uint16_t> padded_;

    // Per palette index (and 256 for outside): components and luma.
    std::array<int16_t, 257> red_{}, green_{}, blue_{}, alpha_{}, luma_{};
    // Per palette index (and 256 for outside, which has 0): the node its
    // leaf lies under at tree depth 2 and at depth 3 (the leaf itself when
    // it is no deeper), coarse classes of its colour.
    std::array<uint8_t, 257> class2_{}, class3_{};
    std::vector<uint8_t> nearest_;
    int nearest_bits_ = 5;
    // Per palette index (below 256), the nearest_ entry of its own colour.
    std::array<uint8_t, 256> nearest_of_{};

    // Zeroed pages from the system, in huge pages where it allows; a bucket
    // whose check is 0 is empty.
    LargeMemory table_;
    Bucket* buckets_ = nullptr;
    size_t table_mask_ = 0;

    // Per context: the current pixel's hash and buckets.
    std::array<uint64_t, MAX_CONTEXTS> hash_{};
    std::array<Bucket*, MAX_CONTEXTS> low_{}, high_{}, flag_{};
    std::array<Slot*, MAX_CONTEXTS> slots_{};
    // Keys of the high buckets fetched ahead, per bucket depth (4, 8) for a
    // pair of sibling ancestors (the left one's id in high_cached_).
    uint64_t high_hash_[2][2][MAX_CONTEXTS] = {};
    std::array<int, 2> high_cached_{};

    // Bit-history maps: per kind, state, the slot's last bit and context,
    // 22-bit p and 10-bit count.
    // Each kind's maps are set up at its first decision.
    LargeMemory history_memory_;
    uint32_t* history_map_ = nullptr;
    std::array<bool, KINDS> history_ready_{};
    std::array<uint32_t*, MAX_CONTEXTS> history_entry_{};
    std::array<std::array<uint8_t, 2>, 256> next_state_{};

    // Match models: 0 keyed on ten neighbours, 1 on eight pixels of the row
    // above and four of the one above that. Each follows the pixel after the
    // last place its key was seen.
    struct MatchModel {
        std::vector<uint32_t> table;  // per key hash: position + 1 of its last pixel
        uint32_t mask = 0;
        uint32_t* slot = nullptr;  // the current pixel's entry
        size_t ptr = 0;
        bool on = false;
        uint32_t len = 0;  // predictions in a row that came true
        int pred = -1;
        int q = 0;  // quantised len
        std::array<uint32_t, 128> map{};  // by q and the flag; match 2 also by its agreement level
        uint32_t* entry = nullptr;
        int expect = -1;  // the predicted bit of the current decision, or -1
    };
    // Model 2 has no table: it follows the offset (dx, dy) to an earlier
    // pixel that predicted the pixel above (or, failing that, W) right.
    MatchModel match_[3];
    // How many of the six nearest neighbours match 2's offset agrees with,
    // halved: 0 .. 3 (0 when it is off).
    int agreement_level_ = 0;
    std::vector<int32_t> offset_[2];  // dx, dy per column; the row above and this one take turns
    // The last eight distinct offsets that predicted a pixel right, the latest first.
    std::array<std::array<int32_t, 2>, 8> recent_offsets_{};

    // Split-plane maps: per predictor, node and distance bucket (the
    // adaptive prediction's also by its miss level); and the joint map, per
    // node, the adaptive prediction's miss level and bucket, and the MED and
    // N + NE - NNE predictions' buckets in four. Each node's maps are set up
    // at its first decision.
    LargeMemory split_memory_, joint_memory_;
    uint32_t* split_map_ = nullptr;
    uint32_t* joint_map_ = nullptr;
    uint32_t* joint_entry_ = nullptr;
    std::array<bool, INNER_NODES> split_ready_{};
    // RGBA of the MED, mean, NNE, W + N - NW, adaptive, NW, gradient, 2N - NN,
    // WW, NN, 2W - WW and N + NE - NNE predictions.
    std::array<uint32_t*, SPLIT_PREDICTORS> split_entry_{};
    std::array<std::array<int, 4>, SPLIT_PREDICTORS> predicted_{};
    // The adaptive prediction: per component, W's value plus a weighted sum
    // of ADAPT_INPUTS differences (neighbours' values, lumas and recent
    // errors of this prediction), the 16.16 weights shared by the three
    // components and learnt after each pixel (normalised least mean
    // squares). A flagged pixel whose flag is 1 predicts W and learns
    // nothing.
    static constexpr int ADAPT_INPUTS = 32;
    std::array<int32_t, ADAPT_INPUTS> adapt_weight_{};
    std::array<std::array<int32_t, ADAPT_INPUTS>, 3> adapt_in_{};
    std::array<int32_t, 3> adapt_sum_{};   // W's value plus the rounded weighted sum
    std::array<int32_t, 3> adapt_norm_{};  // 512 plus the inputs' squares
    std::array<int32_t, 3> adapt_last_{};  // errors of the pixel coded last
    // Errors per column: the row above's, and this row's where it is coded;
    // column x at x + 1, with a 0 each side.
    std::vector<int16_t> adapt_error_[3];
    bool adapt_ran_ = false;
    // Palette model: the Gaussian weight of each used colour around the
    // adaptive, mean, N + NE - NNE and 2W - WW predictions, with a variance
    // from the prediction's recent misses, summed over the leaves in left-to-right order
    // (prefix_[j][k] holds the first k), so that a node's weight is the
    // difference at the ends of its run of leaves.
    int leaves_ = 0;
    std::array<uint8_t, 256> leaf_place_{};  // per used colour, its place among the leaves
    alignas(32) std::array<int32_t, 256> leaf_red_{}, leaf_green_{}, leaf_blue_{};
    // The same as 16-bit pairs: red | green << 16, and blue | 0 << 16.
    alignas(32) std::array<uint32_t, 256> leaf_rg_{}, leaf_b_{};
    alignas(32) std::array<int32_t, 256> leaf_luma_{};
    static constexpr int GAUSS_PREDICTIONS = 4;
    // The split predictors the Gaussians sit on.
    static constexpr int GAUSS_SOURCE[GAUSS_PREDICTIONS] = {4, 1, 11, 10};
    alignas(32) std::array<std::array<uint32_t, 256>, GAUSS_PREDICTIONS> gauss_index_{};
    std::array<std::array<uint32_t, 257>, GAUSS_PREDICTIONS> prefix_{};
    // Per inner node (compact id): its first leaf, its right child's first
    // leaf and the end of its run.
    std::array<std::array<uint16_t, 3>, INNER_NODES> leaf_run_{};
    // How far each Gaussian's prediction missed, 3 dr^2 + 4 dg^2 + 2 db^2
    // from the colour coded, per column (and two columns each side, always
    // 0) for this row and the two above, which take turns; and the sums of
    // the misses at W, WW, NWW, NW, N, NE, NEE and NN for the pixel being
    // coded, which set the Gaussians' spread.
    static constexpr int MISS_PAD = 2;
    std::vector<uint32_t> miss_[3];
    std::array<uint32_t, GAUSS_PREDICTIONS> near_miss_{};
    // The same for the misses' luma part, (3 dr + 4 dg + 2 db)^2.
    std::vector<uint32_t> luma_miss_[3];
    std::array<uint32_t, GAUSS_PREDICTIONS> near_luma_miss_{};
    // Learnt spreads of Gaussian 0 (the adaptive prediction's): per part (0
    // along the luma, 1 across), activity level and half-octave of the
    // part's miss sum at the neighbours, the average of that part's miss at
    // the pixels coded there (in 1/16), and how many those were (up to 255).
    // masses_made_: this pixel's Gaussians were made (spread_bucket_ holds
    // the entries used).
    static constexpr int SPREAD_BUCKETS = 8 * 64;
    std::array<std::array<int32_t, SPREAD_BUCKETS>, 2> spread_mean_{};
    std::array<std::array<uint8_t, SPREAD_BUCKETS>, 2> spread_seen_{};
    std::array<uint16_t, 2> spread_bucket_{};
    bool masses_made_ = false;
    // The four Gaussians also as one mixture: each one's share of it (in
    // 1/65536, per which of them missed least at the neighbours: mix_best_),
    // learnt from how much of the mixture's weight each gave the colour
    // coded; and for this pixel each one's share over its total mass (x
    // 2^24), so that a node's weight in the mixture is the sum over the
    // Gaussians of that times their mass in the node.
    std::array<std::array<int32_t, GAUSS_PREDICTIONS>, GAUSS_PREDICTIONS> mix_share_{};
    std::array<uint64_t, GAUSS_PREDICTIONS> mix_scale_{};
    int mix_best_ = 0;
    int act_ = 0;
    // How far the mean's prediction missed around this pixel: 0 .. 7, a
    // third of the log of its summed misses.
    int miss_level_ = 0;
    // How far the adaptive prediction missed at W, NW, N and NE: 0 .. 7, a
    // third of the log of the four misses' sum.
    int adapt_level_ = 0;

    // Mixers and probability maps.
    Mixer mixer_[MIXERS];
    // Three final mixers over the first layer's outputs, selected by kind x
    // miss level x activity, by node, and by kind x how many contexts have
    // been seen before; their outputs are averaged.
    Mixer final_[3];
    std::array<uint8_t, MAX_CONTEXTS + 1> seen_step_{};  // seen * 16 / (contexts + 1)
    std::array<uint8_t, MAX_CONTEXTS + 1> flag_seen_step_{};  // seen * 16 / (flag contexts + 1)
    // The contexts of the tree's decisions at depths 0 to 3, of those at
    // depths 4 and deeper, and of the flag.
    std::array<uint8_t, MAX_CONTEXTS> every_{}, deep_{}, flag_list_{};
    int every_count_ = 0, deep_count_ = 0, flag_count_ = 0;
    // The tree's contexts but the two blocks (0 and 35), and the same for
    // the flag's: the hashes made for every pixel.
    std::array<uint8_t, MAX_CONTEXTS> hashed_{};
    int hashed_count_ = 0;
    // The flag's contexts but the two blocks (0 and 35), whose hashes are
    // kept while their values stay (block_value_, cell_value_).
    std::array<uint8_t, MAX_CONTEXTS> flag_hashed_{};
    int flag_hashed_count_ = 0;
    uint64_t block_value_ = ~uint64_t{0}, cell_value_ = ~uint64_t{0};
    // With tiles: per column x mod period_x, and y mod period_y of the row.
    std::vector<uint16_t> tile_column_;
    int tile_row_ = 0;
    std::array<int, MIXERS> select_{};
    int eq_pattern_ = 0, luma_pattern_ = 0, column_ = 0;
    // Width of the column bands of contexts 4 and 7 and
    // of the first probability map: about width / (2 log2 width). band_ is the
    // current pixel's band, at most 63.
    int band_width_ = 1;
    int band_ = 0;
    // Per column: its sixteenth of the width (column_) and its band.
    std::vector<uint8_t> column_of_;
    std::vector<uint16_t> band_of_;
    Apm apm_node_, apm_miss_, apm_colour_;
    int W_ = 0, N_ = 0, colour_med_ = 0;
    // How much less the flag's blend without the mixers has cost lately,
    // per W == WW; it starts 2^20 (16 bits) behind.
    std::array<int64_t, 2> flag_lead_{-(int64_t{1} << 20), -(int64_t{1} << 20)};

    alignas(64) std::array<int16_t, MIXER_MAX_INPUTS> in_{};
    // The first layer's outputs and the bias: the final mixers' inputs.
    alignas(16) std::array<int16_t, 8> top_{};
    // The last decision's learning, when it has not been done yet.
    bool learn_pending_ = false, learn_tree_ = false;
    // Tree decisions learnt from so far (their bit-history maps learn from
    // one in HISTORY_STEP, their split-plane maps from one in SPLIT_STEP,
    // the first included).
    uint32_t tree_decisions_ = 0;
    static constexpr uint32_t HISTORY_STEP = 8, SPLIT_STEP = 4;
    int learn_bit_ = 0, learn_used_ = 0, learn_inputs_ = 0;
    int32_t learn_mixed_ = 32768;  // squash16 of the final mixers' mean output
};

}  // namespace nuvolk::model2
