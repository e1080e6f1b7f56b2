/*
 * Fits eight sets of interpolation weights to the statistics records, one per top order, and
 * rounds them to integers. group_records_by_order must come first, since it threads the records
 * into the rings that the fitting of orders 0 to 6 starts from. estimate_weights then improves the
 * weights set by set, with the Newton fitter or by repeated steps, and carries a running size in
 * bits from one set to the next. quantize_weights comes last and overwrites the fitted values with
 * the rounded ones.
 */
#include "model/weight_estimation.h"

#include <cmath>

#include "model/estimation_steps.h"
#include "model/newton_fit.h"

namespace nuvolk {

namespace {

// Shift_JIS lambda and alpha.
constexpr const char* LAMBDA = "\x83\xC9";
constexpr const char* ALPHA = "\x83\xBF";

// Passes of the Newton fitter per set at most; it needs a dozen or two.
constexpr int32_t NEWTON_PASSES = 60;

void copy_set(double* to, const double* from) {
    for (int j = 0; j < 8; ++j) to[j] = from[j];
}

// The Newton fitter's one line per set: the count, the fitted weights, the
// size estimate and the passes it took.
void report_newton_set(Reporter& reporter, int k, int32_t n, const double* w, double size_bits, int32_t passes) {
    reporter.report("%d-gram : %d dot  ", k, n);
    reporter.text(LAMBDA);
    reporter.text("=(");
    for (int j = 0; j <= k; ++j) {
        reporter.report("%6.4f", w[j]);
        if (j < k) reporter.text(" ");
    }
    reporter.report(") size:%6.2f", size_bits / 8.0);
    // The running size covers only the sets up to k, so this mark for the remainder is printed
    // until set 7, the last, is in.
    if (k <= 6) {
        reporter.text("+");
        reporter.text(ALPHA);
    }
    reporter.report(" newton %d\n", passes);
}

}  // namespace

// Builds the rings in one pass by pushing each record at the head of its ring. The order is read
// before the link overwrites it, so the function can run only once on the same records. Records 0,
// 2 and 5 of order 3 give head 6 and the links 6 to 3 to 1, then back to 6.
RecordGroups group_records_by_order(StatRecord* records, size_t count) {
    RecordGroups groups{};
    uint32_t ring_last[7] = {};
    for (size_t i = 0; i < count; ++i) {
        const int32_t k = records[i].top_order;
        ++groups.top_order_count[k];
        if (k <= 6) {
            const uint32_t link = static_cast<uint32_t>(i) + 1;
            if (groups.ring_head[k] == 0) ring_last[k] = link;
            records[i].top_order = static_cast<int32_t>(groups.ring_head[k]);
            groups.ring_head[k] = link;
        } else {
            records[i].top_order = 0;
        }
    }
    // The first record pushed still holds link 0; pointing it at the head closes the ring, and a
    // lone record links to itself.
    for (int k = 0; k < 7; ++k)
        if (groups.ring_head[k] != 0) records[ring_last[k] - 1].top_order = static_cast<int32_t>(groups.ring_head[k]);
    return groups;
}

double reestimate_weights(double* new_weights, const double* weights, int k, bool measure,
                          const StatRecord* records, uint32_t ring_head, int32_t n, double uniform_prob) {
    return ring_step(new_weights, weights, k < 6 ? k : 6, measure, records, ring_head, n, uniform_prob);
}

double reestimate_top_weights(double* new_weights, const double* weights, const StatRecord* records,
                              size_t count, bool measure, int32_t n, double uniform_prob) {
    return scan_step(new_weights, weights, measure, records, count, n, uniform_prob);
}

InterpolationWeights starting_weights() {
    InterpolationWeights weights{};
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j <= k; ++j) weights.w[k][j] = 1.0 / static_cast<double>(k + 1);
    return weights;
}

double initial_size_estimate(uint64_t bytes_written, int partial_bits, bool renumbering) {
    const double ln2 = std::log(2.0);
    double size = 8.0 * static_cast<double>(bytes_written) + static_cast<double>(partial_bits);
    // Set k has k free weights, 28 over the eight sets; at 16 bits each they make 448 bits, or 56
    // bytes.
    size = size + 8.0 * 7.0 * (std::log(65536.0) / ln2) / 2.0;
    if (renumbering) size = size + std::log(20922789888000.0) / ln2;  // log2(16!)
    return size;
}

void estimate_weights(const StatRecord* records, size_t count, const RecordGroups& groups,
                      InterpolationWeights& weights, double& size_estimate, const FitSettings& settings,
                      double uniform_prob, Reporter& reporter, int32_t* steps_per_set) {
    const double ln2 = std::log(2.0);
    const int64_t loop_limit = settings.loop_limit;
    // The option parser allows only intervals of 1 and more.
    const int64_t check_interval = settings.check_interval < 1 ? 1 : settings.check_interval;
    SetSteps stepper(records, count, groups);
    for (int k = 0; k < 8; ++k) {
        const int32_t n = groups.top_order_count[k];
        if (n == 0) continue;
        double* w = weights.w[k];
        if (settings.newton_fit) {
            NewtonFit fit;
            // Set 0 has a single weight, so there is nothing to fit and one call gives its length.
            if (k == 0) {
                fit.length = stepper.fit_sums(w, 0, uniform_prob).length;
                fit.passes = 1;
            } else {
                fit = fit_set_newton(stepper, k, n, uniform_prob, w, NEWTON_PASSES);
            }
            size_estimate = size_estimate + fit.length / ln2;
            report_newton_set(reporter, k, n, w, size_estimate, fit.passes);
            if (steps_per_set != nullptr) steps_per_set[k] = fit.passes;
            continue;
        }
        double previous_iterate[8] = {};
        double previous_size = 2147483647.0;
        double last_bits = 0.0;
        int64_t i = 0;
        for (;;) {
            double next[8] = {};
            double length = 0.0;
            int64_t factor = 1;
            if (k <= 6) {
                length = stepper.step(next, w, k, true, n, uniform_prob);
            } else if (settings.no_aitken || i <= 2) {
                // A factor of 0 marks an unmeasured step, which also skips the gain test below.
                // With no_aitken and an interval of 5, steps 5, 10 and 15 are measured, each with
                // factor 5.
                factor = (i + 1) % check_interval == 0 ? check_interval : 0;
                // The extrapolation needs w to be exactly one step on from previous_iterate. The
                // plain steps set this up, and both outcomes of the Aitken branch keep it so.
                copy_set(previous_iterate, w);
                length = stepper.step(next, w, 7, factor != 0, n, uniform_prob);
            } else {
                // Aitken's delta-squared extrapolation from x0 (previous
                // iterate), x1 (current) and x2 (one step on).
                const double* x0 = previous_iterate;
                const double* x1 = w;
                double x2[8] = {};
                const double s1 = stepper.step(x2, x1, 7, true, n, uniform_prob);
                double a[8];
                for (int j = 0; j < 7; ++j) {
                    const double d0 = x1[j] - x0[j];
                    const double d1 = x2[j] - x1[j];
                    // Shrinking differences are taken to their geometric limit: 0.10, 0.20, 0.25
                    // gives d0 = 0.10, d = -0.05 and the result 0.30. Otherwise there is no such
                    // limit, and the weight moves one more step at the same ratio: 0.10, 0.12,
                    // 0.16 gives 0.24.
                    if (std::fabs(d0) <= std::fabs(d1)) {
                        a[j] = x2[j] + (d1 * d1) / d0;
                    } else {
                        const double d = (x2[j] - 2.0 * x1[j]) + x0[j];
                        a[j] = d == 0.0 ? x0[j] : x0[j] - (d0 * d0) / d;
                    }
                }
                a[7] = 1.0;
                for (int j = 0; j < 7; ++j) a[7] = a[7] - a[j];
                bool inside = true;
                // A zero d0 above yields an infinity or a NaN; both fail these comparisons, so the
                // plain step to x2 is used instead.
                for (int j = 0; j < 8; ++j) inside = inside && a[j] > 0.0 && a[j] < 1.0;
                bool accepted = false;
                if (inside) {
                    double y[8] = {};
                    const double s2 = stepper.step(y, a, 7, true, n, uniform_prob);
                    // The extrapolated point must do no worse than x1 did. It then counts as two
                    // steps, hence factor 2; on rejection the step to x2, already computed, is
                    // taken.
                    if (s2 <= s1) {
                        accepted = true;
                        copy_set(next, y);
                        copy_set(previous_iterate, a);
                        length = s2;
                        factor = 2;
                    }
                }
                if (!accepted) {
                    copy_set(next, x2);
                    copy_set(previous_iterate, x1);
                    length = s1;
                    factor = 1;
                }
            }
            if (i == 0) reporter.report("%d-gram : %d dot\n", k, n);
            reporter.text(LAMBDA);
            reporter.text("=(");
            for (int j = 0; j <= k; ++j) {
                w[j] = next[j];
                reporter.report("%6.4f", w[j]);
                if (j < k) reporter.text(" ");
            }
            const double size_bits = length / ln2;
            if (factor == 0) {
                reporter.text(") size: skip");
            } else {
                reporter.report(") size:%6.2f", (size_estimate + size_bits) / 8.0);
                if (k <= 6) {
                    reporter.text("+");
                    reporter.text(ALPHA);
                }
                if (factor == 2) reporter.text(" acc");
            }
            reporter.text("\n");
            ++i;
            last_bits = factor == 0 ? 0.0 : size_bits;
            if (i >= loop_limit) break;
            if (factor == 0) continue;
            // The gain is in bits since the last measured step, so the threshold in bytes is
            // scaled by 8 and by factor: at 2 bytes a single step must gain 16 bits, an accepted
            // extrapolation 32. A length that grows also stops the set, with the new weights kept.
            if (previous_size - size_bits < 8.0 * settings.threshold * static_cast<double>(factor)) break;
            previous_size = size_bits;
        }
        size_estimate = size_estimate + last_bits;
        if (steps_per_set != nullptr) steps_per_set[k] = static_cast<int32_t>(i);
    }
}

// Truncates the first k weights of set k and gives entry k the remainder, so that the integers add
// up to WEIGHT_SCALE whatever was cut off.
QuantizedWeights quantize_weights(InterpolationWeights& weights) {
    QuantizedWeights q{};
    for (int k = 0; k < 8; ++k) {
        int32_t* set = q.q[k];
        int32_t sum = 0;
        for (int j = 0; j < k; ++j) {
            const double x = weights.w[k][j] * 65536.0;
            int32_t v;
            if (!(x > 0.0)) {
                v = 0;  // negative (or not a number)
            } else if (x >= 65535.0) {
                v = 65535;  // the largest value the field holds
            } else {
                v = static_cast<int32_t>(x);
            }
            if (j == 0 && v == 0) v = 1;
            set[j] = v;
            sum += v;
        }
        set[k] = WEIGHT_SCALE - sum;
        // Raising entry 0 to 1 can push the sum over the scale; the excess comes off the largest
        // of entries 1 to k - 1. With a WEIGHT_SCALE of 65536, the entries 1, 65535, 1 leave -1,
        // so 65535 becomes 65534 and entry 3 becomes 0.
        if (set[k] < 0) {
            int m = 0;
            int32_t largest = 0;
            for (int j = 1; j < k; ++j) {
                if (set[j] > largest) {
                    largest = set[j];
                    m = j;
                }
            }
            set[m] += set[k];
            set[k] = 0;
        }
        for (int j = 0; j <= k; ++j) weights.w[k][j] = static_cast<double>(set[j]) / 65536.0;
    }
    return q;
}

}  // namespace nuvolk
