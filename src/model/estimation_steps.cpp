#include "model/estimation_steps.h"

#include <atomic>
#include <cfenv>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

#include "common/memory.h"
#include "model/weight_estimation.h"

namespace nuvolk {

namespace {

// Two doubles handled by one instruction; every lane is rounded on its own,
// exactly like the same operation on a single double.
using Pair = double __attribute__((vector_size(16)));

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

// The blends of one chunk of records and their logarithms.
struct Blends {
    size_t count;
    double f[CHUNK];
    double log_f[CHUNK];
};

// The running sums of a step, each in record order: new_0 ... new_6 in
// pairs, and the code length.
struct Sums {
    Pair lane[4] = {};
    double length = 0.0;

    void add_logs(const Blends& b) {
        double l = length;
        for (size_t i = 0; i < b.count; ++i) l = l - b.log_f[i];
        length = l;
    }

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

// For each record of the chunk: t_j = w_j x p_j, f = e + t_1 + ... + t_k (in
// this sequence), g = 1 / f; e x g and t_j x g (j < k) are added to the sums,
// f is kept for the logarithm.
template <int K>
void add_shares(Sums& sums, Blends& b, const uint32_t* numbers, const StatRecord* records, const StepWeights& s) {
    Pair a0 = sums.lane[0], a1 = sums.lane[1], a2 = sums.lane[2], a3 = sums.lane[3];
    for (size_t i = 0; i < b.count; ++i) {
        const float* p = records[numbers[i]].order_prob;
        const Pair u0 = s.w[0] * Pair{1.0, prob<K>(p, 1)};
        const Pair u1 = s.w[1] * Pair{prob<K>(p, 2), prob<K>(p, 3)};
        const Pair u2 = s.w[2] * Pair{prob<K>(p, 4), prob<K>(p, 5)};
        const Pair u3 = s.w[3] * Pair{prob<K>(p, 6), prob<K>(p, 7)};
        const double t[8] = {u0[0], u0[1], u1[0], u1[1], u2[0], u2[1], u3[0], u3[1]};
        double f = t[0];
        for (int j = 1; j <= K; ++j) f = f + t[j];
        const double g = 1.0 / f;
        const Pair gg = {g, g};
        if constexpr (K >= 1) a0 = a0 + u0 * gg;
        if constexpr (K >= 3) a1 = a1 + u1 * gg;
        if constexpr (K >= 5) a2 = a2 + u2 * gg;
        if constexpr (K >= 7) a3 = a3 + u3 * gg;
        b.f[i] = f;
    }
    sums.lane[0] = a0;
    sums.lane[1] = a1;
    sums.lane[2] = a2;
    sums.lane[3] = a3;
}

using ShareFunction = void (*)(Sums&, Blends&, const uint32_t*, const StatRecord*, const StepWeights&);
constexpr ShareFunction ADD_SHARES[8] = {add_shares<0>, add_shares<1>, add_shares<2>, add_shares<3>,
                                         add_shares<4>, add_shares<5>, add_shares<6>, add_shares<7>};

void compute_logs(Blends& b) {
    for (size_t i = 0; i < b.count; ++i) b.log_f[i] = std::log(b.f[i]);
}

// A step over records that a source hands out a chunk at a time.
template <class Source>
double run_alone(double* out, const StepWeights& s, const StatRecord* records, Source& source, int32_t n) {
    uint32_t numbers[CHUNK];
    Blends b;
    Sums sums;
    const ShareFunction add = ADD_SHARES[s.k];
    while ((b.count = source.next(numbers)) != 0) {
        add(sums, b, numbers, records, s);
        if (s.measure) {
            compute_logs(b);
            sums.add_logs(b);
        }
    }
    return sums.finish(out, s, n);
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
        size_t in_chunk = 0;
        bound.push_back(down ? words : 0);
        for (uint32_t i = 0; i < words; ++i) {
            const uint32_t w = down ? words - 1 - i : i;
            const size_t here = static_cast<size_t>(__builtin_popcountll(bits[w]));
            if (in_chunk + here > CHUNK) {
                bound.push_back(down ? w + 1 : w);
                in_chunk = 0;
            }
            in_chunk += here;
        }
        bound.push_back(down ? 0 : words);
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

// Chunks whose blends wait for their logarithms: chunk c uses slot c mod
// SLOTS.
constexpr size_t SLOTS = 8;
// A set shares its logarithms only with this many chunks; smaller ones are not
// worth waking the helper.
constexpr size_t SHARED_CHUNKS = 16;
constexpr uint64_t STOP = ~uint64_t{0};

}  // namespace

// The bitmaps and chunks of every set and, with a helper thread, the state
// of the step being shared. Within a shared step this thread computes the
// shares and blends of every chunk in order and keeps all the sums; the
// logarithms of a chunk whose blends are published are computed by whichever
// thread claims the chunk first.
struct SetSteps::Shared {
    std::unique_ptr<uint64_t[], FreeDeleter> bits;
    SetChunks sets[8];

    std::unique_ptr<Blends[]> slots;
    size_t chunk_count = 0;
    std::atomic<size_t> published{0};      // chunks whose blends are in their slots
    std::atomic<size_t> next_log{0};       // the next chunk whose logarithms are claimed
    std::atomic<size_t> logged[SLOTS];     // c + 1 once chunk c has its logarithms
    std::atomic<uint64_t> step_number{0};  // raised for every shared step; STOP ends the helper
    std::atomic<uint64_t> helper_left{0};  // the last step the helper is done with
    std::thread helper;
    int rounding = FE_TONEAREST;

    // Claims the next published chunk and computes its logarithms; false when
    // there is none to claim.
    bool log_one() {
        size_t c = next_log.load(std::memory_order_relaxed);
        if (c >= published.load(std::memory_order_acquire)) return false;
        if (next_log.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) {
            compute_logs(slots[c % SLOTS]);
            logged[c % SLOTS].store(c + 1, std::memory_order_release);
        }
        return true;
    }

    void helper_loop() {
        std::fesetround(rounding);
        uint64_t seen = 0;
        for (;;) {
            step_number.wait(seen, std::memory_order_acquire);
            seen = step_number.load(std::memory_order_acquire);
            if (seen == STOP) return;
            while (next_log.load(std::memory_order_relaxed) < chunk_count)
                if (!log_one()) std::this_thread::yield();
            helper_left.store(seen, std::memory_order_release);
        }
    }

    // Adds the logarithms of chunk c to the sums, computing them here when
    // nobody has claimed them yet.
    void add_logs_of(Sums& sums, size_t c) {
        while (logged[c % SLOTS].load(std::memory_order_acquire) != c + 1)
            if (!log_one()) std::this_thread::yield();
        sums.add_logs(slots[c % SLOTS]);
    }

    double run_shared(double* out, const StepWeights& s, const SetChunks& chunks, const StatRecord* records,
                      int32_t n) {
        chunk_count = chunks.chunks();
        published.store(0, std::memory_order_relaxed);
        next_log.store(0, std::memory_order_relaxed);
        for (std::atomic<size_t>& l : logged) l.store(0, std::memory_order_relaxed);
        const uint64_t number = step_number.load(std::memory_order_relaxed) + 1;
        step_number.store(number, std::memory_order_release);
        step_number.notify_one();

        const ShareFunction add = ADD_SHARES[s.k];
        uint32_t numbers[CHUNK];
        Sums sums;
        size_t summed = 0;  // chunks whose logarithms are in the sums
        for (size_t c = 0; c < chunk_count; ++c) {
            for (; summed + SLOTS <= c; ++summed) add_logs_of(sums, summed);
            Blends& b = slots[c % SLOTS];
            b.count = chunks.numbers_of(c, numbers);
            add(sums, b, numbers, records, s);
            published.store(c + 1, std::memory_order_release);
            for (; summed <= c && logged[summed % SLOTS].load(std::memory_order_acquire) == summed + 1; ++summed)
                sums.add_logs(slots[summed % SLOTS]);
        }
        for (; summed < chunk_count; ++summed) add_logs_of(sums, summed);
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
    : records_(records), count_(count), groups_(groups) {
    // Record numbers are 32-bit, like the ring links.
    if (count > 0xFFFFFFFFu - 64) return;
    try {
        auto shared = std::make_unique<Shared>();
        const uint32_t words = static_cast<uint32_t>((count + 63) / 64);
        shared->bits = try_calloc<uint64_t>(8 * static_cast<size_t>(words));
        if (!shared->bits) return;
        uint64_t* bits = shared->bits.get();
        auto mark = [&](int k, size_t i) { bits[static_cast<size_t>(k) * words + i / 64] |= uint64_t{1} << (i % 64); };
        for (size_t i = 0; i < count; ++i)
            if (records[i].top_order == 0) mark(7, i);
        uint32_t numbers[CHUNK];
        for (int k = 0; k < 7; ++k) {
            RingSource ring(records, groups.ring_head[k]);
            for (size_t m; (m = ring.next(numbers)) != 0;)
                for (size_t i = 0; i < m; ++i) mark(k, numbers[i]);
        }
        bool worth_sharing = false;
        for (int k = 0; k < 8; ++k) {
            shared->sets[k].cut(bits + static_cast<size_t>(k) * words, words, k != 7);
            worth_sharing = worth_sharing || shared->sets[k].chunks() >= SHARED_CHUNKS;
        }
        shared_ = std::move(shared);
        if (worth_sharing && share_work && std::thread::hardware_concurrency() >= 2) {
            Shared& s = *shared_;
            s.slots.reset(new Blends[SLOTS]);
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
    if (measure && shared_->helper.joinable() && chunks.chunks() >= SHARED_CHUNKS)
        return shared_->run_shared(new_weights, s, chunks, records_, n);
    ChunkSource source(chunks);
    return run_alone(new_weights, s, records_, source, n);
}

}  // namespace nuvolk
