// Fixed-point logistic mixing and adaptive probability maps of the dense
// model. Inputs are stretched probabilities (1/256 units, |x| <= 2047, or
// other mixers' outputs, |x| <= WIDE_LIMIT). Training moves each weight by
// x times e, where e = err * rate (scaled), err is the error of the mixer's
// own output in 1/65536 and rate a learning rate in 1/65536 that falls with
// the weight set's use count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common/large_memory.h"
#include "model2/logistic2.h"

namespace nuvolk::model2 {

// The model's tables are touched only in part (a small image uses few weight
// sets and contexts): from this size on they come from the kernel, whose
// pages cost nothing until used.
constexpr size_t MODEL_MAP_FROM = size_t{64} << 10;

constexpr int MIXER_MAX_INPUTS = 112;

// The palette section's mixer: 32-bit weights in 1/65536 within +-8; a dot
// product sums each product shifted right by 8, then shifts the sum by 8; a
// training step adds (x * e + 32768) >> 16 with e = (err * rate) >> 8.
// Written plainly so that the compiler vectorises them; integer arithmetic
// makes every vector width give the same results.
constexpr int32_t WEIGHT_LIMIT = (1 << 19) - 1;
[[gnu::always_inline]] inline int32_t dot_product(const int16_t* x, const int32_t* w, int n) {
    int32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += (static_cast<int32_t>(x[i]) * w[i]) >> 8;
    return sum >> 8;
}

[[gnu::always_inline]] inline void train_weights(const int16_t* x, int32_t* w, int n, int32_t e) {
    for (int i = 0; i < n; ++i) {
        int32_t v = w[i] + ((static_cast<int32_t>(x[i]) * e + 32768) >> 16);
        v = v > WEIGHT_LIMIT ? WEIGHT_LIMIT : v;
        w[i] = v < -WEIGHT_LIMIT ? -WEIGHT_LIMIT : v;
    }
}

// The pixel model's mixers keep 16-bit weights in 1/2^WEIGHT_BITS (within
// +-1; the weights seen stay within +-0.7), twice as many to a vector as
// 32-bit ones. A dot product sums, per pair of inputs, (x0 w0 + x1 w1) >> 2
// and shifts the sum right by WEIGHT_BITS - 2; a training step adds
// (4 x e + 2^14) >> 15 to each weight, saturating at -32768 and 32767, with
// e = (err * rate) >> STEP_SHIFT. The kernels come in three forms, each for
// the copy of the hot code of its instruction set: plain, sse2 and avx2
// (which the AVX2 copy alone may call); all give the same integers.
constexpr int WEIGHT_BITS = 15;
constexpr int STEP_SHIFT = 27 - WEIGHT_BITS;
// The sums stay within 32 bits: up to MIXER_MAX_INPUTS inputs of at most
// 2047 (the first layer), or 8 of at most WIDE_LIMIT (the final mixers).
static_assert(int64_t{2} * 2047 * 32768 / 4 * (MIXER_MAX_INPUTS / 2) < (int64_t{1} << 31));
static_assert(int64_t{2} * WIDE_LIMIT * 32768 / 4 * 4 < (int64_t{1} << 31));
// Both 4 x and e fit 16 bits: |x| <= WIDE_LIMIT, |err| <= 65536 and every
// rate below 32768 / 65536 x 2^STEP_SHIFT.
static_assert(4 * WIDE_LIMIT < 32768);
constexpr int32_t RATE_LIMIT = (int32_t{32767} << STEP_SHIFT) / 65536;

namespace plain {

// w: M rows; n a multiple of 8.
template <int M>
[[gnu::always_inline]] inline void dot_products(const int16_t* x, const int16_t* const* w, int n, int32_t* out) {
    int32_t sum[M] = {};
    for (int i = 0; i < n; i += 2) {
        const int32_t x0 = x[i], x1 = x[i + 1];
        for (int m = 0; m < M; ++m) sum[m] += (x0 * w[m][i] + x1 * w[m][i + 1]) >> 2;
    }
    for (int m = 0; m < M; ++m) out[m] = sum[m] >> (WEIGHT_BITS - 2);
}

[[gnu::always_inline]] inline void train(const int16_t* x, int16_t* w, int n, int32_t e) {
    for (int i = 0; i < n; ++i) {
        const int32_t v = w[i] + ((4 * x[i] * e + 16384) >> 15);
        w[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
}

// Row m trains on e[m]; rows with e[m] = 0 stay as they are.
template <int M>
[[gnu::always_inline]] inline void train_rows(const int16_t* x, int16_t* const* w, const int32_t* e, int n) {
    for (int m = 0; m < M; ++m)
        if (e[m] != 0) train(x, w[m], n, e[m]);
}

}  // namespace plain

#if defined(__x86_64__) || defined(__i386__)
namespace sse2 {

[[gnu::always_inline]] inline int32_t sum_lanes(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return _mm_cvtsi128_si32(v);
}

template <int M>
[[gnu::always_inline]] inline void dot_products(const int16_t* x, const int16_t* const* w, int n, int32_t* out) {
    __m128i sum[M];
    for (int m = 0; m < M; ++m) sum[m] = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) {
        const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        for (int m = 0; m < M; ++m) {
            const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w[m] + i));
            sum[m] = _mm_add_epi32(sum[m], _mm_srai_epi32(_mm_madd_epi16(xv, wv), 2));
        }
    }
    for (int m = 0; m < M; ++m) out[m] = sum_lanes(sum[m]) >> (WEIGHT_BITS - 2);
}

// (a b + 2^14) >> 15 from the product's halves: (a b) >> 15 plus its bit 14.
[[gnu::always_inline]] inline __m128i mul_round(__m128i a, __m128i b) {
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
    const __m128i floor = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
    return _mm_add_epi16(floor, _mm_srli_epi16(_mm_slli_epi16(lo, 1), 15));
}

[[gnu::always_inline]] inline void train(const int16_t* x, int16_t* w, int n, int32_t e) {
    const __m128i ev = _mm_set1_epi16(static_cast<int16_t>(e));
    for (int i = 0; i < n; i += 8) {
        const __m128i x4 = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), 2);
        __m128i* wp = reinterpret_cast<__m128i*>(w + i);
        _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), mul_round(x4, ev)));
    }
}

template <int M>
[[gnu::always_inline]] inline void train_rows(const int16_t* x, int16_t* const* w, const int32_t* e, int n) {
    for (int m = 0; m < M; ++m)
        if (e[m] != 0) train(x, w[m], n, e[m]);
}

}  // namespace sse2

namespace avx2 {

// 8 of them: the upper half of the vector zero.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i load8(const int16_t* p) {
    return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <int M>
[[gnu::always_inline, gnu::target("avx2")]] inline void dot_products(const int16_t* x, const int16_t* const* w, int n,
                                                                      int32_t* out) {
    __m256i sum[M];
    for (int m = 0; m < M; ++m) sum[m] = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        for (int m = 0; m < M; ++m) {
            const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[m] + i));
            sum[m] = _mm256_add_epi32(sum[m], _mm256_srai_epi32(_mm256_madd_epi16(xv, wv), 2));
        }
    }
    if (i < n) {
        const __m256i xv = load8(x + i);
        for (int m = 0; m < M; ++m) sum[m] = _mm256_add_epi32(sum[m], _mm256_srai_epi32(_mm256_madd_epi16(xv, load8(w[m] + i)), 2));
    }
    // Four sums at a time: each horizontal add halves the lanes per sum.
    for (int m = 0; m < M; m += 4) {
        const int m1 = m + 1 < M ? m + 1 : M - 1, m2 = m + 2 < M ? m + 2 : M - 1, m3 = m + 3 < M ? m + 3 : M - 1;
        const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(sum[m], sum[m1]), _mm256_hadd_epi32(sum[m2], sum[m3]));
        const __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)), WEIGHT_BITS - 2);
        alignas(16) int32_t four[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(four), v);
        for (int k = 0; k < 4 && m + k < M; ++k) out[m + k] = four[k];
    }
}

// The rows that train share each block of inputs.
template <int M>
[[gnu::always_inline, gnu::target("avx2")]] inline void train_rows(const int16_t* x, int16_t* const* w, const int32_t* e,
                                                                    int n) {
    int16_t* rows[M];
    __m256i ev[M];
    int k = 0;
    for (int m = 0; m < M; ++m)
        if (e[m] != 0) {
            rows[k] = w[m];
            ev[k++] = _mm256_set1_epi16(static_cast<int16_t>(e[m]));
        }
    if (k == 0) return;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i x4 = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)), 2);
        for (int j = 0; j < k; ++j) {
            __m256i* wp = reinterpret_cast<__m256i*>(rows[j] + i);
            _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), _mm256_mulhrs_epi16(x4, ev[j])));
        }
    }
    if (i < n) {
        const __m128i x4 = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), 2);
        for (int j = 0; j < k; ++j) {
            __m128i* wp = reinterpret_cast<__m128i*>(rows[j] + i);
            _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), _mm_mulhrs_epi16(x4, _mm256_castsi256_si128(ev[j]))));
        }
    }
}

// One row: the shared pass over a single row.
[[gnu::always_inline, gnu::target("avx2")]] inline void train(const int16_t* x, int16_t* w, int n, int32_t e) {
    int16_t* const rows[1] = {w};
    const int32_t steps[1] = {e};
    train_rows<1>(x, rows, steps, n);
}

}  // namespace avx2
#endif

// Learning rate in 1/65536 after n uses of a weight set, for each schedule:
// base + initial / (1 + n / half). Schedules 0 .. 3 are the configuration's
// choice for the first layer; FINAL_SCHEDULE is the final mixers' own (a
// faster start, a lower floor).
constexpr int FINAL_SCHEDULE = 4;
struct Schedule {
    int32_t base, initial;
    uint32_t half;
};
inline constexpr Schedule SCHEDULES[5] = {{98, 655, 384}, {131, 655, 128}, {65, 655, 128}, {98, 1310, 256}, {28, 1238, 256}};
static_assert([] {
    for (const Schedule& s : SCHEDULES)
        if (s.base + s.initial > RATE_LIMIT || s.base * 19 / 16 + s.initial > RATE_LIMIT) return false;
    return true;
}());

// The first layer's schedule for an image of this many pixels: from 2^18
// pixels on its base is 19/16 of the schedule's; from 2^20 on 13/16, and the
// mixers but the one that lets its rate fall slowly halve its half. Large
// images gain from rates that settle sooner and lower, mid-sized ones from a
// higher floor.
inline Schedule sized_schedule(int set, uint64_t pixels, bool slow) {
    Schedule s = SCHEDULES[set];
    if (pixels >= (uint64_t{1} << 20)) {
        s.base = s.base * 13 / 16;
        if (!slow) s.half >>= 1;
    } else if (pixels >= (uint64_t{1} << 18)) {
        s.base = s.base * 19 / 16;
    }
    return s;
}

inline int32_t learning_rate(const Schedule& s, uint32_t n) {
    if (n > (1u << 24)) n = 1u << 24;
    // initial * half < 2^19 and half + n < 2^25: a 32-bit division.
    return s.base + static_cast<int32_t>(static_cast<uint32_t>(s.initial) * s.half / (s.half + n));
}

// Each weight set starts at the initial weight; a set takes its memory (a
// row of 64-byte lines) only when first used, so that a small image never
// touches the sets it does not select.
class Mixer {
public:
    // A weight set does not learn from a bit whose error (in 1/65536) is at
    // most quiet. input_limit bounds |x| of the inputs. The rate follows the
    // set's use count shifted right by slow_shift (a mixer of many rarely
    // used sets lets each learn fast for longer).
    void init(int inputs, int sets, int32_t initial_weight, const Schedule& schedule, int32_t quiet = 0,
              int32_t input_limit = 2047, int slow_shift = 0) {
        inputs_ = inputs;
        slow_shift_ = slow_shift;
        quiet_ = quiet;
        // From |E| <= no_step_ on, every step (4 x E + 2^14) >> 15 is 0.
        no_step_ = (4096 - 1) / input_limit;
        stride_ = (inputs + 15) & ~15;
        schedule_ = schedule;
        initial_ = static_cast<int16_t>(initial_weight);
        memory_ = LargeMemory(static_cast<size_t>(stride_) * sets * sizeof(int16_t), MODEL_MAP_FROM);
        if (memory_.data() == nullptr) throw std::bad_alloc();
        weights_ = static_cast<int16_t*>(memory_.data());
        uses_.assign(sets, 0);
    }
    // Asks for the lines of the weight set's first inputs weights ahead of
    // their use.
    [[gnu::always_inline]] void prefetch(int set, int inputs) const {
        const char* row = reinterpret_cast<const char*>(weights_ + static_cast<size_t>(set) * stride_);
        // At most MIXER_MAX_INPUTS weights: four lines.
        static_assert(MIXER_MAX_INPUTS <= 4 * 32);
        for (int b = 0; b < 4; ++b)
            if (b * 32 < inputs) __builtin_prefetch(row + 64 * b);
    }
    // The weights of the set chosen (the kernels' dot product over them
    // and the inputs gives the sum finish() takes).
    [[gnu::always_inline]] const int16_t* select(int set) {
        row_ = weights_ + static_cast<size_t>(set) * stride_;
        count_ = &uses_[static_cast<size_t>(set)];
        if (*count_ == 0) std::fill(row_, row_ + inputs_, initial_);
        return row_;
    }
    // Returns the stretched output.
    [[gnu::always_inline]] int32_t finish(int32_t s) {
        s = s > WIDE_LIMIT ? WIDE_LIMIT : (s < -WIDE_LIMIT ? -WIDE_LIMIT : s);
        out_ = s;
        p16_ = squash_wide(s);
        return s;
    }
    // After the bit: counts the use of the set chosen and returns the e its
    // weights train on with the kernels' train() (over the inputs it was
    // given; the others stay as they are), or 0 when every step would be 0.
    [[gnu::always_inline]] int32_t step(int bit) {
        const int32_t err = (bit << 16) - p16_;
        const uint32_t before = *count_;
        *count_ = before + (before != UINT32_MAX ? 1 : 0);
        // Mixers given a quiet error leave their weights as they are (and
        // need no rate, whose division is not cheap): -quiet <= err <= quiet.
        if (static_cast<uint32_t>(err + quiet_) <= static_cast<uint32_t>(2 * quiet_)) return 0;
        const int32_t e = (err * learning_rate(schedule_, before >> slow_shift_)) >> STEP_SHIFT;
        // Inputs are within +-input_limit: from |e| <= no_step_ on, every
        // step rounds to 0.
        return e < -no_step_ || e > no_step_ ? e : 0;
    }
    // The weights of the set chosen last.
    int16_t* weights() const { return row_; }
    // Moves the probability the next update trains on 7/16 of the way to
    // the whole model's (given as 7 times it): the first layer learns partly
    // as one. (9 p + 7 q) >> 4 is p + ((q - p) 7 >> 4), flooring.
    [[gnu::always_inline]] void lean(int32_t p16_times_7) { p16_ = (9 * p16_ + p16_times_7) >> 4; }
    int32_t p16() const { return p16_; }
    int32_t out() const { return out_; }

private:
    LargeMemory memory_;
    int16_t* weights_ = nullptr;
    std::vector<uint32_t> uses_;
    int16_t* row_ = nullptr;     // the set chosen
    uint32_t* count_ = nullptr;  // and its use count
    int inputs_ = 0, stride_ = 0, slow_shift_ = 0;
    Schedule schedule_{};
    int16_t initial_ = 0;
    int32_t quiet_ = 0, no_step_ = 0;
    int32_t out_ = 0, p16_ = 32768;
};

// Maps a stretched probability and a context to a refined probability by
// interpolating between 33 points. Both points learn at rate 1/2^rate, each
// in proportion to its share of the interpolation.
class Apm {
public:
    void init(int contexts, int rate) {
        rate_ = rate;
        memory_ = LargeMemory(static_cast<size_t>(contexts) * 33 * sizeof(uint16_t), MODEL_MAP_FROM);
        if (memory_.data() == nullptr) throw std::bad_alloc();
        table_ = static_cast<uint16_t*>(memory_.data());
        ready_.assign(contexts, 0);
    }
    [[gnu::always_inline]] void prefetch(uint32_t context) const {
        const char* row = reinterpret_cast<const char*>(table_ + static_cast<size_t>(context) * 33);
        __builtin_prefetch(row);
        __builtin_prefetch(row + 65);
    }
    [[gnu::always_inline]] int32_t refine(int32_t st, uint32_t context) {
        uint16_t* row = table_ + static_cast<size_t>(context) * 33;
        if (!ready_[context]) {
            // A context's points start on the logistic curve.
            for (int j = 0; j < 33; ++j) row[j] = static_cast<uint16_t>(squash16((j - 16) * 128));
            ready_[context] = 1;
        }
        int32_t v = st + 2048;
        int32_t lo = v >> 7, f = v & 127;
        entry_ = row + lo;
        share_ = f;
        return (row[lo] * (128 - f) + row[lo + 1] * f) >> 7;
    }
    // Rounded towards the bit (the shift floors), so that the entries reach
    // 0 and 65535.
    [[gnu::always_inline]] void update(int bit) {
        const int32_t target = bit ? 65535 : 0, round = bit ? (1 << (rate_ + 7)) - 1 : 0;
        const int32_t t0 = entry_[0], t1 = entry_[1];
        entry_[0] = static_cast<uint16_t>(t0 + (((target - t0) * (128 - share_) + round) >> (rate_ + 7)));
        entry_[1] = static_cast<uint16_t>(t1 + (((target - t1) * share_ + round) >> (rate_ + 7)));
    }

private:
    LargeMemory memory_;
    uint16_t* table_ = nullptr;
    std::vector<uint8_t> ready_;
    uint16_t* entry_ = nullptr;  // the lower of the two points
    int32_t share_ = 0;          // the upper point's share, 0 .. 127
    int rate_ = 6;
};

}  // namespace nuvolk::model2
