#include "model16/pixel_coder16.h"

#include <type_traits>

#include "model/lanes.h"
#include "model16/context_table16.h"

namespace nuvolk {

namespace {

// U[n][s] = (W_n[0] / 16) x s: the uniform share of positions 0 .. s - 1.
struct UniformTable {
    double u[8][17];
    explicit UniformTable(const InterpolationWeights& weights) {
        for (int n = 0; n < 8; ++n) {
            const double share = weights.w[n][0] * (1.0 / 16);
            for (int s = 0; s <= 16; ++s) u[n][s] = share * static_cast<double>(s);
        }
    }
};

// What the bounds of one pixel need: its top order n and, for orders 1 to n,
// the node's counts and the order's weight and total. The nodes and weights
// are read where they are (the set's nodes, the weight row of n): the set-up
// runs for every pixel. N is int, or the top order as a constant
// (std::integral_constant), for which the loops over the orders are laid out
// in full; the operations and their order are the same either way.
template <class N>
struct PixelOrdersOf {
    N n;
    const double* uniform;            // U[n]
    ContextNode16* const* node;       // node[1 .. n]
    const double* weight;             // weight[1 .. n]
    double total[9];
    double factor[9];  // weight / total, predicted_fixed

    template <bool kDivideFirst>
    void set(const ContextSet16& set, const InterpolationWeights& weights, const UniformTable& table) {
        if constexpr (std::is_same_v<N, int>) n = set.top_order;
        uniform = table.u[n];
        node = set.node;
        weight = weights.w[n];
        for (int k = 1; k <= n; ++k) total[k] = static_cast<double>(node[k]->total);
        if constexpr (kDivideFirst) {
            // Two divisions at a time, and order n alone when n is odd.
            int k = 1;
            for (; k + 1 <= n; k += 2) {
                const Pair q = Pair{weight[k], weight[k + 1]} / Pair{total[k], total[k + 1]};
                factor[k] = q[0];
                factor[k + 1] = q[1];
            }
            if (k == n) factor[k] = weight[k] / total[k];
        }
    }

    // bound(s) for the cumulative counts C[1..n] of position s. predicted_fixed
    // (kDivideFirst) adds (W[k] / total_k) x C_k, the other coders add
    // (W[k] x C_k) / total_k, order by order.
    template <bool kDivideFirst>
    int32_t bound(int s, const int32_t* c) const {
        double b = uniform[s];
        if constexpr (kDivideFirst) {
            for (int k = 1; k <= n; ++k) b = b + factor[k] * static_cast<double>(c[k]);
        } else {
            // The terms of two orders at a time, added in order.
            int k = 1;
            for (; k + 1 <= n; k += 2) {
                const Pair q = (Pair{weight[k], weight[k + 1]} *
                                Pair{static_cast<double>(c[k]), static_cast<double>(c[k + 1])}) /
                               Pair{total[k], total[k + 1]};
                b = b + q[0];
                b = b + q[1];
            }
            if (k == n) b = b + (weight[k] * static_cast<double>(c[k])) / total[k];
        }
        return static_cast<int32_t>(b * FIXED_SCALE);
    }
};

using PixelOrders = PixelOrdersOf<int>;
template <int kOrder>
using FixedOrders = PixelOrdersOf<std::integral_constant<int, kOrder>>;

// The index at position s when the predicted index m and index 0 exchange
// places (identity for m = 0); its own inverse.
inline int swap_position(int s, int m) { return s == 0 ? m : (s == m ? 0 : s); }

// Sum of the counts at positions 0 .. s - 1 of one node.
inline int32_t cumulative(const int32_t* counts, int s, int m) {
    if (s == 0) return 0;
    int32_t sum = counts[m];
    for (int t = 1; t < s; ++t) sum += counts[t == m ? 0 : t];
    return sum;
}

struct Found {
    int s;
    int32_t low, high;
};

// Positions 8 up to 14 from the cumulative counts c at 8 (bound b8), then 15.
template <bool kDivideFirst, class Orders>
Found search_up_from_8(const Orders& o, int m, int32_t target, int32_t* c, int32_t b8) {
    int32_t low = b8;
    for (int s = 8; s < 15; ++s) {
        const int index = s == m ? 0 : s;
        for (int k = 1; k <= o.n; ++k) c[k] += o.node[k]->counts[index];
        const int32_t high = o.template bound<kDivideFirst>(s + 1, c);
        if (target < high) return {s, low, high};
        low = high;
    }
    return {15, low, FIXED_TOTAL};
}

// Positions 7 down to last from the cumulative counts c at 8 (bound b8);
// otherwise position last - 1, whose lower end is given.
template <bool kDivideFirst, class Orders>
Found search_down_from_7(const Orders& o, int m, int32_t target, int32_t* c, int32_t b8, int last,
                         int32_t low_of_rest) {
    int32_t high = b8;
    for (int s = 7; s >= last; --s) {
        const int index = s == m ? 0 : s;
        for (int k = 1; k <= o.n; ++k) c[k] -= o.node[k]->counts[index];
        const int32_t low = o.template bound<kDivideFirst>(s, c);
        if (target >= low) return {s, low, high};
        high = low;
    }
    return {last - 1, low_of_rest, high};
}

// predicted_first and predicted_fixed: the predicted index (position 0) first, then the
// split at position 8, then a scan outward from the split.
template <bool kDivideFirst, class Orders>
Found search_predicted_first(const Orders& o, int m, int32_t target) {
    int32_t c[8];
    for (int k = 1; k <= o.n; ++k) c[k] = o.node[k]->counts[m];
    const int32_t b1 = o.template bound<kDivideFirst>(1, c);
    if (target < b1) return {0, 0, b1};
    for (int k = 1; k <= o.n; ++k) {
        const ContextNode16* node = o.node[k];
        c[k] = m <= 7 ? node->low_total : node->low_total - node->counts[0] + node->counts[m];
    }
    const int32_t b8 = o.template bound<kDivideFirst>(8, c);
    if (target >= b8) return search_up_from_8<kDivideFirst>(o, m, target, c, b8);
    return search_down_from_7<kDivideFirst>(o, m, target, c, b8, 2, b1);
}

// index_order: positions are indices; the search starts near the most
// frequent index m and builds the cumulative counts from the nearest end.
template <class Orders>
Found search_index_order(const Orders& o, int m, int32_t target) {
    constexpr bool F = false;
    const int n = o.n;
    int32_t c[8];
    auto set_low_totals = [&] {
        for (int k = 1; k <= n; ++k) c[k] = o.node[k]->low_total;
    };
    if (target >= FIXED_TOTAL) {
        for (int k = 1; k <= n; ++k) c[k] = o.node[k]->total - o.node[k]->counts[15];
        return {15, o.template bound<F>(15, c), FIXED_TOTAL};
    }
    if (m <= 3) {
        for (int k = 1; k <= n; ++k) c[k] = cumulative(o.node[k]->counts, m, 0);
        const int32_t bm = o.template bound<F>(m, c);
        if (m > 0 && target < bm) {
            for (int k = 1; k <= n; ++k) c[k] = 0;
            int32_t low = 0;
            for (int s = 0; s <= m - 2; ++s) {
                for (int k = 1; k <= n; ++k) c[k] += o.node[k]->counts[s];
                const int32_t high = o.template bound<F>(s + 1, c);
                if (target < high) return {s, low, high};
                low = high;
            }
            return {m - 1, low, bm};
        }
        for (int k = 1; k <= n; ++k) c[k] += o.node[k]->counts[m];
        const int32_t bm1 = o.template bound<F>(m + 1, c);
        if (target < bm1) return {m, bm, bm1};
        set_low_totals();
        const int32_t b8 = o.template bound<F>(8, c);
        if (target >= b8) return search_up_from_8<F>(o, 0, target, c, b8);
        return search_down_from_7<F>(o, 0, target, c, b8, m + 2, bm1);
    }
    if (m <= 11) {
        set_low_totals();
        const int32_t b8 = o.template bound<F>(8, c);
        if (target >= b8) return search_up_from_8<F>(o, 0, target, c, b8);
        return search_down_from_7<F>(o, 0, target, c, b8, 1, 0);
    }
    // m >= 12: from the total downward.
    for (int k = 1; k <= n; ++k) {
        int32_t sum = o.node[k]->total;
        for (int s = 15; s > m; --s) sum -= o.node[k]->counts[s];
        c[k] = sum;
    }
    const int32_t bm1 = m == 15 ? FIXED_TOTAL : o.template bound<F>(m + 1, c);
    if (m < 15 && target >= bm1) {
        int32_t d[8];
        for (int k = 1; k <= n; ++k) d[k] = o.node[k]->total;
        int32_t high = FIXED_TOTAL;
        for (int s = 15; s >= m + 2; --s) {
            for (int k = 1; k <= n; ++k) d[k] -= o.node[k]->counts[s];
            const int32_t low = o.template bound<F>(s, d);
            if (target >= low) return {s, low, high};
            high = low;
        }
        return {m + 1, bm1, high};
    }
    for (int k = 1; k <= n; ++k) c[k] -= o.node[k]->counts[m];
    const int32_t bm = o.template bound<F>(m, c);
    if (target >= bm) return {m, bm, bm1};
    set_low_totals();
    const int32_t b8 = o.template bound<F>(8, c);
    if (target < b8) return search_down_from_7<F>(o, 0, target, c, b8, 1, 0);
    int32_t low = b8;
    for (int s = 8; s <= m - 2; ++s) {
        for (int k = 1; k <= n; ++k) c[k] += o.node[k]->counts[s];
        const int32_t high = o.template bound<F>(s + 1, c);
        if (target < high) return {s, low, high};
        low = high;
    }
    return {m - 1, low, bm};
}

template <Coder16 kCoder>
void encode_pass(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                 Reporter& reporter, MemoryBudget* budget) {
    constexpr bool kDivideFirst = kCoder == Coder16::predicted_fixed;
    const UniformTable uniform(weights);
    ContextTable16 table(budget);
    ContextSet16 set;
    PixelOrders orders;
    const uint8_t* pixels = image.pixels.data();
    const int32_t width = image.width;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            table.lookup_contexts(set, build_context_key(pixels, width, x, y));
            const int index = row[x];
            int m = 0;
            int s = index;
            if constexpr (kCoder != Coder16::index_order) {
                m = ContextTable16::predict_index(set);
                s = swap_position(index, m);
            }
            orders.set<kDivideFirst>(set, weights, uniform);
            int32_t c_low[8], c_high[8];
            for (int k = 1; k <= orders.n; ++k) {
                c_low[k] = cumulative(set.node[k]->counts, s, m);
                c_high[k] = c_low[k] + set.node[k]->counts[index];
            }
            const int32_t low = orders.bound<kDivideFirst>(s, c_low);
            if constexpr (kCoder == Coder16::predicted_fixed) {
                const int32_t high = s == 15 ? FIXED_TOTAL : orders.bound<kDivideFirst>(s + 1, c_high);
                encoder.encode_interval_fixed(low, high);
            } else {
                encoder.encode_interval(low, orders.bound<kDivideFirst>(s + 1, c_high), FIXED_TOTAL);
            }
            ContextTable16::update_contexts(set, index);
        }
        reporter.row(Phase::encoding, y, image.height, RowMarks::tenths);
    }
}

template <Coder16 kCoder>
void decode_pass(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights, Reporter& reporter,
                 MemoryBudget* budget) {
    constexpr bool kDivideFirst = kCoder == Coder16::predicted_fixed;
    const UniformTable uniform(weights);
    ContextTable16 table(budget);
    ContextSet16 set;
    uint8_t* pixels = image.pixels.data();
    const int32_t width = image.width;
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            // The first pixel has nothing to build a key from; the table is
            // empty, so its top order is 0 anyway.
            const bool first = x == 0 && y == 0;
            if (first) {
                set.top_order = 0;
            } else {
                table.lookup_contexts(set, build_context_key(pixels, width, x, y));
            }
            int m;
            if constexpr (kCoder == Coder16::index_order) {
                m = set.top_order == 0 ? 0 : ContextTable16::most_frequent_index(*set.node[set.top_order]);
            } else {
                m = ContextTable16::predict_index(set);
            }
            auto search = [&](auto& orders) -> Found {
                orders.template set<kDivideFirst>(set, weights, uniform);
                if constexpr (kCoder == Coder16::predicted_fixed) {
                    return search_predicted_first<true>(orders, m, decoder.decode_target_fixed());
                } else if constexpr (kCoder == Coder16::predicted_first) {
                    return search_predicted_first<false>(orders, m, decoder.decode_target(FIXED_TOTAL));
                } else {
                    return search_index_order(orders, m, decoder.decode_target(FIXED_TOTAL));
                }
            };
            Found found;
            switch (set.top_order) {
                case 0: { FixedOrders<0> orders; found = search(orders); break; }
                case 1: { FixedOrders<1> orders; found = search(orders); break; }
                case 2: { FixedOrders<2> orders; found = search(orders); break; }
                case 3: { FixedOrders<3> orders; found = search(orders); break; }
                case 4: { FixedOrders<4> orders; found = search(orders); break; }
                case 5: { FixedOrders<5> orders; found = search(orders); break; }
                case 6: { FixedOrders<6> orders; found = search(orders); break; }
                default: { FixedOrders<7> orders; found = search(orders); break; }
            }
            const int index = kCoder == Coder16::index_order ? found.s : swap_position(found.s, m);
            row[x] = static_cast<uint8_t>(index);
            if constexpr (kCoder == Coder16::predicted_fixed) {
                decoder.decode_interval_fixed(found.low, found.high);
            } else {
                decoder.decode_interval(found.low, found.high, FIXED_TOTAL);
            }
            if (first) table.lookup_contexts(set, uniform_context_key(static_cast<uint8_t>(index)));
            ContextTable16::update_contexts(set, index);
        }
        reporter.row(Phase::decoding, y, image.height,
                     kCoder == Coder16::predicted_fixed ? RowMarks::tenths : RowMarks::numbered);
    }
}

}  // namespace

void encode_pixels_16(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                      Coder16 coder, Reporter& reporter, MemoryBudget* budget) {
    switch (coder) {
        case Coder16::index_order: encode_pass<Coder16::index_order>(encoder, image, weights, reporter, budget); break;
        case Coder16::predicted_first: encode_pass<Coder16::predicted_first>(encoder, image, weights, reporter, budget); break;
        case Coder16::predicted_fixed: encode_pass<Coder16::predicted_fixed>(encoder, image, weights, reporter, budget); break;
    }
}

void decode_pixels_16(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights, Coder16 coder,
                      Reporter& reporter, MemoryBudget* budget) {
    switch (coder) {
        case Coder16::index_order: decode_pass<Coder16::index_order>(decoder, image, weights, reporter, budget); break;
        case Coder16::predicted_first: decode_pass<Coder16::predicted_first>(decoder, image, weights, reporter, budget); break;
        case Coder16::predicted_fixed: decode_pass<Coder16::predicted_fixed>(decoder, image, weights, reporter, budget); break;
    }
}

}  // namespace nuvolk
