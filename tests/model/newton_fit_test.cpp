/*
 * Holds the Newton weight fitter against EM and against sums worked out directly. Pictures become
 * one record per pixel, the records are grouped by top order, and SetSteps then measures code
 * lengths over the groups. Both fitters start from the same weights and are compared only after
 * quantizing, in the form that is stored. The remaining tests build records by hand to reach the
 * edge of the simplex, to compare single-threaded with shared passes, and to pin the console
 * lines.
 */
#include "model/newton_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model/weight_estimation.h"
#include "model16/statistics16.h"
#include "model256/statistics256.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

uint32_t next(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

// The generator starts from 7 in every call, so a picture is the same in each run. The pixel
// function must not return a negative value: -1 % 16 stays -1 and would be stored as 255, outside
// the palette.
Image picture(int32_t width, int32_t height, int32_t colours, const std::function<int(int, int, uint32_t&)>& pixel) {
    std::vector<uint8_t> pixels;
    uint32_t rng = 7;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) pixels.push_back(static_cast<uint8_t>(pixel(x, y, rng) % colours));
    return test::make_image(width, height, colours, pixels);
}

// The sink is given the vector's bare storage, so the vector has its full size, one record per
// pixel, before collecting starts. The renumbering statistics are a by-product of the 16-colour
// collector and are dropped.
std::vector<StatRecord> records_of(const Image& image) {
    std::vector<StatRecord> records(image.pixel_count());
    RecordSink sink(records.data());
    test::TextReporter console;
    RenumberingStats stats{};
    if (image.colour_count == 16)
        collect_statistics_16(image, true, sink, stats, console);
    else
        collect_statistics_256(image, sink, console);
    return records;
}

// The code length in nats of every set under weights, measured as the
// estimation measures it.
double measured_length(SetSteps& steps, const RecordGroups& groups, const InterpolationWeights& weights,
                       double uniform_prob, int k) {
    // The step also produces new weights, which go into a throwaway array so that the weights
    // being measured stay as they are.
    double unused[8];
    const int32_t n = groups.top_order_count[k];
    return n == 0 ? 0.0 : steps.step(unused, weights.w[k], k, true, n, uniform_prob);
}

// On images of every kind the Newton fitter's weights, quantized as they
// are stored, never code the records of any set longer than EM's, and keep
// the stored form's rules.
TEST(NewtonFit, NeverLongerThanEmOnATableOfImages) {
    struct Case {
        const char* name;
        Image image;
    };
    // The table runs from noise, where neighbours tell nothing, to a flat picture they predict
    // fully. The single row and the 3 x 7 picture, whose 21 pixels all differ, give sets with few
    // records or none.
    const Case cases[] = {
        {"noise 16", picture(90, 70, 16, [](int, int, uint32_t& r) { return static_cast<int>(next(r)); })},
        {"noise 256", picture(90, 70, 256, [](int, int, uint32_t& r) { return static_cast<int>(next(r)); })},
        {"stripes with specks 16",
         picture(120, 90, 16,
                 [](int x, int y, uint32_t& r) { return next(r) % 23 == 0 ? static_cast<int>(next(r)) : (x / 3 + y / 2) % 5 * 3; })},
        {"shapes 256", picture(150, 100, 256,
                               [](int x, int y, uint32_t&) {
                                   // A disc of radius 30 around (40, 50) lies over two flat halves
                                   // and horizontal bars. Its centre gets 200 + 3 + 0 = 203, since
                                   // 50 % 16 = 2 is just past a bar.
                                   return ((x - 40) * (x - 40) + (y - 50) * (y - 50) < 900 ? 200 : 0) + (x > 100 ? 17 : 3) +
                                          (y % 16 < 2 ? 30 : 0);
                               })},
        {"gradient with noise 256",
         picture(128, 96, 256, [](int x, int y, uint32_t& r) { return x + y + static_cast<int>(next(r) % 5); })},
        {"flat 16", picture(64, 64, 16, [](int, int, uint32_t&) { return 1; })},
        {"one row 256", picture(200, 1, 256, [](int x, int, uint32_t& r) { return x % 7 == 0 ? static_cast<int>(next(r)) : x / 9; })},
        {"tiny 256", picture(3, 7, 256, [](int x, int y, uint32_t&) { return x * 7 + y; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StatRecord> records = records_of(c.image);
        const RecordGroups groups = group_records_by_order(records.data(), records.size());
        SetSteps steps(records.data(), records.size(), groups);
        const double up = c.image.uniform_prob;

        InterpolationWeights em = starting_weights(), newton = starting_weights();
        FitSettings settings;
        test::TextReporter console;
        // The size is passed by reference and grows during a fit, so it is set back to zero before
        // the second one. The grouped records are used again as they are: top_order no longer
        // holds orders, and grouping them twice would go wrong.
        double size = 0.0;
        estimate_weights(records.data(), records.size(), groups, em, size, settings, up, console);
        settings.newton_fit = true;
        size = 0.0;
        estimate_weights(records.data(), records.size(), groups, newton, size, settings, up, console);
        // quantize_weights also writes the rounded values back into its argument, so the lengths
        // below are those of the stored weights, not of the exact fit.
        quantize_weights(em);
        const QuantizedWeights q = quantize_weights(newton);
        double em_total = 0.0, newton_total = 0.0;
        for (int k = 0; k < 8; ++k) {
            const double em_length = measured_length(steps, groups, em, up, k);
            const double newton_length = measured_length(steps, groups, newton, up, k);
            EXPECT_LE(newton_length, em_length) << "set " << k;
            em_total += em_length;
            newton_total += newton_length;
            int32_t sum = 0;
            for (int j = 0; j <= k; ++j) {
                EXPECT_GE(q.q[k][j], 0);
                sum += q.q[k][j];
            }
            EXPECT_EQ(sum, WEIGHT_SCALE);
            // A uniform share of at least 1 keeps the mixed probability above zero even where
            // every order predicts 0, so the logarithm stays finite.
            if (k >= 1) {
                EXPECT_GE(q.q[k][0], 1);
            }
        }
        EXPECT_LE(newton_total, em_total);
    }
}

// A set whose records only one order predicts at all: the best weights sit
// on the edge of the simplex (the uniform share at its least, the other
// orders at zero), which Newton reaches in a few passes where EM creeps.
TEST(NewtonFit, ReachesTheEdgeOfTheSimplexInAFewPasses) {
    std::vector<StatRecord> records(5000);
    uint32_t rng = 3;
    for (StatRecord& r : records) {
        r.top_order = 3;
        r.order_prob[0] = 0.0f;
        r.order_prob[1] = 0.0f;
        // Order 3 gives between 0.5 and 0.995, far above the uniform 1/16, while orders 1 and 2
        // give 0. Weight put anywhere but on order 3 therefore only lengthens the code.
        r.order_prob[2] = 0.5f + static_cast<float>(next(rng) % 100) / 200.0f;
    }
    const RecordGroups groups = group_records_by_order(records.data(), records.size());
    SetSteps steps(records.data(), records.size(), groups);
    double w[4] = {0.25, 0.25, 0.25, 0.25};
    const NewtonFit fit = fit_set_newton(steps, 3, 5000, 1.0 / 16, w, 60);
    EXPECT_LE(fit.passes, 12);
    EXPECT_EQ(w[0], 1.0 / 65536);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(w[2], 0.0);
    EXPECT_NEAR(w[3], 1.0 - 1.0 / 65536, 1e-15);
    double unused[4];
    // The reported length must belong to the weights finally left in w, not to those of an earlier
    // pass, so it is measured again here.
    EXPECT_NEAR(fit.length, steps.step(unused, w, 3, true, 5000, 1.0 / 16), 1e-6);
}

// The fitter's sums against a plain computation, and bit for bit the same
// whether a pass was shared between threads or not.
TEST(NewtonFit, SumsOfAPassDoNotDependOnTheThreads) {
    std::vector<StatRecord> records(300000);
    uint32_t rng = 5;
    for (size_t i = 0; i < records.size(); ++i) {
        StatRecord& r = records[i];
        // About a quarter of the records, some 75000, fall into set 5 and the rest into set 7;
        // record 0 alone makes up set 0.
        r.top_order = i == 0 ? 0 : next(rng) % 4 == 0 ? 5 : 7;
        for (int j = 0; j < 7; ++j) r.order_prob[j] = static_cast<float>(next(rng) % 1000) / 1000.0f;
    }
    const std::vector<StatRecord> original = records;
    const RecordGroups groups = group_records_by_order(records.data(), records.size());
    SetSteps alone(records.data(), records.size(), groups, false);
    SetSteps shared(records.data(), records.size(), groups, true);
    const double up = 1.0 / 256;
    for (int k : {5, 7}) {
        double w[8] = {};
        for (int j = 0; j <= k; ++j) w[j] = (1.0 + j) / ((k + 1) * (k + 2) / 2.0);
        const FitSums a = alone.fit_sums(w, k, up);
        const FitSums b = shared.fit_sums(w, k, up);
        // The whole struct is compared, so entries above order k must agree as well.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "set " << k;

        // With f the sum of w[j] * a[j], a record costs -ln f. Its derivative by w[j] is -a[j] /
        // f, and the second derivative by w[j] and w[l] is a[j] * a[l] / f^2; a[0] is the uniform
        // probability. These sums are taken in another way than the fitter's, hence a relative
        // tolerance of 1e-9 instead of equality.
        long double length = 0, gradient[8] = {}, hessian[8][8] = {};
        for (const StatRecord& r : original) {
            if (r.top_order != k) continue;
            double a_j[8] = {up};
            for (int j = 1; j <= k; ++j) a_j[j] = r.order_prob[j - 1];
            long double f = 0;
            for (int j = 0; j <= k; ++j) f += w[j] * a_j[j];
            length -= std::log(f);
            for (int j = 0; j <= k; ++j) {
                gradient[j] -= a_j[j] / f;
                for (int l = 0; l <= k; ++l) hessian[j][l] += a_j[j] * a_j[l] / (f * f);
            }
        }
        EXPECT_NEAR(a.length, static_cast<double>(length), 1e-9 * static_cast<double>(length));
        for (int j = 0; j <= k; ++j) {
            EXPECT_NEAR(a.gradient[j], static_cast<double>(gradient[j]), 1e-9 * std::fabs(static_cast<double>(gradient[j])));
            for (int l = 0; l <= k; ++l)
                EXPECT_NEAR(a.hessian[j][l], static_cast<double>(hessian[j][l]),
                            1e-9 * std::fabs(static_cast<double>(hessian[j][l])));
        }
    }
}

// One compact line per set, with the passes; the set's size estimate
// grows by the fitted code length.
TEST(NewtonFit, OneLinePerSet) {
    std::vector<StatRecord> records(4);
    records[0].top_order = 0;
    for (int i = 1; i < 4; ++i) {
        records[i].top_order = 1;
        records[i].order_prob[0] = 0.5f;
    }
    const RecordGroups groups = group_records_by_order(records.data(), records.size());
    InterpolationWeights w = starting_weights();
    FitSettings settings;
    settings.newton_fit = true;
    test::TextReporter console;
    double size = 800.0;
    estimate_weights(records.data(), records.size(), groups, w, size, settings, 1.0 / 16, console);
    const std::string& text = console.captured;
    // The one pixel of set 0 costs log2(16) = 4 bits, so 800 bits become 804, printed in bytes as
    // 100.50.
    const std::string first = "0-gram : 1 dot  \x83\xC9=(1.0000) size:100.50+\x83\xBF newton 1\n";
    EXPECT_EQ(text.compare(0, first.size(), first), 0) << text;
    EXPECT_NE(text.find("\n1-gram : 3 dot  \x83\xC9=(0."), std::string::npos) << text;
    // Two sets have records and print one line each; the six empty ones print nothing.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
}  // namespace nuvolk
