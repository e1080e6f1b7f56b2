#include "model256/intervals256.h"

#include "common/settings.h"

namespace nuvolk {

namespace {
constexpr double SCALE = 16777216.0;
}  // namespace

// Format 1.2.

void IntervalsV12::start(const ContextSnapshot& snapshot, const InterpolationWeights& weights, int32_t stamp) {
    snapshot_ = &snapshot;
    stamp_ = stamp;
    top_ = snapshot.top_order;
    mode_ = snapshot.mode;
    const double* w = weights.w[top_];
    uniform_ = w[0] * UNIFORM_PROB_256;
    for (int32_t k = 1; k <= top_; ++k) {
        factor_[k] = w[k] / static_cast<double>(snapshot.total[k]);
        if (snapshot.table[k] == nullptr) {
            for (int32_t i = 0; i < snapshot.list_size[k]; ++i)
                list_position_[k][i] = static_cast<uint8_t>(reorder(snapshot.list_colour[k][i]));
        }
    }
}

// S(s) = a x s, then + dk x cum_k[s - 1] for k = 1 .. n in rising order;
// V(s) = S(s) x 2^24 truncated. With weights read from a file each term is
// at most 7 in magnitude, so the value stays inside 32 bits.
int32_t IntervalsV12::bound(int32_t s, const int32_t* cum) const {
    double sum = uniform_ * static_cast<double>(s);
    for (int32_t k = 1; k <= top_; ++k) sum = sum + factor_[k] * static_cast<double>(cum[k]);
    return static_cast<int32_t>(sum * SCALE);
}

int32_t IntervalsV12::count_of(int32_t order, int32_t colour) const {
    return snapshot_count(*snapshot_, order, colour, stamp_);
}

PixelInterval IntervalsV12::encode(int32_t colour) {
    const int32_t s = reorder(colour);
    int32_t below[8];
    int32_t through[8];
    for (int32_t k = 1; k <= top_; ++k) {
        const ContextSnapshot& snap = *snapshot_;
        int32_t sum = 0;
        if (snap.table[k] != nullptr) {
            const int32_t* t = snap.table[k]->count;
            // Colours below s in natural order (the low count covers the
            // lower half), then the exchange of colours 0 and m, which
            // matters when position 0 is below s and position m is not.
            int32_t c = 0;
            if (s > 128) {
                sum = snap.low[k];
                c = 128;
            }
            for (; c < s; ++c) sum += t[c];
            if (mode_ != 0 && s > 0 && s <= mode_) sum += t[mode_] - t[0];
            below[k] = sum;
            through[k] = sum + t[colour];
        } else {
            int32_t at = 0;
            for (int32_t i = 0; i < snap.list_size[k]; ++i) {
                if (list_position_[k][i] < s) sum += snap.list_count[k][i];
                else if (list_position_[k][i] == s) at = snap.list_count[k][i];
            }
            below[k] = sum;
            through[k] = sum + at;
        }
    }
    const int32_t low = s == 0 ? 0 : bound(s, below);
    const int32_t high = s == 255 ? FIXED_TOTAL : bound(s + 1, through);
    return {colour, low, high};
}

int32_t IntervalsV12::cum_below(int32_t order, int32_t q) {
    const ContextSnapshot& snap = *snapshot_;
    if (snap.table[order] != nullptr) {
        // The colours below q in natural order, then the exchange of colours
        // 0 and m as in encode.
        const int32_t* t = snap.table[order]->count;
        int32_t* prefix = prefix_[order];
        for (int32_t c = formed_[order]; c < q; ++c) prefix[c + 1] = prefix[c] + t[c];
        if (q > formed_[order]) formed_[order] = q;
        return mode_ != 0 && q <= mode_ ? prefix[q] + t[mode_] - t[0] : prefix[q];
    }
    int32_t sum = 0;
    for (int32_t i = 0; i < snap.list_size[order]; ++i)
        if (list_position_[order][i] < q) sum += snap.list_count[order][i];
    return sum;
}

PixelInterval IntervalsV12::decode(int32_t target) {
    int32_t cum[8];
    // The mode, at position 0.
    for (int32_t k = 1; k <= top_; ++k) cum[k] = count_of(k, mode_);
    int32_t v = bound(1, cum);
    if (target < v) return {mode_, 0, v};

    // Positions 0 to 127 hold the lower half of the colours, with the mode
    // in place of colour 0 when the mode lies in the upper half.
    for (int32_t k = 1; k <= top_; ++k) {
        cum[k] = mode_ < 128 ? snapshot_->low[k] : snapshot_->low[k] + cum[k] - count_of(k, 0);
    }
    v = bound(128, cum);
    int32_t lo, hi, vlo, vhi;
    if (target < v) {
        lo = 0;
        hi = 128;
        vlo = 0;
        vhi = v;
        for (int32_t k = 1; k <= top_; ++k) {
            formed_[k] = 0;
            prefix_[k][0] = 0;
        }
    } else {
        lo = 128;
        hi = 256;
        vlo = v;
        vhi = FIXED_TOTAL;
        for (int32_t k = 1; k <= top_; ++k) {
            formed_[k] = 128;
            prefix_[k][128] = snapshot_->low[k];
        }
    }
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        for (int32_t k = 1; k <= top_; ++k) cum[k] = cum_below(k, mid);
        v = bound(mid, cum);
        if (target < v) {
            hi = mid;
            vhi = v;
        } else {
            lo = mid;
            vlo = v;
        }
    }
    return {reorder(lo), vlo, vhi};
}

// Formats 1.0 and 1.1.

namespace {

// acc = (w0 x 1/256) x s, then + (wk x counts[k][column]) / total[k] for
// k = 1 .. n in rising order; F = acc x 2^24 truncated. Weights read from a
// file lie in (-7, 1] and each count is at most its total, so F stays
// inside 32 bits.
int32_t plain_bound(const double* w, const ContextSnapshot& snapshot, int32_t s, int32_t column) {
    double acc = (w[0] * UNIFORM_PROB_256) * static_cast<double>(s);
    for (int32_t k = 1; k <= snapshot.top_order; ++k) {
        double term = w[k] * static_cast<double>(snapshot.counts[k][column]);
        acc = acc + term / static_cast<double>(snapshot.total[k]);
    }
    return static_cast<int32_t>(acc * SCALE);
}

void exchange_mode(ContextSnapshot& snapshot, int32_t mode) {
    for (int32_t k = 1; k <= snapshot.top_order; ++k) {
        int32_t* counts = snapshot.counts[k];
        int32_t t = counts[0];
        counts[0] = counts[mode];
        counts[mode] = t;
    }
}

// Cumulative counts of positions 0 to last.
void accumulate(ContextSnapshot& snapshot, int32_t last) {
    for (int32_t k = 1; k <= snapshot.top_order; ++k) {
        int32_t* counts = snapshot.counts[k];
        for (int32_t j = 1; j <= last; ++j) counts[j] += counts[j - 1];
    }
}

inline int32_t reorder(int32_t v, int32_t mode) { return v == mode ? 0 : v == 0 ? mode : v; }

}  // namespace

PixelInterval encode_interval_v10(const InterpolationWeights& weights, ContextSnapshot& snapshot, int32_t format,
                                  int32_t colour) {
    const double* w = weights.w[snapshot.top_order];
    int32_t s = colour;
    if (format == FORMAT_1_1) {
        const int32_t mode = select_mode(snapshot);
        if (mode != 0) {
            exchange_mode(snapshot, mode);
            s = reorder(colour, mode);
        }
    }
    accumulate(snapshot, s);
    return {colour, cumulative_bound(w, snapshot, s), cumulative_bound(w, snapshot, s + 1)};
}

PixelInterval decode_interval_v10(const InterpolationWeights& weights, ContextSnapshot& snapshot,
                                  int32_t format, int32_t target) {
    const double* w = weights.w[snapshot.top_order];
    const int32_t mode = select_mode(snapshot);
    const bool reordered = format == FORMAT_1_1;
    if (reordered) {
        const int32_t v = plain_bound(w, snapshot, 1, mode);
        if (target < v) return {mode, 0, v};
        if (mode != 0) exchange_mode(snapshot, mode);
    }
    auto result = [&](int32_t position, int32_t low, int32_t high) -> PixelInterval {
        return {reordered ? reorder(position, mode) : position, low, high};
    };
    accumulate(snapshot, 255);
    if (target == FIXED_TOTAL) return result(255, cumulative_bound(w, snapshot, 255), FIXED_TOTAL);
    if (!reordered) {
        const int32_t low = cumulative_bound(w, snapshot, mode);
        const int32_t high = cumulative_bound(w, snapshot, mode + 1);
        if (low <= target && target < high) return result(mode, low, high);
    }
    int32_t lo = -1;
    int32_t hi = 256;
    // With weights that sum to 1, F(lo + 1) <= target < F(hi) holds
    // throughout and the interval is found before lo and hi meet. Otherwise
    // the search may close in on no interval; it then stops at lo.
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        const int32_t low = cumulative_bound(w, snapshot, mid);
        if (target < low) {
            hi = mid;
            continue;
        }
        const int32_t high = cumulative_bound(w, snapshot, mid + 1);
        if (target < high) return result(mid, low, high);
        lo = mid;
    }
    const int32_t position = lo < 0 ? 0 : lo;
    return result(position, cumulative_bound(w, snapshot, position), cumulative_bound(w, snapshot, position + 1));
}

}  // namespace nuvolk
