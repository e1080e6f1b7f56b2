// The mixers' 16-bit kernels against their arithmetic written out in 64
// bits: every form (plain, SSE2, AVX2) must give the same sums and the same
// trained weights, also at the ends of the ranges (weights saturating,
// inputs and steps at their largest, rows that end in half a vector), where
// a lane that overflows or rounds the other way shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "model2/mixer2.h"
#include "model2/pixel_model2.h"
#include "support/test_rng.h"

namespace {

using namespace nuvolk::model2;

using nuvolk::test::Rng;

int32_t reference_dot(const int16_t* x, const int16_t* w, int n) {
    int64_t sum = 0;
    for (int i = 0; i < n; i += 2) sum += (int64_t{x[i]} * w[i] + int64_t{x[i + 1]} * w[i + 1]) >> 2;
    return static_cast<int32_t>(sum >> (WEIGHT_BITS - 2));
}

int16_t reference_step(int16_t x, int16_t w, int32_t e) {
    const int64_t v = w + ((4 * int64_t{x} * e + 16384) >> 15);
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

using Dots6 = std::function<void(const int16_t*, const int16_t* const*, int, int32_t*)>;
using Train = std::function<void(const int16_t*, int16_t*, int, int32_t)>;
using TrainRows = std::function<void(const int16_t*, int16_t* const*, const int32_t*, int)>;

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void avx2_dots6(const int16_t* x, const int16_t* const* w, int n, int32_t* out) {
    avx2::dot_products<6>(x, w, n, out);
}
[[gnu::target("avx2")]] void avx2_dots3(const int16_t* x, const int16_t* const* w, int n, int32_t* out) {
    avx2::dot_products<3>(x, w, n, out);
}
[[gnu::target("avx2")]] void avx2_train(const int16_t* x, int16_t* w, int n, int32_t e) { avx2::train(x, w, n, e); }
[[gnu::target("avx2")]] void avx2_train6(const int16_t* x, int16_t* const* w, const int32_t* e, int n) {
    avx2::train_rows<6>(x, w, e, n);
}
#endif

struct Form {
    std::string name;
    Dots6 dots6;
    Dots6 dots3;
    Train train;
    TrainRows train6;
};

std::vector<Form> forms() {
    std::vector<Form> f;
    f.push_back({"plain", [](auto... a) { plain::dot_products<6>(a...); }, [](auto... a) { plain::dot_products<3>(a...); },
                 [](auto... a) { plain::train(a...); }, [](auto... a) { plain::train_rows<6>(a...); }});
#if defined(__x86_64__) || defined(__i386__)
    f.push_back({"sse2", [](auto... a) { sse2::dot_products<6>(a...); }, [](auto... a) { sse2::dot_products<3>(a...); },
                 [](auto... a) { sse2::train(a...); }, [](auto... a) { sse2::train_rows<6>(a...); }});
    if (avx2_available()) f.push_back({"avx2", avx2_dots6, avx2_dots3, avx2_train, avx2_train6});
#endif
    return f;
}

// Inputs and weights of one trial: random, or pinned at the ends.
struct Trial {
    std::vector<int16_t> x;
    std::vector<std::vector<int16_t>> w;
    int32_t e;
};

Trial make_trial(Rng& rng, int n, int rows, int32_t input_limit, int kind) {
    Trial t;
    t.x.resize(MIXER_MAX_INPUTS, 0);
    t.w.assign(static_cast<size_t>(rows), std::vector<int16_t>(MIXER_MAX_INPUTS, 0));
    for (int i = 0; i < n; ++i) {
        // kind 0: random; 1: inputs and weights at the same end (the largest
        // sums); 2: weights at the ends and inputs random (saturation).
        const bool high = rng.next() & 1;
        t.x[static_cast<size_t>(i)] =
            static_cast<int16_t>(kind == 1 ? (high ? input_limit : -input_limit) : rng.in(-input_limit, input_limit));
        for (auto& row : t.w)
            row[static_cast<size_t>(i)] = static_cast<int16_t>(kind == 0 ? rng.in(-32768, 32767) : (high ? 32767 : -32768));
    }
    const int32_t e_limit = (RATE_LIMIT * 65536) >> STEP_SHIFT;
    t.e = kind == 1 ? (rng.next() & 1 ? e_limit : -e_limit) : rng.in(-e_limit, e_limit);
    return t;
}

TEST(MixerKernels, EveryFormGivesTheSumsAndStepsWrittenOut) {
    // First-layer rows (inputs within 2047, up to the longest row, some
    // ending in half a vector) and the final mixers' rows of 8 (inputs out to
    // WIDE_LIMIT).
    struct Shape {
        int n, rows;
        int32_t limit;
    };
    const Shape shapes[] = {{16, 6, 2047}, {24, 6, 2047}, {88, 6, 2047}, {96, 6, 2047}, {MIXER_MAX_INPUTS, 6, 2047},
                            {8, 3, WIDE_LIMIT}};
    Rng rng{42};
    for (const Form& form : forms()) {
        for (const Shape& shape : shapes) {
            for (int kind = 0; kind < 3; ++kind) {
                for (int repeat = 0; repeat < 20; ++repeat) {
                    SCOPED_TRACE(testing::Message() << form.name << ", " << shape.n << " inputs, kind " << kind);
                    Trial t = make_trial(rng, shape.n, shape.rows, shape.limit, kind);
                    const int16_t* rows[6];
                    for (int m = 0; m < shape.rows; ++m) rows[m] = t.w[static_cast<size_t>(m)].data();
                    int32_t out[6] = {};
                    (shape.rows == 6 ? form.dots6 : form.dots3)(t.x.data(), rows, shape.n, out);
                    for (int m = 0; m < shape.rows; ++m)
                        ASSERT_EQ(out[m], reference_dot(t.x.data(), rows[m], shape.n)) << "row " << m;
                    std::vector<int16_t> w = t.w[0];
                    form.train(t.x.data(), w.data(), shape.n, t.e);
                    for (int i = 0; i < MIXER_MAX_INPUTS; ++i) {
                        const int16_t want = i < shape.n ? reference_step(t.x[static_cast<size_t>(i)], t.w[0][static_cast<size_t>(i)], t.e)
                                                         : t.w[0][static_cast<size_t>(i)];
                        ASSERT_EQ(w[static_cast<size_t>(i)], want) << "weight " << i << ", e " << t.e;
                    }
                    if (shape.rows != 6) continue;
                    // The six rows trained together, some of them not at all.
                    int32_t e[6];
                    int16_t* trained[6];
                    std::vector<std::vector<int16_t>> rows6 = t.w;
                    for (int m = 0; m < 6; ++m) {
                        e[m] = rng.next() % 3 == 0 ? 0 : (m == 0 ? t.e : rng.in(-std::abs(t.e), std::abs(t.e)));
                        trained[m] = rows6[static_cast<size_t>(m)].data();
                    }
                    form.train6(t.x.data(), trained, e, shape.n);
                    for (int m = 0; m < 6; ++m)
                        for (int i = 0; i < MIXER_MAX_INPUTS; ++i) {
                            const int16_t before = t.w[static_cast<size_t>(m)][static_cast<size_t>(i)];
                            const int16_t want = i < shape.n && e[m] != 0 ? reference_step(t.x[static_cast<size_t>(i)], before, e[m]) : before;
                            ASSERT_EQ(rows6[static_cast<size_t>(m)][static_cast<size_t>(i)], want) << "row " << m << ", weight " << i;
                        }
                }
            }
        }
    }
}

TEST(MixerKernels, StepsRoundHalfUpAndSmallOnesVanish) {
    // (4 x e + 2^14) >> 15: a half rounds up on both sides of 0, and below
    // a half the weight stays. The same in every form.
    struct Case {
        int16_t x;
        int32_t e;
        int16_t step;
    };
    const Case cases[] = {{1, 4096, 1}, {-1, 4096, 0}, {1, -4096, 0}, {1, -4097, -1}, {1, 4095, 0},
                          {2047, 2, 0}, {2047, 3, 1}, {-2047, 3, -1}, {3, 8192, 3}, {-3, 8192, -3}};
    for (const Form& form : forms()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << form.name << ", x " << c.x << ", e " << c.e);
            std::vector<int16_t> x(16, 0), w(16, 100);
            x[5] = c.x;
            form.train(x.data(), w.data(), 16, c.e);
            EXPECT_EQ(w[5], 100 + c.step);
            EXPECT_EQ(w[4], 100);
        }
    }
}

}  // namespace
