// Fixed-point logistic mixing and adaptive probability maps of the dense
// model. Inputs are stretched probabilities (1/256 units, |x| <= 2047);
// weights are 16.16 fixed point kept within +-8; a dot product sums each
// product shifted right by 8, then shifts the sum by 8. Training adds
// (x * e + 32768) >> 16 to each weight with e = (err * rate) >> 4, where err
// is the 12-bit error of the mixer's own output and rate a learning rate in
// 1/65536 that falls with the weight set's use count.
#pragma once

#include <cstdint>
#include <vector>

#include "model2/logistic2.h"

namespace nuvolk::model2 {

constexpr int MIXER_MAX_INPUTS = 104;
constexpr int32_t WEIGHT_LIMIT = (1 << 19) - 1;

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

// Learning rate in 1/65536 after n uses of a weight set, for each schedule:
// base + initial / (1 + n / half).
inline int32_t learning_rate(int set, uint32_t n) {
    static constexpr int32_t BASE[4] = {98, 131, 65, 98};
    static constexpr int32_t INITIAL[4] = {655, 655, 655, 1310};
    static constexpr uint32_t HALF[4] = {256, 128, 128, 256};
    if (n > (1u << 24)) n = 1u << 24;
    return BASE[set] + static_cast<int32_t>(static_cast<uint64_t>(INITIAL[set]) * HALF[set] / (HALF[set] + n));
}

class Mixer {
public:
    void init(int inputs, int sets, int32_t initial_weight, int rate_set) {
        inputs_ = inputs;
        rate_set_ = rate_set;
        weights_.assign(static_cast<size_t>(inputs) * sets, initial_weight);
        uses_.assign(sets, 0);
    }
    // Returns the stretched output for the weight set chosen.
    [[gnu::always_inline]] int32_t mix(const int16_t* x, int set) {
        set_ = set;
        int32_t s = dot_product(x, &weights_[static_cast<size_t>(set) * inputs_], inputs_);
        s = s > 2047 ? 2047 : (s < -2047 ? -2047 : s);
        out_ = s;
        p16_ = squash16(s);
        return s;
    }
    [[gnu::always_inline]] void update(const int16_t* x, int bit) {
        int32_t err = (bit << 16) - p16_;
        uint32_t& n = uses_[set_];
        int32_t e = (err * learning_rate(rate_set_, n)) >> 8;
        if (n < UINT32_MAX) ++n;
        train_weights(x, &weights_[static_cast<size_t>(set_) * inputs_], inputs_, e);
    }
    int32_t p16() const { return p16_; }
    int32_t out() const { return out_; }

private:
    std::vector<int32_t> weights_;
    std::vector<uint32_t> uses_;
    int inputs_ = 0, rate_set_ = 0, set_ = 0;
    int32_t out_ = 0, p16_ = 32768;
};

// Maps a stretched probability and a context to a refined probability by
// interpolating between 33 points, the nearer of which learns at rate 1/2^rate.
class Apm {
public:
    void init(int contexts, int rate) {
        rate_ = rate;
        table_.resize(static_cast<size_t>(contexts) * 33);
        for (int c = 0; c < contexts; ++c)
            for (int j = 0; j < 33; ++j) table_[static_cast<size_t>(c) * 33 + j] = static_cast<uint16_t>(squash16((j - 16) * 128));
    }
    int32_t refine(int32_t st, uint32_t context) {
        int32_t v = st + 2048;
        int32_t lo = v >> 7, f = v & 127;
        size_t base = static_cast<size_t>(context) * 33 + static_cast<size_t>(lo);
        index_ = base + (f >> 6);
        return (table_[base] * (128 - f) + table_[base + 1] * f) >> 7;
    }
    // Rounded towards the bit, so that the entries reach 0 and 65535.
    void update(int bit) {
        int32_t t = table_[index_];
        int32_t step = bit ? (65535 - t + (1 << rate_) - 1) >> rate_ : -(t >> rate_) - ((t & ((1 << rate_) - 1)) != 0);
        table_[index_] = static_cast<uint16_t>(t + step);
    }

private:
    std::vector<uint16_t> table_;
    size_t index_ = 0;
    int rate_ = 6;
};

}  // namespace nuvolk::model2
