#include "model2/format2.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "coder/binary_coder.h"
#include "common/crc32c.h"
#include "common/failure.h"
#include "model2/coder_io2.h"
#include "model2/logistic2.h"
#include "model2/mixer2.h"

namespace nuvolk::model2 {

namespace {

[[noreturn]] void fail2(int code, const char* message) { throw Failure{code, message}; }

constexpr const char* DAMAGED = "damaged ZQX file.\n";
constexpr const char* INVALID = "invalid ZQX file.\n";
constexpr int TABLE_EXTRA_BITS = 2;
constexpr int32_t BITMODEL_LIMIT = 15;
// A model gives up once, past 1 / GIVE_UP_FROM of the pixels and at least
// GIVE_UP_LEAST pixels (a small image's first rows say little, and cost
// little), its output runs above GIVE_UP_MARGIN / 256 of the plain coding's
// share.
constexpr uint64_t GIVE_UP_FROM = 16, GIVE_UP_LEAST = 4096, GIVE_UP_MARGIN = 256;

int ceil_log2(uint64_t v) {
    int b = 0;
    while ((uint64_t{1} << b) < v) ++b;
    return b;
}

// Adaptive bit probabilities for the palette section: 16 bits, moved by
// 2 / (2n + 3) of the error after n earlier bits, the rate ending at
// 2 / (2 LIMIT + 3).
struct BitModel {
    int32_t p = 32768;
    int32_t n = 0;
    uint32_t p1() const { return static_cast<uint32_t>(std::clamp<int32_t>(p, 32, 65503)); }
    void update(int bit) {
        p += 2 * ((bit ? 65535 : 0) - p) / (2 * n + 3);
        if (n < BITMODEL_LIMIT) ++n;
    }
};

// The palette section: the used-colour bitmap, then the entries. An entry
// may repeat the one before (one flag); otherwise each component's value is
// coded from its top bit down, every bit predicted by eight adaptive
// histograms of the value's difference from a reference (the previous
// entry's component as the classic predictor extends it, none, this entry's
// previous component, the component of the most similar earlier entry, the
// previous entry's component, the component of the entry two back, that of
// the second most similar entry, and the entry two back's component as the
// classic predictor extends it; most of them shared by red, green and blue),
// the bit probability being the histogram mass of the values that go on
// with a one. Two more inputs follow the bits of the previous entry's and
// the most similar entry's component while the bits so far are theirs. All
// are mixed by a small logistic mixer per (component, pair of bit levels),
// whose output a probability map (by whether the bits so far are those two
// references') refines.
struct PaletteCoder {
    static constexpr int MODELS = 8;
    // Histograms that learn a difference together with its neighbours
    // (quantisers place colours close to, seldom exactly on, a reference):
    // all but "none" and "this entry's previous component", whose exact
    // values count (greys, constant offsets).
    static constexpr uint32_t SPREAD_MODELS = 0xff & ~((1u << 1) | (1u << 2));
    // Histograms that red, green and blue share (their colour levels and
    // steps are alike): all but those of the two cross-component references.
    static constexpr uint32_t SHARED_MODELS = 0xff & ~((1u << 0) | (1u << 2));
    static constexpr uint32_t STEP = 16;  // sharp histograms' increment (counts start at 1)
    static constexpr int32_t RATE_BASE = 873, RATE_EXTRA = 83840, RATE_HALF = 32;  // mixer rate, 1/65536
    static constexpr int32_t WEIGHT0 = 13000;  // initial model weight, 16.16
    static constexpr int16_t BIAS = 77;
    static constexpr int32_t REPEAT_P0 = 4096;
    static constexpr int MAP_RATE = 5;

    // A spread histogram's increment at difference d from the value coded.
    static constexpr uint32_t spread(int d) {
        return d == 0 ? 32 : std::max(1, 16 >> (d < 0 ? -d : d));
    }

    BitModel used[2];
    // "This entry repeats the one before", by (entry used, previous entry
    // repeated): rare at first, and runs of them (unused tails) soon cheap.
    BitModel repeat[4] = {{REPEAT_P0}, {}, {REPEAT_P0}, {}};
    uint32_t hist[4][MODELS][256];  // red's stand for green's and blue's where shared
    // Per (followed reference, component, bit level, whether the bits so far
    // are the reference's): how often the bit is the reference's bit.
    static constexpr int FOLLOWED[2] = {4, 3};  // the previous entry, the most similar one
    static constexpr int INPUTS = MODELS + 3;   // the histograms, the two followed, the bias
    BitModel follows[2][4][8][2];
    int32_t weight[4][4][INPUTS];
    uint32_t uses[4][4] = {};
    Apm map;  // by whether the bits so far are the followed references'

    PaletteCoder() {
        for (auto& component : hist)
            for (auto& h : component) std::fill(std::begin(h), std::end(h), 1u);
        for (auto& component : weight)
            for (auto& w : component) {
                std::fill(std::begin(w), std::end(w), 0);
                std::fill(w, w + MODELS, WEIGHT0);
            }
        map.init(4, MAP_RATE);
    }

    uint32_t* histogram(int k, int m) { return hist[k < 3 && ((SHARED_MODELS >> m) & 1) ? 0 : k][m]; }

    template <class Io>
    int code_used(Io& io, int bit, int previous) {
        bit = io.code(bit, used[previous].p1());
        used[previous].update(bit);
        return bit;
    }

    // Codes (or decodes) v of component k against the models' references.
    template <class Io>
    int code_value(Io& io, int v, int k, const int (&ref)[MODELS]) {
        int lo = 0;
        for (int level = 0; level < 8; ++level) {
            const int half = 128 >> level;
            alignas(16) int16_t x[INPUTS];
            for (int m = 0; m < MODELS; ++m) {
                const uint32_t* h = histogram(k, m);
                uint32_t m0 = 0, m1 = 0;
                for (int j = 0; j < half; ++j) {
                    m0 += h[(lo + j - ref[m]) & 255];
                    m1 += h[(lo + half + j - ref[m]) & 255];
                }
                uint32_t p1 = static_cast<uint32_t>((static_cast<uint64_t>(m1) << 16) / (m0 + m1));
                x[m] = static_cast<int16_t>(stretch16(p1));
            }
            BitModel* follow[2];
            int follow_bit[2];
            int on_paths = 0;
            for (int q = 0; q < 2; ++q) {
                const int r = ref[FOLLOWED[q]];
                const bool on_path = ((lo ^ r) & ~(2 * half - 1) & 255) == 0;
                follow[q] = &follows[q][k][level][on_path ? 1 : 0];
                on_paths |= (on_path ? 1 : 0) << q;
                follow_bit[q] = (r >> (7 - level)) & 1;
                const uint32_t same = follow[q]->p1();
                x[MODELS + q] = static_cast<int16_t>(stretch16(follow_bit[q] ? same : 65536 - same));
            }
            x[MODELS + 2] = BIAS;
            int32_t* w = weight[k][level >> 1];
            uint32_t& n = uses[k][level >> 1];
            int32_t s = std::clamp(dot_product(x, w, INPUTS), -2047, 2047);
            int32_t p = squash16(s);
            const int32_t mapped = map.refine(s, static_cast<uint32_t>(on_paths));
            int bit = io.code((v >> (7 - level)) & 1, static_cast<uint32_t>(std::clamp((p + mapped) >> 1, 32, 65503)));
            const int32_t rate = RATE_BASE + RATE_EXTRA / static_cast<int32_t>(n + RATE_HALF);
            int32_t e = (((bit << 16) - p) * rate) >> 8;
            train_weights(x, w, INPUTS, e);
            for (int q = 0; q < 2; ++q) follow[q]->update(bit == follow_bit[q]);
            ++n;
            map.update(bit);
            if (bit) lo += half;
        }
        for (int m = 0; m < MODELS; ++m) {
            uint32_t* h = histogram(k, m);
            if ((SPREAD_MODELS >> m) & 1)
                for (int d = -7; d <= 7; ++d) h[(lo - ref[m] + d) & 255] += spread(d);
            else
                h[(lo - ref[m]) & 255] += STEP;
        }
        return lo;
    }
};

template <class Io>
void code_palette(Io& io, PaletteCoder& pc, std::vector<PaletteEntry>& palette, std::array<bool, 256>& used,
                  bool alpha, bool has_pixels) {
    const size_t count = palette.size();
    if (has_pixels) {
        if (count == 1) {
            used[0] = true;
        } else {
            int previous = 1;
            for (size_t i = 0; i < count; ++i) {
                used[i] = pc.code_used(io, used[i] ? 1 : 0, previous) != 0;
                previous = used[i] ? 1 : 0;
            }
        }
    }
    const int components = alpha ? 4 : 3;
    auto component = [](const PaletteEntry& e, int k) {
        return k == 0 ? e.red : (k == 1 ? e.green : (k == 2 ? e.blue : e.alpha));
    };
    int prev[4] = {0, 0, 0, 255};
    int prev2[4] = {0, 0, 0, 255};
    int repeated = 0;
    for (size_t i = 0; i < count; ++i) {
        PaletteEntry& e = palette[i];
        uint8_t* c[4] = {&e.red, &e.green, &e.blue, &e.alpha};
        if (i > 0) {
            bool same = true;
            for (int k = 0; k < components; ++k) same = same && *c[k] == prev[k];
            BitModel& m = pc.repeat[(used[i] ? 2 : 0) + repeated];
            repeated = io.code(same ? 1 : 0, m.p1());
            m.update(repeated);
            if (repeated) {
                for (int k = 0; k < components; ++k) *c[k] = static_cast<uint8_t>(prev[k]);
                for (int k = 0; k < 4; ++k) prev2[k] = prev[k];
                continue;
            }
        }
        for (int k = 0; k < components; ++k) {
            // The two most similar earlier entries: for red, the ones most
            // like the previous entry (their successors' reds are the
            // references; the first of equals wins); later, the ones most
            // like this entry's components so far (the last of equals wins).
            int similar = -1, second = -1;
            int best = 1 << 30, best2 = 1 << 30;
            auto consider = [&](int d, int j, bool later_wins) {
                if (d < best || (later_wins && d == best)) {
                    best2 = best;
                    second = similar;
                    best = d;
                    similar = j;
                } else if (d < best2) {
                    best2 = d;
                    second = j;
                }
            };
            if (k == 0) {
                for (size_t j = 0; j + 1 < i; ++j) {
                    int d = 0;
                    for (int t = 0; t < components; ++t) d += std::abs(component(palette[j], t) - prev[t]);
                    consider(d, static_cast<int>(j) + 1, false);
                }
            } else {
                for (size_t j = 0; j < i; ++j) {
                    int d = 0;
                    for (int t = 0; t < k; ++t) d += std::abs(component(palette[j], t) - *c[t]);
                    consider(d, static_cast<int>(j), true);
                }
            }
            const int predicted = ((k == 1 || k == 2) ? *c[k - 1] + prev[k] - prev[k - 1] : prev[k]) & 255;
            auto from = [&](int j) { return j >= 0 ? component(palette[static_cast<size_t>(j)], k) : predicted; };
            const int ref[PaletteCoder::MODELS] = {
                predicted,
                0,
                k > 0 ? *c[k - 1] : prev[0],
                from(similar),
                prev[k],
                prev2[k],
                from(second),
                k > 0 ? (*c[k - 1] + prev2[k] - prev2[k - 1]) & 255 : prev2[0]};
            *c[k] = static_cast<uint8_t>(pc.code_value(io, *c[k], k, ref));
        }
        for (int k = 0; k < 4; ++k) {
            prev2[k] = prev[k];
            prev[k] = *c[k];
        }
    }
}

// The tree section: whether the axes are weighted and whether the tree is
// deep, each at a low probability, then each chosen split's left count as
// count - lo in ceil(log2(hi - lo + 1)) bits, top bit first, at probability
// 1/2.
constexpr uint32_t WEIGHTED_AXES_P1 = 2048;
constexpr uint32_t DEEP_TREE_P1 = 2048;

template <class Io>
int code_split_bits(Io& io, int value, int range) {
    int v = 0;
    for (int b = ceil_log2(static_cast<uint64_t>(range) + 1) - 1; b >= 0; --b)
        v |= io.code((value >> b) & 1, 32768) << b;
    return v;
}

// How often each colour is coded by the tree: among the pixels not given
// by the "equals W" flag.
using ColourCounts = std::array<uint64_t, 256>;
ColourCounts tree_coded_counts(const PaletteImage& image) {
    ColourCounts count{};
    const size_t w = image.width;
    const uint8_t* px = image.indices.data();
    for (size_t y = 0, i = 0; y < image.height; ++y)
        for (size_t x = 0; x < w; ++x, ++i) {
            const int v = px[i];
            if (y > 0 && x > 0 && x + 1 < w) {
                const int W = px[i - 1];
                if (v == W && W == px[i - w] && W == px[i - w - 1] && W == px[i - w + 1]) continue;
            }
            ++count[static_cast<size_t>(v)];
        }
    return count;
}

// The encoder's left counts: the count at which the colours on each side
// are about equally frequent among the pixels the tree codes, so that
// frequent colours need fewer decisions.
ColourTree frequency_tree(const PaletteImage& image, const ColourCounts& count, const std::vector<PaletteEntry>& palette,
                          const std::array<bool, 256>& used, bool weighted_axes, bool deep) {
    auto choose = [&](const ChosenSplit& split, const int* colours, int n) {
        uint64_t total = 0, left = 0, best_gap = UINT64_MAX;
        for (int i = 0; i < n; ++i) total += count[static_cast<size_t>(colours[i])];
        int best = split.left;
        for (int m = 1; m <= split.hi; ++m) {
            left += count[static_cast<size_t>(colours[m - 1])];
            const uint64_t gap = 2 * left > total ? 2 * left - total : total - 2 * left;
            if (m >= split.lo && gap < best_gap) {
                best_gap = gap;
                best = m;
            }
        }
        return best;
    };
    return build_colour_tree(palette, used, image.has_alpha, choose, weighted_axes, deep);
}

// Whether to code on the deep tree: it must save at least 7.5 % of the
// decisions the shallow one needs for the tree-coded pixels, over at least
// 16384 of them. (Measured on the corpus: the images that pass gain or lose
// a few bytes on it; the 256-colour photos save only 4 to 7 % and lose up to
// 0.3 % of their bytes.)
bool deep_tree_pays(const ColourCounts& count, const ColourTree& shallow, const ColourTree& deep) {
    uint64_t pixels = 0, shallow_decisions = 0, deep_decisions = 0;
    for (size_t c = 0; c < 256; ++c) {
        pixels += count[c];
        shallow_decisions += count[c] * shallow.depth_of[c];
        deep_decisions += count[c] * deep.depth_of[c];
    }
    return pixels >= 16384 && 40 * deep_decisions <= 37 * shallow_decisions;
}

// Over the palette (red, green, blue, alpha per entry; alpha 255 throughout
// without alpha) and then the indices.
uint32_t image_crc(const PaletteImage& image) {
    std::vector<uint8_t> pal;
    for (const PaletteEntry& e : image.palette)
        pal.insert(pal.end(), {e.red, e.green, e.blue, image.has_alpha ? e.alpha : uint8_t{255}});
    uint32_t crc = crc32c(0, pal.data(), pal.size());
    return crc32c(crc, image.indices.data(), image.indices.size());
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t byte() {
        if (pos >= size) fail2(exit_code::DATA_EXHAUSTED, INVALID);
        return data[pos++];
    }
    uint32_t u16() {
        uint32_t lo = byte();
        return lo | (byte() << 8);
    }
    uint64_t varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            uint32_t b = byte();
            v |= static_cast<uint64_t>(b & 127) << shift;
            if (!(b & 128)) return v;
        }
        fail2(exit_code::DATA_EXHAUSTED, INVALID);
    }
};

Header2 read_fields(Reader& r) {
    Header2 h;
    h.width = r.u16();
    h.height = r.u16();
    h.palette_size = r.byte() + 1;
    uint32_t flags = r.byte();
    if (flags > 1) fail2(exit_code::DATA_EXHAUSTED, DAMAGED);
    h.has_alpha = flags & 1;
    uint32_t source = r.byte();
    if (source > 3) fail2(exit_code::DATA_EXHAUSTED, DAMAGED);
    h.source = static_cast<SourceKind>(source);
    return h;
}

// The configuration without a model (for noise): each index as its path down
// the colour tree, each bit at the share of the used colours on the one side.
template <bool ENCODE, class Io>
void code_uniform(Io& io, const ColourTree& tree, size_t pixels, uint8_t* indices) {
    if (tree.used_count <= 1) {
        if (!ENCODE) std::memset(indices, tree.used_count == 1 ? tree.leaf[1] : 0, pixels);
        return;
    }
    std::array<uint32_t, TREE_NODES> count{};
    for (int node = TREE_NODES - 1; node >= 1; --node) {
        if (tree.leaf[node] >= 0) count[node] = 1;
        else if (tree.leaf[node] == -2) count[node] = count[2 * node] + count[2 * node + 1];
    }
    for (size_t i = 0; i < pixels; ++i) {
        const int leaf = ENCODE ? tree.node_of[indices[i]] : 0, depth = ENCODE ? tree.depth_of[indices[i]] : 0;
        int node = 1, level = 0;
        while (tree.leaf[node] == -2) {
            uint32_t p1 = (count[2 * node + 1] << 16) / count[node];
            int bit = ENCODE ? (leaf >> (depth - level - 1)) & 1 : 0;
            node = 2 * node + io.code(bit, p1);
            ++level;
        }
        if (!ENCODE) indices[i] = static_cast<uint8_t>(tree.leaf[node]);
        if ((i & 4095) == 0 && io.exhausted()) return;
    }
}

// Table bits 10 .. 22 as 1 .. 13 in the low four bits (0: no model, and then
// the whole byte is 0), the scan order, tiles and the rate set.
uint8_t config_byte(const ModelConfig& c) {
    if (c.table_bits == 0) return 0;
    return static_cast<uint8_t>((c.table_bits - 9) | (c.serpentine ? 16 : 0) | (c.tiles ? 32 : 0) | (c.rate_set << 6));
}

// Codes the body in one configuration into out. With give_up, a model that
// passes its limit stops where it is: the result is false and out unusable.
// pixels_start (if given) receives where in out the pixels' coding begins.
bool encode_with(const PaletteImage& image, const std::vector<PaletteEntry>& palette_in,
                 const std::array<bool, 256>& used_in, const ColourTree& tree, const ModelConfig& config,
                 Kernels kernels, std::vector<uint8_t>& out, const GiveUp* give_up = nullptr,
                 size_t* pixels_start = nullptr) {
    out.push_back(config_byte(config));
    if (config.tiles) {
        put16(out, config.period_x);
        put16(out, config.period_y);
    }
    BinaryEncoder coder(out);
    EncodeIo io{coder};
    auto pc = std::make_unique<PaletteCoder>();
    std::vector<PaletteEntry> palette = palette_in;
    std::array<bool, 256> used = used_in;
    code_palette(io, *pc, palette, used, image.has_alpha, image.pixel_count() > 0);
    if (image.pixel_count() > 0) {
        io.code(tree.weighted_axes ? 1 : 0, WEIGHTED_AXES_P1);
        io.code(tree.deep ? 1 : 0, DEEP_TREE_P1);
    }
    for (int i = 0; i < tree.chosen_count; ++i) {
        const ChosenSplit& c = tree.chosen[static_cast<size_t>(i)];
        code_split_bits(io, c.left - c.lo, c.hi - c.lo);
    }
    if (pixels_start != nullptr) *pixels_start = coder.size();
    if (config.table_bits == 0) {
        code_uniform<true>(io, tree, image.pixel_count(), const_cast<uint8_t*>(image.indices.data()));
    } else {
        GiveUp rule;
        if (give_up != nullptr) {
            rule = *give_up;
            rule.start = coder.size();
            io.give_up = &rule;
        }
        PixelModel2 model(image.width, image.height, palette_in, tree, config, kernels);
        model.run<true>(io, const_cast<uint8_t*>(image.indices.data()));
    }
    coder.finish();
    return !io.gave_up;
}

// Whether the image looks dithered by error diffusion that ran serpentine,
// the case where coding it serpentine pays. A pixel takes a larger share of
// the error of the pixel above it on the side the row above was scanned
// from, so its high-pass luma correlates more with that of the pixel above
// on that side: which side flips with the row's parity after such dithering
// and stays put after raster dithering (or none). The difference between
// the parities must be over 1 % of the correlation with the pixel straight
// above.
bool diffusion_alternates(const PaletteImage& image, const std::vector<PaletteEntry>& palette) {
    const uint32_t w = image.width, h = image.height;
    if (w < 8 || h < 8 || image.pixel_count() < 65536) return false;
    std::array<int32_t, 256> luma{};
    for (size_t c = 0; c < palette.size(); ++c) luma[c] = 3 * palette[c].red + 4 * palette[c].green + 2 * palette[c].blue;
    std::vector<int32_t> d[2];
    d[0].assign(w, 0);
    d[1].assign(w, 0);
    auto L = [&](uint32_t x, uint32_t y) { return luma[image.indices[static_cast<size_t>(y) * w + x]]; };
    int64_t side[2] = {0, 0}, straight = 0;
    for (uint32_t y = 1; y + 1 < h; ++y) {
        std::vector<int32_t>& cur = d[y & 1];
        for (uint32_t x = 1; x + 1 < w; ++x)
            cur[x] = (4 * L(x, y) - L(x - 1, y) - L(x + 1, y) - L(x, y - 1) - L(x, y + 1));
        if (y < 2) continue;
        const std::vector<int32_t>& up = d[(y - 1) & 1];
        int64_t sum = 0;
        for (uint32_t x = 2; x + 2 < w; ++x) {
            sum += static_cast<int64_t>(cur[x]) * (up[x + 1] - up[x - 1]);
            straight += std::abs(static_cast<int64_t>(cur[x]) * up[x]);
        }
        side[(y - 1) & 1] += sum;
    }
    return (side[1] - side[0]) * 100 > straight;
}

}  // namespace

Header2 read_header_v2(const uint8_t* data, size_t size) {
    Reader r{data, size};
    return read_fields(r);
}

void detect_periods(const PaletteImage& image, uint16_t& period_x, uint16_t& period_y) {
    period_x = period_y = 0;
    const uint32_t w = image.width, h = image.height;
    const uint8_t* px = image.indices.data();
    auto best_peak = [](const std::vector<uint64_t>& m, uint64_t samples) {
        int best = 0;
        uint64_t best_excess = 0;
        for (size_t p = 2; p + 1 < m.size(); ++p) {
            uint64_t side = std::max(m[p - 1], m[p + 1]);
            if (m[p] * 2 < side * 3) continue;
            uint64_t excess = m[p] - side;
            if (excess * 50 < samples) continue;
            if (excess > best_excess) {
                best_excess = excess;
                best = static_cast<int>(p);
            }
        }
        return best;
    };
    const uint32_t max_x = std::min<uint32_t>(256, w / 2), max_y = std::min<uint32_t>(256, h / 2);
    // Repeats of the most common colour are not counted: on a sheet of tiles
    // that is mostly background they would drown the tiles' own repeats.
    std::array<uint64_t, 256> count{};
    for (uint8_t v : image.indices) ++count[v];
    const int background = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
    // How often a sampled line (a row, or a column copied out) repeats
    // itself p places on, for each p: counted per line in 32 bits (a line is
    // at most 65,535 long), in a loop the compiler can vectorise.
    auto count_repeats = [&](const uint8_t* line, uint32_t length, uint32_t max_p, std::vector<uint64_t>& m) {
        for (uint32_t p = 1; p <= max_p + 1 && p < length; ++p) {
            uint32_t same = 0;
            for (uint32_t i = p; i < length; ++i) same += (line[i] == line[i - p]) & (line[i] != background);
            m[p] += same;
        }
    };
    if (max_x >= 3) {
        std::vector<uint64_t> m(max_x + 2, 0);
        uint64_t samples = 0;
        uint32_t step = static_cast<uint32_t>(std::max<uint64_t>(1, static_cast<uint64_t>(w) * h * max_x / (1u << 24)));
        for (uint32_t y = 0; y < h; y += step) {
            count_repeats(px + static_cast<size_t>(y) * w, w, max_x, m);
            samples += w;
        }
        period_x = static_cast<uint16_t>(best_peak(m, samples));
    }
    if (max_y >= 3) {
        std::vector<uint64_t> m(max_y + 2, 0);
        std::vector<uint8_t> column(h);
        uint64_t samples = 0;
        uint32_t step = static_cast<uint32_t>(std::max<uint64_t>(1, static_cast<uint64_t>(w) * h * max_y / (1u << 24)));
        for (uint32_t x = 0; x < w; x += step) {
            for (uint32_t y = 0; y < h; ++y) column[y] = px[static_cast<size_t>(y) * w + x];
            count_repeats(column.data(), h, max_y, m);
            samples += h;
        }
        period_y = static_cast<uint16_t>(best_peak(m, samples));
    }
}

// Whether the image may be noise, where the model can give up early: each
// index equals its left and its upper neighbour at most twice as often as
// two indices drawn from its histogram at random are equal, and it is the
// index that last followed the same six neighbours (W, N, NW, NE, WW, NN)
// no more often either (which an image that repeats itself anywhere is).
// The image is judged on the whole, so that the model does not give up on
// one that starts as noise and goes on otherwise.
bool may_be_noise(const PaletteImage& image) {
    const uint64_t w = image.width, h = image.height, pixels = image.pixel_count();
    std::array<uint64_t, 256> count{};
    for (uint8_t v : image.indices) ++count[v];
    unsigned __int128 chance = 0;  // pixels^2 times the chance
    for (uint64_t c : count) chance += static_cast<unsigned __int128>(c) * c;
    const unsigned __int128 square = static_cast<unsigned __int128>(pixels) * pixels;
    auto near_chance = [&](uint64_t same, uint64_t pairs) {
        return static_cast<unsigned __int128>(same) * square <= 2 * chance * pairs;
    };
    const uint8_t* v = image.indices.data();
    uint64_t same_w = 0, same_n = 0;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const uint64_t i = y * w + x;
            same_w += x > 0 && v[i] == v[i - 1];
            same_n += y > 0 && v[i] == v[i - w];
        }
    if (!near_chance(same_w, (w - 1) * h) || !near_chance(same_n, w * (h - 1))) return false;
    const int bits = std::clamp(ceil_log2(pixels) + 1, 10, 20);
    std::vector<uint16_t> last(size_t{1} << bits, 0);  // index + 1 after each context's hash, 0 none yet
    uint64_t predicted = 0;
    auto at = [&](uint64_t x, uint64_t y, int dx, int dy) -> uint64_t {
        const int64_t sx = static_cast<int64_t>(x) + dx, sy = static_cast<int64_t>(y) + dy;
        return sx < 0 || sy < 0 || sx >= static_cast<int64_t>(w) ? 256 : v[static_cast<uint64_t>(sy) * w + static_cast<uint64_t>(sx)];
    };
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            uint64_t key = at(x, y, -1, 0) | at(x, y, 0, -1) << 9 | at(x, y, -1, -1) << 18 | at(x, y, 1, -1) << 27 |
                           at(x, y, -2, 0) << 36 | at(x, y, 0, -2) << 45;
            key *= 0x9E3779B97F4A7C15ull;
            uint16_t& entry = last[static_cast<size_t>(key >> (64 - bits))];
            const uint8_t here = v[y * w + x];
            predicted += entry == here + 1u;
            entry = static_cast<uint16_t>(here + 1u);
        }
    return near_chance(predicted, pixels);
}

std::vector<ModelConfig> candidate_configs(const PaletteImage& image, int level, uint64_t memory_budget, Scan scan) {
    ModelConfig base;
    uint64_t pixels = image.pixel_count();
    base.table_bits = static_cast<uint8_t>(std::clamp(ceil_log2(pixels) + TABLE_EXTRA_BITS, 10, 21));
    if (memory_budget != 0) {
        while (base.table_bits > 10 &&
               model_memory(image.width, image.height, base) + pixels > memory_budget)
            --base.table_bits;
        if (model_memory(image.width, image.height, base) + pixels > memory_budget)
            fail2(exit_code::NO_MEMORY, "out of memory.\n");
    }
    uint16_t px = 0, py = 0;
    if (pixels >= 256) detect_periods(image, px, py);
    std::vector<ModelConfig> list;
    ModelConfig c = base;
    if (px && py) {
        c.tiles = true;
        c.period_x = px;
        c.period_y = py;
    }
    c.serpentine = scan == Scan::serpentine;
    list.push_back(c);
    int wanted = level >= 9 ? 4 : (level >= 7 ? 2 : 1);
    if (c.tiles && static_cast<int>(list.size()) < wanted) {
        ModelConfig off = base;
        list.push_back(off);
    }
    for (uint8_t r = 1; r < 4 && static_cast<int>(list.size()) < wanted; ++r) {
        ModelConfig v = c;
        v.rate_set = r;
        list.push_back(v);
    }
    return list;
}

void encode_v2(const PaletteImage& image, const Encode2Options& options, std::vector<uint8_t>& out) {
    if (image.width > 65535 || image.height > 65535) fail2(exit_code::GENERAL, "too large image.\n");
    if (image.palette.empty() || image.palette.size() > 256) fail2(exit_code::GENERAL, "invalid palette.\n");
    if (image.indices.size() != image.pixel_count()) fail2(exit_code::GENERAL, "invalid image.\n");
    std::array<bool, 256> used{};
    for (uint8_t v : image.indices) used[v] = true;
    for (size_t c = image.palette.size(); c < 256; ++c)
        if (used[c]) fail2(exit_code::GENERAL, "invalid image.\n");

    put16(out, image.width);
    put16(out, image.height);
    out.push_back(static_cast<uint8_t>(image.palette.size() - 1));
    out.push_back(image.has_alpha ? 1 : 0);
    out.push_back(static_cast<uint8_t>(image.source));
    uint64_t extra = image.source_extra.size();
    do {
        out.push_back(static_cast<uint8_t>((extra & 127) | (extra > 127 ? 128 : 0)));
        extra >>= 7;
    } while (extra);
    out.insert(out.end(), image.source_extra.begin(), image.source_extra.end());

    std::vector<PaletteEntry> palette = image.palette;
    if (!image.has_alpha)
        for (PaletteEntry& e : palette) e.alpha = 255;
    // Weighted axes pay on images of few colours (measured on the corpus: the
    // 16-colour images gain, the 256-colour ones lose).
    int used_count = 0;
    for (bool u : used) used_count += u;
    const bool weighted_axes = used_count >= 3 && used_count <= 16;
    const ColourCounts counts = tree_coded_counts(image);
    ColourTree tree = frequency_tree(image, counts, palette, used, weighted_axes, options.tree == TreeShape::deep);
    if (options.tree == TreeShape::choose) {
        ColourTree deep_tree = frequency_tree(image, counts, palette, used, weighted_axes, true);
        if (deep_tree_pays(counts, tree, deep_tree)) tree = deep_tree;
    }
    const bool deep = tree.deep;
    std::vector<ModelConfig> configs = candidate_configs(image, options.level, options.memory_budget, options.scan);
    std::vector<uint8_t> best;
    try {
        if (options.scan == Scan::choose) {
            if (options.level >= 7) {
                // Both orders of the first configuration in full.
                ModelConfig other = configs[0];
                other.serpentine = true;
                configs.insert(configs.begin() + 1, other);
            } else if (diffusion_alternates(image, palette)) {
                for (ModelConfig& c : configs) c.serpentine = true;
            }
        }
        // Noise: the model may not beat coding every index at the share of
        // the used colours. Where the image may be noise, that coding (which
        // is cheap) comes first, and a model that runs behind it gives up.
        const uint64_t pixels = image.pixel_count();
        const bool plain_may_pay = pixels > 0 && tree.used_count >= 2;
        ModelConfig none;
        none.table_bits = 0;
        std::vector<uint8_t> plain;
        GiveUp give_up;
        const GiveUp* rule = nullptr;
        if (plain_may_pay && may_be_noise(image)) {
            size_t start = 0;
            encode_with(image, palette, used, tree, none, options.kernels, plain, nullptr, &start);
            give_up.from = static_cast<size_t>(std::max(pixels / GIVE_UP_FROM, GIVE_UP_LEAST));
            give_up.limit = (plain.size() - start) * GIVE_UP_MARGIN / 256;
            give_up.pixels = pixels;
            rule = &give_up;
        }
        size_t best_config = 0;
        for (size_t i = 0; i < configs.size(); ++i) {
            std::vector<uint8_t> body;
            if (!encode_with(image, palette, used, tree, configs[i], options.kernels, body, rule)) continue;
            if (best.empty() || body.size() < best.size()) {
                best.swap(body);
                best_config = i;
            }
        }
        // Levels 8 and 9: the best configuration on the median tree of plain
        // axes too (for few colours also a second axis rule: it pays more
        // than the median on the default's axes), and level 9 on the tree of
        // the other axis rule.
        std::vector<ColourTree> others;
        if (options.level >= 8 && tree.chosen_count > 0) others.push_back(build_colour_tree(palette, used, image.has_alpha));
        if (options.level >= 9 && tree.used_count > 2) others.push_back(frequency_tree(image, counts, palette, used, !weighted_axes, deep));
        for (const ColourTree& other : others) {
            std::vector<uint8_t> body;
            if (!encode_with(image, palette, used, other, configs[best_config], options.kernels, body, rule)) continue;
            if (best.empty() || body.size() < best.size()) best.swap(body);
        }
        if (plain_may_pay &&
            (best.empty() ||
             best.size() * 8 >= pixels * static_cast<uint64_t>(31 - __builtin_clz(static_cast<uint32_t>(tree.used_count))))) {
            if (plain.empty()) encode_with(image, palette, used, tree, none, options.kernels, plain);
            if (best.empty() || plain.size() < best.size()) best.swap(plain);
        }
    } catch (const std::bad_alloc&) {
        fail2(exit_code::NO_MEMORY, "out of memory.\n");
    }
    out.insert(out.end(), best.begin(), best.end());
    uint32_t crc = image_crc(image);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
}

PaletteImage decode_v2(const uint8_t* data, size_t size, const Decode2Options& options) {
    if (size < 4) fail2(exit_code::DATA_EXHAUSTED, INVALID);
    Reader r{data, size - 4};
    const Header2 header = read_fields(r);
    PaletteImage image;
    image.width = header.width;
    image.height = header.height;
    const size_t count = header.palette_size;
    image.has_alpha = header.has_alpha;
    image.source = header.source;
    uint64_t extra = r.varint();
    if (extra > r.size - r.pos) fail2(exit_code::DATA_EXHAUSTED, INVALID);
    image.source_extra.assign(data + r.pos, data + r.pos + extra);
    r.pos += extra;
    uint32_t cfg = r.byte();
    ModelConfig config;
    config.table_bits = static_cast<uint8_t>(cfg & 15) + 9;
    config.serpentine = (cfg & 16) != 0;
    config.tiles = (cfg & 32) != 0;
    config.rate_set = static_cast<uint8_t>(cfg >> 6);
    if (cfg != 0 && (config.table_bits < 10 || config.table_bits > 22)) fail2(exit_code::DATA_EXHAUSTED, DAMAGED);
    if (config.tiles) {
        config.period_x = static_cast<uint16_t>(r.u16());
        config.period_y = static_cast<uint16_t>(r.u16());
        if (config.period_x == 0 || config.period_y == 0) fail2(exit_code::DATA_EXHAUSTED, DAMAGED);
    }
    const uint64_t pixels = image.pixel_count();
    if (pixels > options.max_pixels) fail2(exit_code::GENERAL, "too large image.\n");
    const uint64_t model_bytes = cfg == 0 ? 0 : model_memory(image.width, image.height, config);
    if (options.memory_budget != 0 && model_bytes + pixels > options.memory_budget)
        fail2(exit_code::NO_MEMORY, "out of memory.\n");

    try {
        BinaryDecoder coder(data + r.pos, r.size - r.pos);
        DecodeIo io{coder};
        image.palette.resize(count);
        std::array<bool, 256> used{};
        auto pc = std::make_unique<PaletteCoder>();
        code_palette(io, *pc, image.palette, used, image.has_alpha, pixels > 0);
        if (!image.has_alpha)
            for (PaletteEntry& e : image.palette) e.alpha = 255;
        image.indices.assign(pixels, 0);
        if (pixels > 0) {
            auto read_split = [&](const ChosenSplit& split, const int*, int) {
                return split.lo + code_split_bits(io, 0, split.hi - split.lo);
            };
            const bool weighted_axes = io.code(0, WEIGHTED_AXES_P1) != 0;
            const bool deep = io.code(0, DEEP_TREE_P1) != 0;
            const ColourTree tree = build_colour_tree(image.palette, used, image.has_alpha, read_split, weighted_axes, deep);
            if (cfg == 0) {
                code_uniform<false>(io, tree, pixels, image.indices.data());
            } else {
                PixelModel2 model(image.width, image.height, image.palette, tree, config, options.kernels);
                model.run<false>(io, image.indices.data());
            }
        }
        if (coder.overrun() > 4) fail2(exit_code::DATA_EXHAUSTED, INVALID);
    } catch (const std::bad_alloc&) {
        fail2(exit_code::NO_MEMORY, "out of memory.\n");
    }
    const uint8_t* tail = data + size - 4;
    uint32_t stored = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<uint32_t>(tail[3]) << 24);
    if (stored != image_crc(image)) fail2(exit_code::DATA_EXHAUSTED, DAMAGED);
    return image;
}

}  // namespace nuvolk::model2
