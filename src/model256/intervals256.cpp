#include "model256/intervals256.h"

#include "model256/lane_sums256.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nuvolk {

// Cumulative counts.

void CumulativeCounts::below_and_through(int32_t k, int32_t q, int32_t& below, int32_t& through) const {
    const ContextSnapshot& snap = *snapshot_;
    if (const CountTable* t = snap.table[k]) {
        below = lanes::table_below(*t, q) + exchange_correction(*t, q);
        through = below + t->count[colour_at(q)];
        return;
    }
    int32_t at = 0;
    lanes::list_below_and_at(snap.list[k], snap.list_size[k], m_, q, below, at);
    through = below + at;
}

int32_t CumulativeCounts::below(int32_t k, int32_t q) {
    const ContextSnapshot& snap = *snapshot_;
    if (const CountTable* t = snap.table[k]) {
        // The colours below q in natural order, then the exchange.
        int32_t sum = table_blocks(k, *t)[q >> 4];
        if ((q & 15) != 0) sum += lanes::sum_first16(t->count + (q & ~15), q & 15);
        return sum + exchange_correction(*t, q);
    }
    int32_t* position = position_[k];
    int32_t* count = count_[k];
    if (!((formed_ >> k) & 1)) {
        const uint32_t* list = snap.list[k];
        const int32_t size = snap.list_size[k];
        for (int32_t i = 0; i < LIST_SLOTS; ++i) {
            position[i] = i < size ? colour_at(entry_colour(list[i])) : 256;
            count[i] = i < size ? entry_count(list[i]) : 0;
        }
        formed_ |= 1u << k;
    }
    return lanes::sum_below12(position, count, q);
}

const int32_t* CumulativeCounts::table_blocks(int32_t k, const CountTable& t) {
    int32_t* blocks = block_below_[k];
    if (!((formed_ >> k) & 1)) {
        lanes::running_sums16(t.block, 0, blocks);
        blocks[16] = blocks[15] + t.block[15];
        formed_ |= 1u << k;
    }
    return blocks;
}

int32_t CumulativeCounts::list_positions(int32_t k, int32_t* position, int32_t* count) const {
    const uint32_t* list = snapshot_->list[k];
    const int32_t size = snapshot_->list_size[k];
    for (int32_t i = 0; i < size; ++i) {
        position[i] = colour_at(entry_colour(list[i]));
        count[i] = entry_count(list[i]);
    }
    return size;
}

void CumulativeCounts::below_blocks(int32_t k, int32_t first, int32_t* cum) {
    if (const CountTable* t = snapshot_->table[k]) {
        const int32_t* blocks = table_blocks(k, *t);
        for (int32_t i = 0; i < 8; ++i) cum[i] = blocks[(first >> 4) + i];
        if (m_ != 0) lanes::add_where_within(cum, 8, first, 16, 0, m_, t->count[m_] - t->count[0]);
        return;
    }
    int32_t position[MAX_LIST_SIZE];
    int32_t count[MAX_LIST_SIZE];
    const int32_t size = list_positions(k, position, count);
    lanes::counts_below_lanes(position, count, size, first, 16, 8, cum);
}

void CumulativeCounts::below_line(int32_t k, int32_t first, int32_t* cum) {
    if (const CountTable* t = snapshot_->table[k]) {
        lanes::running_sums16(t->count + first, table_blocks(k, *t)[first >> 4], cum);
        if (m_ != 0) lanes::add_where_within(cum, 16, first, 1, 0, m_, t->count[m_] - t->count[0]);
        return;
    }
    // The entries below the line count in every lane; each entry on the
    // line adds its count to the lanes after its own, through the running
    // sums of the counts on the line (slot 16 takes the entries above it).
    const uint32_t* list = snapshot_->list[k];
    const int32_t size = snapshot_->list_size[k];
    int32_t on_line[17] = {};
    int32_t below = 0;
    for (int32_t i = 0; i < size; ++i) {
        const int32_t offset = colour_at(entry_colour(list[i])) - first;
        const int32_t n = entry_count(list[i]);
        below += offset < 0 ? n : 0;
        on_line[static_cast<uint32_t>(offset) < 16 ? offset : 16] += n;
    }
    lanes::running_sums16(on_line, below, cum);
}

// Format 1.2.

namespace {

#if defined(__x86_64__)
// The lanes of IntervalsV12::bounds_for four at a time; each lane takes the
// same operations in the same order as with two lanes, so the values are
// equal.
template <int32_t T>
__attribute__((target("avx2"))) void bounds_avx2(double uniform_share, const double* factor, int32_t first,
                                                 int32_t step, int32_t lanes, const int32_t (*cum)[16], int32_t* v) {
    const __m256d uniform = _mm256_set1_pd(uniform_share);
    const __m256d scale = _mm256_set1_pd(FIXED_SCALE);
    for (int32_t i = 0; i < lanes; i += 4) {
        const int32_t p = first + step * i;
        const __m256d s = _mm256_cvtepi32_pd(_mm_setr_epi32(p, p + step, p + 2 * step, p + 3 * step));
        __m256d sum = _mm256_mul_pd(uniform, s);
        for (int32_t k = 1; k <= T; ++k) {
            const __m256d c = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cum[k] + i)));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(factor[k]), c));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm256_cvttpd_epi32(_mm256_mul_pd(sum, scale)));
    }
}
#endif

}  // namespace

bool IntervalsV12::wide_lanes_available() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

IntervalsV12::IntervalsV12(bool wide) : wide_(wide && wide_lanes_available()) {}

void IntervalsV12::start(const ContextSnapshot& snapshot, const InterpolationWeights& weights) {
    snapshot_ = &snapshot;
    top_ = snapshot.top_order;
    mode_ = snapshot.mode;
    const double* w = weights.w[top_];
    uniform_ = w[0] * UNIFORM_PROB_256;
    for (int32_t k = 1; k <= top_; ++k) factor_[k] = w[k] / static_cast<double>(snapshot.total[k]);
    cum_.start(snapshot, mode_);
}

// S(s) = a x s, then + dk x cum_k[s - 1] for k = 1 .. n in rising order;
// V(s) = S(s) x 2^24 truncated. With weights read from a file each term is
// at most 7 in magnitude, so the value stays inside 32 bits.
int32_t IntervalsV12::bound(int32_t s, const int32_t* cum) const {
    double sum = uniform_ * static_cast<double>(s);
    for (int32_t k = 1; k <= top_; ++k) sum = sum + factor_[k] * static_cast<double>(cum[k]);
    return static_cast<int32_t>(sum * FIXED_SCALE);
}

template <int32_t T>
int32_t IntervalsV12::bound_for(int32_t s, const int32_t* cum) const {
    double sum = uniform_ * static_cast<double>(s);
    for (int32_t k = 1; k <= T; ++k) sum = sum + factor_[k] * static_cast<double>(cum[k]);
    return static_cast<int32_t>(sum * FIXED_SCALE);
}

template <int32_t T>
void IntervalsV12::bounds_for(int32_t first, int32_t step, int32_t lanes, const int32_t (*cum)[16], int32_t* v) const {
#if defined(__x86_64__)
    if (wide_) {
        bounds_avx2<T>(uniform_, factor_, first, step, lanes, cum, v);
        return;
    }
#endif
#if defined(__SSE2__)
    const __m128d uniform = _mm_set1_pd(uniform_);
    const __m128d scale = _mm_set1_pd(FIXED_SCALE);
    for (int32_t i = 0; i < lanes; i += 2) {
        const __m128d s = _mm_setr_pd(static_cast<double>(first + step * i), static_cast<double>(first + step * (i + 1)));
        __m128d sum = _mm_mul_pd(uniform, s);
        for (int32_t k = 1; k <= T; ++k) {
            const __m128d c = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cum[k] + i)));
            sum = _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(factor_[k]), c));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_cvttpd_epi32(_mm_mul_pd(sum, scale)));
    }
#else
    for (int32_t i = 0; i < lanes; ++i) {
        int32_t column[8];
        for (int32_t k = 1; k <= T; ++k) column[k] = cum[k][i];
        v[i] = bound_for<T>(first + step * i, column);
    }
#endif
}

PixelInterval IntervalsV12::encode(int32_t colour) {
    const int32_t s = cum_.colour_at(colour);  // the exchange is its own inverse
    int32_t below[8];
    int32_t through[8];
    if (s == 0) {
        // The mode, the most frequent case: nothing lies below it.
        for (int32_t k = 1; k <= top_; ++k) through[k] = cum_.count(k, colour);
        return {colour, 0, bound(1, through)};
    }
    for (int32_t k = 1; k <= top_; ++k) cum_.below_and_through(k, s, below[k], through[k]);
    const int32_t low = s == 0 ? 0 : bound(s, below);
    const int32_t high = s == 255 ? FIXED_TOTAL : bound(s + 1, through);
    return {colour, low, high};
}

template <int32_t T>
PixelInterval IntervalsV12::decode_for(int32_t target) {
    // With the mode in the upper half, the half test reads colour 0's table
    // lines: they come in while the mode is tested.
    if (mode_ >= 128) {
        for (int32_t k = 1; k <= T; ++k)
            if (const CountTable* t = snapshot_->table[k]) __builtin_prefetch(&t->count[0]);
    }
    int32_t cum[8];
    // The mode, at position 0.
    for (int32_t k = 1; k <= T; ++k) cum[k] = cum_.count(k, mode_);
    int32_t v = bound_for<T>(1, cum);
    if (target < v) return {mode_, 0, v};

    // Positions 0 to 127 hold the lower half of the colours, with the mode
    // in place of colour 0 when the mode lies in the upper half.
    for (int32_t k = 1; k <= T; ++k) {
        cum[k] = mode_ < 128 ? snapshot_->low[k] : snapshot_->low[k] + cum[k] - cum_.count(k, 0);
    }
    v = bound_for<T>(128, cum);
    int32_t lo, hi, vlo, vhi;
    if (target < v) {
        lo = 0;
        hi = 128;
        vlo = 0;
        vhi = v;
    } else {
        lo = 128;
        hi = 256;
        vlo = v;
        vhi = FIXED_TOTAL;
    }
    // The bisection: mid = (lo + hi) / 2 while hi - lo > 1. Its first three
    // probes lie on multiples of 16 inside the half, the last four inside
    // one block of 16; the bounds it can read on each level are formed
    // together, and the probes then read them.
    int32_t lanes[8][16];
    int32_t bound_at[16];
    for (int32_t k = 1; k <= T; ++k) cum_.below_blocks(k, lo, lanes[k]);
    bounds_for<T>(lo, 16, 8, lanes, bound_at);
    const int32_t half = lo;
    while (hi - lo > 16) {
        const int32_t mid = (lo + hi) / 2;
        v = bound_at[(mid - half) >> 4];
        if (target < v) {
            hi = mid;
            vhi = v;
        } else {
            lo = mid;
            vlo = v;
        }
    }
    for (int32_t k = 1; k <= T; ++k) cum_.below_line(k, lo, lanes[k]);
    bounds_for<T>(lo, 1, 16, lanes, bound_at);
    const int32_t block = lo;
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        v = bound_at[mid - block];
        if (target < v) {
            hi = mid;
            vhi = v;
        } else {
            lo = mid;
            vlo = v;
        }
    }
    return {cum_.colour_at(lo), vlo, vhi};
}

PixelInterval IntervalsV12::decode(int32_t target) {
    switch (top_) {
        case 0: return decode_for<0>(target);
        case 1: return decode_for<1>(target);
        case 2: return decode_for<2>(target);
        case 3: return decode_for<3>(target);
        case 4: return decode_for<4>(target);
        case 5: return decode_for<5>(target);
        case 6: return decode_for<6>(target);
        default: return decode_for<7>(target);
    }
}

// Formats 1.0 and 1.1.

namespace {

// F(s) and F(s + 1) of one pixel, from the cumulative counts of the coding
// alphabet.
class PlainBounds {
public:
    PlainBounds(const InterpolationWeights& weights, const ContextSnapshot& snapshot, int32_t m)
        : w_(weights.w[snapshot.top_order]), snapshot_(snapshot), top_(snapshot.top_order) {
        cum_.start(snapshot, m);
    }

    int32_t colour_at(int32_t position) const { return cum_.colour_at(position); }

    // [F(s), F(s + 1)) of the colour at position s (encoder).
    PixelInterval interval_of(int32_t colour) {
        const int32_t s = cum_.colour_at(colour);
        int32_t through[8];
        for (int32_t k = 1; k <= top_; ++k) cum_.below_and_through(k, s, below_[k], through[k]);
        const int32_t low = cumulative_bound(w_, snapshot_, s, below_);
        return {colour, low, cumulative_bound(w_, snapshot_, s + 1, through)};
    }

    // F(s).
    int32_t at(int32_t s) {
        for (int32_t k = 1; k <= top_; ++k) below_[k] = cum_.below(k, s);
        return cumulative_bound(w_, snapshot_, s, below_);
    }
    // F(s) and F(s + 1), s < 256, together: each of the two lanes takes the
    // operations of cumulative_bound.
    void pair(int32_t s, int32_t& low, int32_t& high) {
        int32_t below[8];
        int32_t through[8];
        const int32_t colour = cum_.colour_at(s);
        for (int32_t k = 1; k <= top_; ++k) {
            below[k] = cum_.below(k, s);
            through[k] = below[k] + cum_.count(k, colour);
        }
#if defined(__SSE2__)
        const __m128d positions = _mm_setr_pd(static_cast<double>(s), static_cast<double>(s + 1));
        __m128d acc = _mm_mul_pd(_mm_set1_pd(w_[0] * UNIFORM_PROB_256), positions);
        for (int32_t k = 1; k <= top_; ++k) {
            const __m128d cum = _mm_setr_pd(static_cast<double>(below[k]), static_cast<double>(through[k]));
            const __m128d term = _mm_mul_pd(_mm_set1_pd(w_[k]), cum);
            acc = _mm_add_pd(acc, _mm_div_pd(term, _mm_set1_pd(static_cast<double>(snapshot_.total[k]))));
        }
        int32_t both[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(both), _mm_cvttpd_epi32(_mm_mul_pd(acc, _mm_set1_pd(FIXED_SCALE))));
        low = s == 0 ? 0 : both[0];
        high = both[1];
#else
        low = cumulative_bound(w_, snapshot_, s, below);
        high = cumulative_bound(w_, snapshot_, s + 1, through);
#endif
    }
    // F(1) from the counts of one colour.
    int32_t first(int32_t colour) {
        for (int32_t k = 1; k <= top_; ++k) below_[k] = cum_.count(k, colour);
        return cumulative_bound(w_, snapshot_, 1, below_);
    }

private:
    const double* w_;
    const ContextSnapshot& snapshot_;
    int32_t top_;
    int32_t below_[8] = {};
    CumulativeCounts cum_;
};

}  // namespace

PixelInterval encode_interval_v10(const InterpolationWeights& weights, const ContextSnapshot& snapshot,
                                  bool mode_first, int32_t colour) {
    const int32_t m = mode_first ? select_mode(snapshot) : 0;
    PlainBounds bounds(weights, snapshot, m);
    return bounds.interval_of(colour);
}

PixelInterval decode_interval_v10(const InterpolationWeights& weights, const ContextSnapshot& snapshot,
                                  bool mode_first, int32_t target) {
    const int32_t mode = select_mode(snapshot);
    const bool reordered = mode_first;
    PlainBounds bounds(weights, snapshot, reordered ? mode : 0);
    if (reordered) {
        // The mode, at position 0, before anything else.
        const int32_t v = bounds.first(mode);
        if (target < v) return {mode, 0, v};
    }
    auto result = [&](int32_t position, int32_t low, int32_t high) -> PixelInterval {
        return {bounds.colour_at(position), low, high};
    };
    if (target == FIXED_TOTAL) return result(255, bounds.at(255), FIXED_TOTAL);
    int32_t low;
    int32_t high;
    if (!reordered) {
        bounds.pair(mode, low, high);
        if (low <= target && target < high) return result(mode, low, high);
    }
    int32_t lo = -1;
    int32_t hi = 256;
    // With weights that sum to 1, F(lo + 1) <= target < F(hi) holds
    // throughout and the interval is found before lo and hi meet. Otherwise
    // the search may close in on no interval; it then stops at lo. F(mid + 1)
    // is formed with F(mid) and read only when the bisection reads it.
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        bounds.pair(mid, low, high);
        if (target < low) {
            hi = mid;
            continue;
        }
        if (target < high) return result(mid, low, high);
        lo = mid;
    }
    const int32_t position = lo < 0 ? 0 : lo;
    bounds.pair(position, low, high);
    return result(position, low, high);
}

}  // namespace nuvolk
