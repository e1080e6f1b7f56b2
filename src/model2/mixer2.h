// Fixed-point logistic mixing and adaptive probability maps of the dense
// model. Inputs are stretched probabilities (1/256 units, |x| <= 2047, or
// other mixers' outputs, |x| <= WIDE_LIMIT);
// weights are 16.16 fixed point kept within +-8; a dot product sums each
// product shifted right by 8, then shifts the sum by 8. Training adds
// (x * e + 32768) >> 16 to each weight with e = (err * rate) >> 4, where err
// is the 12-bit error of the mixer's own output and rate a learning rate in
// 1/65536 that falls with the weight set's use count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "common/large_memory.h"
#include "model2/logistic2.h"

namespace nuvolk::model2 {

// The model's tables are touched only in part (a small image uses few weight
// sets and contexts): from this size on they come from the kernel, whose
// pages cost nothing until used.
constexpr size_t MODEL_MAP_FROM = size_t{64} << 10;

constexpr int MIXER_MAX_INPUTS = 112;
constexpr int32_t WEIGHT_LIMIT = (1 << 19) - 1;
// The largest |e| whose steps (x * e + 32768) >> 16 are all 0 for |x| <= limit.
constexpr int32_t no_step(int32_t limit) { return 32767 / limit; }
static_assert(2047 * no_step(2047) < 32768 && 2047 * (no_step(2047) + 1) >= 32768);
static_assert(WIDE_LIMIT * no_step(WIDE_LIMIT) < 32768 && WIDE_LIMIT * (no_step(WIDE_LIMIT) + 1) >= 32768);

// The kernels, written plainly so that the compiler vectorises them; integer
// arithmetic makes every vector width give the same results.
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

// The first layer's dot products share their inputs: one pass over them
// gives the same sums as one pass per weight set.
template <int M>
[[gnu::always_inline]] inline void dot_products(const int16_t* x, const int32_t* const* w, int n, int32_t* out) {
    int32_t sum[M] = {};
    for (int i = 0; i < n; ++i) {
        const int32_t xi = x[i];
        for (int m = 0; m < M; ++m) sum[m] += (xi * w[m][i]) >> 8;
    }
    for (int m = 0; m < M; ++m) out[m] = sum[m] >> 8;
}

// Learning rate in 1/65536 after n uses of a weight set, for each schedule:
// base + initial / (1 + n / half). Schedules 0 .. 3 are the configuration's
// choice for the first layer; FINAL_SCHEDULE is the final mixers' own (a
// faster start, a lower floor).
constexpr int FINAL_SCHEDULE = 4;
inline int32_t learning_rate(int set, uint32_t n) {
    static constexpr int32_t BASE[5] = {98, 131, 65, 98, 40};
    static constexpr int32_t INITIAL[5] = {655, 655, 655, 1310, 1800};
    static constexpr uint32_t HALF[5] = {256, 128, 128, 256, 256};
    if (n > (1u << 24)) n = 1u << 24;
    // initial * half < 2^19 and half + n < 2^25: a 32-bit division.
    return BASE[set] + static_cast<int32_t>(static_cast<uint32_t>(INITIAL[set]) * HALF[set] / (HALF[set] + n));
}

// Each weight set starts at the initial weight; a set takes its memory (a
// row of 64-byte lines) only when first used, so that a small image never
// touches the sets it does not select.
class Mixer {
public:
    // A weight set does not learn from a bit whose error (in 1/65536) is at
    // most quiet. input_limit bounds |x| of the inputs.
    void init(int inputs, int sets, int32_t initial_weight, int rate_set, int32_t quiet = 0,
              int32_t input_limit = 2047) {
        inputs_ = inputs;
        quiet_ = quiet;
        no_step_ = no_step(input_limit);
        stride_ = (inputs + 15) & ~15;
        rate_set_ = rate_set;
        initial_ = initial_weight;
        memory_ = LargeMemory(static_cast<size_t>(stride_) * sets * sizeof(int32_t), MODEL_MAP_FROM);
        if (memory_.data() == nullptr) throw std::bad_alloc();
        weights_ = static_cast<int32_t*>(memory_.data());
        uses_.assign(sets, 0);
    }
    // Asks for the lines of the weight set's first inputs weights ahead of
    // their use.
    [[gnu::always_inline]] void prefetch(int set, int inputs) const {
        const char* row = reinterpret_cast<const char*>(weights_ + static_cast<size_t>(set) * stride_);
        // At most MIXER_MAX_INPUTS weights: seven lines.
        static_assert(MIXER_MAX_INPUTS <= 7 * 16);
        for (int b = 0; b < 7; ++b)
            if (b * 16 < inputs) __builtin_prefetch(row + 64 * b);
    }
    // Returns the stretched output for the weight set chosen.
    [[gnu::always_inline]] int32_t mix(const int16_t* x, int set) {
        const int32_t* w = select(set);
        // Rows of eight (the final mixers') as one vector.
        return finish(inputs_ == 8 ? dot_product(x, w, 8) : dot_product(x, w, inputs_));
    }
    // mix() in two halves, for mixers that share their inputs: the weights
    // of the set chosen, then the output from their dot product.
    [[gnu::always_inline]] const int32_t* select(int set) {
        set_ = set;
        int32_t* w = weights_ + static_cast<size_t>(set) * stride_;
        if (uses_[set] == 0) std::fill(w, w + inputs_, initial_);
        return w;
    }
    [[gnu::always_inline]] int32_t finish(int32_t s) {
        s = s > WIDE_LIMIT ? WIDE_LIMIT : (s < -WIDE_LIMIT ? -WIDE_LIMIT : s);
        out_ = s;
        p16_ = squash_wide(s);
        return s;
    }
    [[gnu::always_inline]] void update(const int16_t* x, int bit) { update(x, bit, inputs_); }
    // The same when only the first inputs of the row (a multiple of 8) are given: the
    // weights of the others stay as they are.
    [[gnu::always_inline]] void update(const int16_t* x, int bit, int inputs) {
        int32_t err = (bit << 16) - p16_;
        uint32_t& n = uses_[set_];
        const uint32_t before = n;
        if (n < UINT32_MAX) ++n;
        // Mixers given a quiet error leave their weights as they are (and
        // need no rate, whose division is not cheap).
        if (err <= quiet_ && err >= -quiet_) return;
        int32_t e = (err * learning_rate(rate_set_, before)) >> 8;
        // Inputs are within +-input_limit: from |e| <= no_step_ on, every
        // step rounds to 0.
        if (e < -no_step_ || e > no_step_) {
            int32_t* w = weights_ + static_cast<size_t>(set_) * stride_;
            if (inputs == 8)
                train_weights(x, w, 8, e);
            else
                train_weights(x, w, inputs, e);
        }
    }
    // Moves the probability the next update trains on 6/16 of the way to
    // the whole model's (given as 6 times it): the first layer learns partly
    // as one. (10 p + 6 q) >> 4 is p + ((q - p) 6 >> 4), flooring.
    [[gnu::always_inline]] void lean(int32_t p16_times_6) { p16_ = (10 * p16_ + p16_times_6) >> 4; }
    int32_t p16() const { return p16_; }
    int32_t out() const { return out_; }

private:
    LargeMemory memory_;
    int32_t* weights_ = nullptr;
    std::vector<uint32_t> uses_;
    int inputs_ = 0, stride_ = 0, rate_set_ = 0, set_ = 0;
    int32_t initial_ = 0, quiet_ = 0, no_step_ = 0;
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
