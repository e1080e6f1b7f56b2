#include "model/estimation_steps.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/cores.h"
#include "common/large_memory.h"
#include "model/lanes.h"
#include "model/weight_estimation.h"

namespace nuvolk {

namespace {

constexpr size_t CHUNK = 512;  // records per chunk at most

// The weights of one step as the shares use them: (e, w_1), (w_2, w_3), (w_4,
// w_5), (w_6, w_7), with e = w_0 x uniform_prob and zero above order k.
struct StepWeights {
    Pair w[4];
    int k;
    bool measure;

    StepWeights(const double* weights, int set, bool measure_length, double uniform_prob)
        : k(set), measure(measure_length) {
        double v[8] = {};
        v[0] = weights[0] * uniform_prob;
        for (int j = 1; j <= k; ++j) v[j] = weights[j];
        for (int i = 0; i < 4; ++i) w[i] = Pair{v[2 * i], v[2 * i + 1]};
    }
};

// The running sums of a step, each in record order: new_0 ... new_6 in
// pairs, and the code length.
struct Sums {
    Pair lane[4] = {};
    double length = 0.0;

    // new_j = sum_j / n for j < k, new_k = 1 - new_0 - ... - new_(k-1).
    double finish(double* out, const StepWeights& s, int32_t n) const {
        const double sum[7] = {lane[0][0], lane[0][1], lane[1][0], lane[1][1], lane[2][0], lane[2][1], lane[3][0]};
        const double count = static_cast<double>(n);
        double last = 1.0;
        for (int j = 0; j < s.k; ++j) {
            out[j] = sum[j] / count;
            last = last - out[j];
        }
        out[s.k] = last;
        return s.measure ? length : 0.0;
    }
};

template <int K>
inline double prob(const float* p, int j) {
    return j <= K ? static_cast<double>(p[j - 1]) : 0.0;
}

// A ring from its head (last pixel first) until the head comes round again.
class RingSource {
public:
    RingSource(const StatRecord* records, uint32_t head) : records_(records), head_(head), link_(head) {}
    size_t next(uint32_t* numbers) {
        size_t m = 0;
        while (link_ != 0 && m < CHUNK) {
            numbers[m++] = link_ - 1;
            link_ = static_cast<uint32_t>(records_[link_ - 1].top_order);
            if (link_ == head_) link_ = 0;
        }
        return m;
    }

private:
    const StatRecord* records_;
    uint32_t head_, link_;
};

// The records with a null link (top order 7), in raster order.
class ScanSource {
public:
    ScanSource(const StatRecord* records, size_t count) : records_(records), count_(count) {}
    size_t next(uint32_t* numbers) {
        size_t m = 0;
        for (; i_ < count_ && m < CHUNK; ++i_)
            if (records_[i_].top_order == 0) numbers[m++] = static_cast<uint32_t>(i_);
        return m;
    }

private:
    const StatRecord* records_;
    size_t count_;
    size_t i_ = 0;
};

// The records of one set through its bitmap, cut into chunks of at most
// CHUNK records along the summation order: upward for set 7 (raster order),
// downward for the others (last pixel first, as their rings run). Chunk c
// covers the bitmap words from bound[c] up to bound[c + 1] (downward: the
// words below bound[c] down to bound[c + 1]).
struct SetChunks {
    const uint64_t* bits = nullptr;
    bool downward = false;
    std::vector<uint32_t> bound;
    std::vector<uint32_t> before;  // records in the chunks before chunk c

    size_t chunks() const { return bound.empty() ? 0 : bound.size() - 1; }

    size_t numbers_of(size_t c, uint32_t* numbers) const {
        size_t m = 0;
        if (downward) {
            for (uint32_t w = bound[c]; w > bound[c + 1];) {
                --w;
                for (uint64_t mask = bits[w]; mask != 0;) {
                    const int b = 63 - __builtin_clzll(mask);
                    numbers[m++] = w * 64 + static_cast<uint32_t>(b);
                    mask &= ~(uint64_t{1} << b);
                }
            }
        } else {
            for (uint32_t w = bound[c]; w < bound[c + 1]; ++w)
                for (uint64_t mask = bits[w]; mask != 0; mask &= mask - 1)
                    numbers[m++] = w * 64 + static_cast<uint32_t>(__builtin_ctzll(mask));
        }
        return m;
    }

    void cut(const uint64_t* set_bits, uint32_t words, bool down) {
        bits = set_bits;
        downward = down;
        bound.clear();
        before.clear();
        size_t in_chunk = 0;
        uint32_t total = 0;
        bound.push_back(down ? words : 0);
        before.push_back(0);
        for (uint32_t i = 0; i < words; ++i) {
            const uint32_t w = down ? words - 1 - i : i;
            const size_t here = static_cast<size_t>(__builtin_popcountll(bits[w]));
            if (in_chunk + here > CHUNK) {
                bound.push_back(down ? w + 1 : w);
                before.push_back(total);
                in_chunk = 0;
            }
            in_chunk += here;
            total += static_cast<uint32_t>(here);
        }
        bound.push_back(down ? 0 : words);
        before.push_back(total);
    }
};

class ChunkSource {
public:
    explicit ChunkSource(const SetChunks& set) : set_(set) {}
    size_t next(uint32_t* numbers) {
        while (c_ < set_.chunks()) {
            const size_t m = set_.numbers_of(c_++, numbers);
            if (m != 0) return m;
        }
        return 0;
    }

private:
    const SetChunks& set_;
    size_t c_ = 0;
};

// A chunk prepared for the sums by either thread: its records and, for each,
// g = 1 / f and (when measuring) ln f, where t_j = w_j x p_j and f = e + t_1 +
// ... + t_k, added in this sequence.
struct Prepared {
    size_t count;
    uint32_t numbers[CHUNK];
    double g[CHUNK];
    double log_f[CHUNK];
};

template <int K>
void prepare(Prepared& out, const StatRecord* records, const StepWeights& s) {
    double f_of[CHUNK];
    // Two records at a time, one in each lane.
    const Pair e = {s.w[0][0], s.w[0][0]};
    Pair w[8];
    for (int j = 1; j <= K; ++j) w[j] = Pair{s.w[j / 2][j % 2], s.w[j / 2][j % 2]};
    size_t i = 0;
    for (; i + 2 <= out.count; i += 2) {
        const float* a = records[out.numbers[i]].order_prob;
        const float* b = records[out.numbers[i + 1]].order_prob;
        Pair f = e;
        for (int j = 1; j <= K; ++j)
            f = f + w[j] * Pair{static_cast<double>(a[j - 1]), static_cast<double>(b[j - 1])};
        f_of[i] = f[0];
        f_of[i + 1] = f[1];
        const Pair g = Pair{1.0, 1.0} / f;
        out.g[i] = g[0];
        out.g[i + 1] = g[1];
    }
    for (; i < out.count; ++i) {
        const float* p = records[out.numbers[i]].order_prob;
        const Pair u0 = s.w[0] * Pair{1.0, prob<K>(p, 1)};
        const Pair u1 = s.w[1] * Pair{prob<K>(p, 2), prob<K>(p, 3)};
        const Pair u2 = s.w[2] * Pair{prob<K>(p, 4), prob<K>(p, 5)};
        const Pair u3 = s.w[3] * Pair{prob<K>(p, 6), prob<K>(p, 7)};
        const double t[8] = {u0[0], u0[1], u1[0], u1[1], u2[0], u2[1], u3[0], u3[1]};
        double f = t[0];
        for (int j = 1; j <= K; ++j) f = f + t[j];
        f_of[i] = f;
        out.g[i] = 1.0 / f;
    }
    if (s.measure) {
        // Runs of equal records (flat areas) repeat the last argument.
        double last_f = -1.0, last_log = 0.0;
        for (size_t i = 0; i < out.count; ++i) {
            if (f_of[i] != last_f) {
                last_f = f_of[i];
                last_log = std::log(last_f);
            }
            out.log_f[i] = last_log;
        }
    }
}

// Adds a prepared chunk to the sums in record order: e x g to new_0 and
// t_j x g to new_j (j < k), with t_j formed again from the record exactly as
// in prepare, and -ln f to the code length.
template <int K>
void add_prepared(Sums& sums, const Prepared& in, const StatRecord* records, const StepWeights& s) {
    Pair a0 = sums.lane[0], a1 = sums.lane[1], a2 = sums.lane[2], a3 = sums.lane[3];
    for (size_t i = 0; i < in.count; ++i) {
        const float* p = records[in.numbers[i]].order_prob;
        const Pair gg = {in.g[i], in.g[i]};
        if constexpr (K >= 1) a0 = a0 + (s.w[0] * Pair{1.0, prob<K>(p, 1)}) * gg;
        if constexpr (K >= 3) a1 = a1 + (s.w[1] * Pair{prob<K>(p, 2), prob<K>(p, 3)}) * gg;
        if constexpr (K >= 5) a2 = a2 + (s.w[2] * Pair{prob<K>(p, 4), prob<K>(p, 5)}) * gg;
        if constexpr (K >= 7) a3 = a3 + (s.w[3] * Pair{prob<K>(p, 6), prob<K>(p, 7)}) * gg;
    }
    sums.lane[0] = a0;
    sums.lane[1] = a1;
    sums.lane[2] = a2;
    sums.lane[3] = a3;
    if (s.measure) {
        double l = sums.length;
        for (size_t i = 0; i < in.count; ++i) l = l - in.log_f[i];
        sums.length = l;
    }
}

using PrepareFunction = void (*)(Prepared&, const StatRecord*, const StepWeights&);
using AddFunction = void (*)(Sums&, const Prepared&, const StatRecord*, const StepWeights&);
constexpr PrepareFunction PREPARE[8] = {prepare<0>, prepare<1>, prepare<2>, prepare<3>,
                                        prepare<4>, prepare<5>, prepare<6>, prepare<7>};
constexpr AddFunction ADD_PREPARED[8] = {add_prepared<0>, add_prepared<1>, add_prepared<2>, add_prepared<3>,
                                         add_prepared<4>, add_prepared<5>, add_prepared<6>, add_prepared<7>};

// The fitter's sums of one block of records: row j of the Hessian in lanes
// (columns 2q, 2q + 1), the gradient in lanes, the code length.
struct FitBlock {
    Pair h[8][4] = {};
    Pair g[4] = {};
    double length = 0.0;
};

// Records per block of the fitter's sums; blocks follow the summation order
// of the set, whatever its records are read through.
constexpr size_t FIT_BLOCK = 16384;

template <int K>
void add_fit_terms(FitBlock& block, const uint32_t* numbers, size_t m, const StatRecord* records, const double* w,
                   double uniform_prob) {
    constexpr int Q = K / 2 + 1;  // lanes in use
    Pair h[8][4], g[4];
    for (int j = 0; j <= K; ++j)
        for (int q = 0; q < Q; ++q) h[j][q] = block.h[j][q];
    for (int q = 0; q < Q; ++q) g[q] = block.g[q];
    // a_j x (1 / f) into the sums: row j of the Hessian from b_j and the
    // lanes of b.
    auto add = [&](const double* a, double r) {
        const Pair rr = {r, r};
        Pair b[4];
        for (int q = 0; q < Q; ++q) b[q] = Pair{a[2 * q], a[2 * q + 1]} * rr;
        for (int q = 0; q < Q; ++q) g[q] = g[q] - b[q];
        for (int j = 0; j <= K; ++j) {
            const Pair bj = {b[j / 2][j % 2], b[j / 2][j % 2]};
            for (int q = j / 2; q < Q; ++q) h[j][q] = h[j][q] + bj * b[q];
        }
    };
    double f_of[CHUNK];
    Pair wj[8];
    wj[0] = Pair{w[0] * uniform_prob, w[0] * uniform_prob};
    for (int j = 1; j <= K; ++j) wj[j] = Pair{w[j], w[j]};
    size_t i = 0;
    // Two records at a time, one in each lane, their blends summed as a tree
    // (the fit needs no particular order, only the same one every time).
    for (; i + 2 <= m; i += 2) {
        const float* pa = records[numbers[i]].order_prob;
        const float* pb = records[numbers[i + 1]].order_prob;
        double aa[8] = {uniform_prob}, ab[8] = {uniform_prob};
        Pair t[8] = {wj[0]};
        for (int j = 1; j <= K; ++j) {
            aa[j] = static_cast<double>(pa[j - 1]);
            ab[j] = static_cast<double>(pb[j - 1]);
            t[j] = wj[j] * Pair{aa[j], ab[j]};
        }
        const Pair f = ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
        const Pair r = Pair{1.0, 1.0} / f;
        f_of[i] = f[0];
        f_of[i + 1] = f[1];
        add(aa, r[0]);
        add(ab, r[1]);
    }
    for (; i < m; ++i) {
        const float* p = records[numbers[i]].order_prob;
        double a[8] = {uniform_prob};
        double t[8] = {wj[0][0]};
        for (int j = 1; j <= K; ++j) {
            a[j] = static_cast<double>(p[j - 1]);
            t[j] = w[j] * a[j];
        }
        const double f = ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
        f_of[i] = f;
        add(a, 1.0 / f);
    }
    for (int j = 0; j <= K; ++j)
        for (int q = 0; q < Q; ++q) block.h[j][q] = h[j][q];
    for (int q = 0; q < Q; ++q) block.g[q] = g[q];
    double l = block.length, last_f = -1.0, last_log = 0.0;
    for (size_t k = 0; k < m; ++k) {
        if (f_of[k] != last_f) {
            last_f = f_of[k];
            last_log = std::log(last_f);
        }
        l = l - last_log;
    }
    block.length = l;
}

using FitFunction = void (*)(FitBlock&, const uint32_t*, size_t, const StatRecord*, const double*, double);
constexpr FitFunction ADD_FIT_TERMS[8] = {add_fit_terms<0>, add_fit_terms<1>, add_fit_terms<2>, add_fit_terms<3>,
                                          add_fit_terms<4>, add_fit_terms<5>, add_fit_terms<6>, add_fit_terms<7>};

// Hands the numbers a source gives out to the blocks, FIT_BLOCK records each.
template <class Source>
void fit_blocks_in_order(std::vector<FitBlock>& blocks, Source& source, const StatRecord* records, int k,
                         const double* w, double uniform_prob) {
    uint32_t numbers[CHUNK];
    size_t position = 0;
    for (size_t m; (m = source.next(numbers)) != 0;) {
        for (size_t i = 0; i < m;) {
            const size_t room = FIT_BLOCK - position % FIT_BLOCK;
            const size_t take = m - i < room ? m - i : room;
            ADD_FIT_TERMS[k](blocks[position / FIT_BLOCK], numbers + i, take, records, w, uniform_prob);
            i += take;
            position += take;
        }
    }
}

// One block of a set read through its bitmap: the chunks that hold records
// b x FIT_BLOCK up to the next block.
void fit_block_from_bits(FitBlock& block, size_t b, const SetChunks& set, const StatRecord* records, int k,
                         const double* w, double uniform_prob) {
    const size_t start = b * FIT_BLOCK, end = start + FIT_BLOCK;
    size_t c = static_cast<size_t>(std::upper_bound(set.before.begin(), set.before.end(), start) - set.before.begin()) - 1;
    uint32_t numbers[CHUNK];
    for (; c < set.chunks() && set.before[c] < end; ++c) {
        const size_t m = set.numbers_of(c, numbers);
        const size_t first = start > set.before[c] ? start - set.before[c] : 0;
        const size_t last = set.before[c] + m > end ? end - set.before[c] : m;
        if (last > first) ADD_FIT_TERMS[k](block, numbers + first, last - first, records, w, uniform_prob);
    }
}

// The blocks' sums added in block order.
FitSums finish_fit(const std::vector<FitBlock>& blocks, int k) {
    FitSums out;
    for (const FitBlock& block : blocks) {
        out.length = out.length + block.length;
        for (int j = 0; j <= k; ++j) {
            out.gradient[j] = out.gradient[j] + block.g[j / 2][j % 2];
            for (int l = j; l <= k; ++l) out.hessian[j][l] = out.hessian[j][l] + block.h[j][l / 2][l % 2];
        }
    }
    for (int j = 0; j <= k; ++j)
        for (int l = 0; l < j; ++l) out.hessian[j][l] = out.hessian[l][j];
    return out;
}

// A step over records that a source hands out a chunk at a time.
template <class Source>
double run_alone(double* out, const StepWeights& s, const StatRecord* records, Source& source, int32_t n) {
    Prepared chunk;
    Sums sums;
    const PrepareFunction prep = PREPARE[s.k];
    const AddFunction add = ADD_PREPARED[s.k];
    while ((chunk.count = source.next(chunk.numbers)) != 0) {
        prep(chunk, records, s);
        add(sums, chunk, records, s);
    }
    return sums.finish(out, s, n);
}

// Prepared chunks between the threads: chunk c uses slot c mod SLOTS.
constexpr size_t SLOTS = 8;
// A set shares its work only with this many chunks; smaller ones are not
// worth waking the helper.
constexpr size_t SHARED_CHUNKS = 16;
constexpr uint64_t STOP = ~uint64_t{0};
// Threads besides the caller's in one pass of the fitter at most.
constexpr size_t MAX_FIT_HELPERS = 7;

}  // namespace

// The bitmaps and chunks of every set and, with a helper thread, the state
// of the step being shared. Within a shared step both threads prepare chunks
// in order (each claims the next one whose slot is free); this thread alone
// adds the prepared chunks to the sums, in order.
struct SetSteps::Shared {
    LargeMemory bits;
    SetChunks sets[8];

    std::unique_ptr<Prepared[]> slots;
    const StatRecord* records = nullptr;
    const SetChunks* set = nullptr;
    const StepWeights* weights = nullptr;
    size_t chunk_count = 0;
    std::atomic<size_t> next_chunk{0};     // the next chunk to prepare
    std::atomic<size_t> summed{0};         // chunks added to the sums
    std::atomic<size_t> ready[SLOTS];      // c + 1 once chunk c is prepared
    std::atomic<uint64_t> step_number{0};  // raised for every shared step; STOP ends the helper
    std::atomic<uint64_t> helper_left{0};  // the last step the helper is done with
    std::thread helper;
    int rounding = FE_TONEAREST;

    // Claims the next chunk if its slot is free and prepares it; false when
    // there is nothing to claim now.
    bool prepare_one() {
        size_t c = next_chunk.load(std::memory_order_relaxed);
        if (c >= chunk_count || c >= summed.load(std::memory_order_acquire) + SLOTS) return false;
        if (next_chunk.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) {
            Prepared& slot = slots[c % SLOTS];
            slot.count = set->numbers_of(c, slot.numbers);
            PREPARE[weights->k](slot, records, *weights);
            ready[c % SLOTS].store(c + 1, std::memory_order_release);
        }
        return true;
    }

    // The helper, when every slot holds a chunk not yet added: sleeps until
    // this thread adds one (or has added one since).
    void wait_for_room() {
        const size_t added = summed.load(std::memory_order_acquire);
        const size_t c = next_chunk.load(std::memory_order_relaxed);
        if (c < chunk_count && c >= added + SLOTS) summed.wait(added, std::memory_order_acquire);
    }

    void helper_loop() {
        std::fesetround(rounding);
        uint64_t seen = 0;
        for (;;) {
            step_number.wait(seen, std::memory_order_acquire);
            seen = step_number.load(std::memory_order_acquire);
            if (seen == STOP) return;
            while (next_chunk.load(std::memory_order_relaxed) < chunk_count)
                if (!prepare_one()) wait_for_room();
            helper_left.store(seen, std::memory_order_release);
        }
    }

    double run_shared(double* out, const StepWeights& s, const SetChunks& chunks, int32_t n) {
        set = &chunks;
        weights = &s;
        chunk_count = chunks.chunks();
        next_chunk.store(0, std::memory_order_relaxed);
        summed.store(0, std::memory_order_relaxed);
        for (std::atomic<size_t>& r : ready) r.store(0, std::memory_order_relaxed);
        const uint64_t number = step_number.load(std::memory_order_relaxed) + 1;
        step_number.store(number, std::memory_order_release);
        step_number.notify_one();

        const AddFunction add = ADD_PREPARED[s.k];
        Sums sums;
        for (size_t c = 0; c < chunk_count; ++c) {
            while (ready[c % SLOTS].load(std::memory_order_acquire) != c + 1)
                if (!prepare_one()) std::this_thread::yield();
            add(sums, slots[c % SLOTS], records, s);
            summed.store(c + 1, std::memory_order_release);
            summed.notify_one();
        }
        while (helper_left.load(std::memory_order_acquire) != number) std::this_thread::yield();
        return sums.finish(out, s, n);
    }

    ~Shared() {
        if (helper.joinable()) {
            step_number.store(STOP, std::memory_order_release);
            step_number.notify_one();
            helper.join();
        }
    }
};

double ring_step(double* new_weights, const double* weights, int k, bool measure, const StatRecord* records,
                 uint32_t ring_head, int32_t n, double uniform_prob) {
    const StepWeights s(weights, k, measure, uniform_prob);
    RingSource source(records, ring_head);
    return run_alone(new_weights, s, records, source, n);
}

double scan_step(double* new_weights, const double* weights, bool measure, const StatRecord* records,
                 size_t count, int32_t n, double uniform_prob) {
    const StepWeights s(weights, 7, measure, uniform_prob);
    ScanSource source(records, count);
    return run_alone(new_weights, s, records, source, n);
}

SetSteps::SetSteps(const StatRecord* records, size_t count, const RecordGroups& groups, bool share_work)
    : records_(records), count_(count), groups_(groups), share_work_(share_work) {
    // Record numbers are 32-bit, like the ring links.
    if (count > 0xFFFFFFFFu - 64) return;
    try {
        auto shared = std::make_unique<Shared>();
        const uint32_t words = static_cast<uint32_t>((count + 63) / 64);
        shared->bits = LargeMemory(8 * static_cast<size_t>(words) * sizeof(uint64_t));
        uint64_t* bits = static_cast<uint64_t*>(shared->bits.data());
        if (bits == nullptr) return;
        auto bit = [&](int k, size_t i) -> uint64_t& { return bits[static_cast<size_t>(k) * words + i / 64]; };
        // The grouping links each record of a ring to the previous record of
        // its set, and the first one to the set's last record, the ring's
        // head. So one pass in raster order finds every record's set from an
        // earlier record's set or from the heads, without following the
        // rings through the buffer.
        for (size_t i = 0; i < count; ++i) {
            const uint32_t link = static_cast<uint32_t>(records[i].top_order);
            int k = 7;
            if (link != 0) {
                const size_t earlier = link - 1;
                for (k = 0; k < 7; ++k) {
                    const bool same = earlier < i ? ((bit(k, earlier) >> (earlier % 64)) & 1) != 0
                                                  : groups.ring_head[k] == link;
                    if (same) break;
                }
                if (k == 7) return;  // not the grouping's links: walk the rings
            }
            bit(k, i) |= uint64_t{1} << (i % 64);
        }
        bool worth_sharing = false;
        for (int k = 0; k < 8; ++k) {
            shared->sets[k].cut(bits + static_cast<size_t>(k) * words, words, k != 7);
            worth_sharing = worth_sharing || shared->sets[k].chunks() >= SHARED_CHUNKS;
        }
        shared_ = std::move(shared);
        if (worth_sharing && share_work && available_cores() >= 2) {
            Shared& s = *shared_;
            s.slots.reset(new Prepared[SLOTS]);
            s.records = records;
            s.rounding = std::fegetround();
            s.helper = std::thread([&s] { s.helper_loop(); });
        }
    } catch (const std::bad_alloc&) {
        // Without the bitmap the steps walk the rings; without the helper they
        // work alone.
    } catch (const std::system_error&) {
    }
}

SetSteps::~SetSteps() = default;

double SetSteps::step(double* new_weights, const double* weights, int k, bool measure, int32_t n,
                      double uniform_prob) {
    if (!shared_) {
        return k == 7 ? scan_step(new_weights, weights, measure, records_, count_, n, uniform_prob)
                      : ring_step(new_weights, weights, k, measure, records_, groups_.ring_head[k], n, uniform_prob);
    }
    const StepWeights s(weights, k, measure, uniform_prob);
    const SetChunks& chunks = shared_->sets[k];
    if (shared_->helper.joinable() && chunks.chunks() >= SHARED_CHUNKS)
        return shared_->run_shared(new_weights, s, chunks, n);
    ChunkSource source(chunks);
    return run_alone(new_weights, s, records_, source, n);
}

FitSums SetSteps::fit_sums(const double* weights, int k, double uniform_prob) {
    const size_t n = static_cast<size_t>(groups_.top_order_count[k]);
    std::vector<FitBlock> blocks((n + FIT_BLOCK - 1) / FIT_BLOCK);
    if (!shared_) {
        if (k == 7) {
            ScanSource source(records_, count_);
            fit_blocks_in_order(blocks, source, records_, k, weights, uniform_prob);
        } else {
            RingSource source(records_, groups_.ring_head[k]);
            fit_blocks_in_order(blocks, source, records_, k, weights, uniform_prob);
        }
        return finish_fit(blocks, k);
    }
    const SetChunks& set = shared_->sets[k];
    // Threads claim blocks one at a time; each block's sums are its own.
    std::atomic<size_t> next_block{0};
    const int rounding = std::fegetround();
    auto work = [&] {
        for (size_t b; (b = next_block.fetch_add(1, std::memory_order_relaxed)) < blocks.size();)
            fit_block_from_bits(blocks[b], b, set, records_, k, weights, uniform_prob);
    };
    size_t helpers = share_work_ ? blocks.size() / 4 : 0;
    const size_t cores = static_cast<size_t>(available_cores());
    if (helpers > cores - 1) helpers = cores - 1;
    if (helpers > MAX_FIT_HELPERS) helpers = MAX_FIT_HELPERS;
    std::vector<std::thread> threads;
    try {
        for (size_t t = 0; t < helpers; ++t)
            threads.emplace_back([&] {
                std::fesetround(rounding);
                work();
            });
    } catch (const std::system_error&) {
        // Fewer helpers, or none: this thread takes what they leave.
    }
    work();
    for (std::thread& t : threads) t.join();
    return finish_fit(blocks, k);
}

}  // namespace nuvolk
