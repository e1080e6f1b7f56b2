#include "model/newton_fit.h"

#include <algorithm>
#include <cmath>

namespace nuvolk {

namespace {

// The quantizer keeps weight 0 at 1/65536 or more; the fit keeps it there
// too, so that no record's blend can reach zero.
constexpr double LOWEST_UNIFORM = 1.0 / 65536.0;
// A step is worth measuring while the quadratic model promises at least
// this much, in nats.
constexpr double ENOUGH_GAIN = 1e-3;
constexpr int HALVINGS = 12;
// Weights this close to their bounds are held by the shortened steps.
constexpr double NEAR_BOUND = 1e-4;

// The point of {x : x_j >= low_j, sum x_j = 1} nearest to v (m entries).
void project(double* x, const double* v, const double* low, int m) {
    double y[8], sorted[8], room = 1.0;
    for (int j = 0; j < m; ++j) {
        y[j] = v[j] - low[j];
        sorted[j] = y[j];
        room -= low[j];
    }
    for (int i = 1; i < m; ++i)  // largest first
        for (int j = i; j > 0 && sorted[j] > sorted[j - 1]; --j) std::swap(sorted[j], sorted[j - 1]);
    double sum = 0.0, shift = 0.0;
    for (int i = 0; i < m; ++i) {
        sum += sorted[i];
        const double t = (sum - room) / static_cast<double>(i + 1);
        if (sorted[i] - t > 0.0) shift = t;
    }
    for (int j = 0; j < m; ++j) x[j] = low[j] + std::max(y[j] - shift, 0.0);
}

// Solves a x = b for a of size s (at most 9) by elimination with partial
// pivoting; false when a is singular.
bool solve(double a[9][9], double* b, int s) {
    for (int c = 0; c < s; ++c) {
        int p = c;
        for (int r = c + 1; r < s; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (!(std::fabs(a[p][c]) > 1e-300)) return false;
        if (p != c) {
            for (int j = 0; j < s; ++j) std::swap(a[p][j], a[c][j]);
            std::swap(b[p], b[c]);
        }
        for (int r = c + 1; r < s; ++r) {
            const double factor = a[r][c] / a[c][c];
            if (factor == 0.0) continue;
            for (int j = c; j < s; ++j) a[r][j] -= factor * a[c][j];
            b[r] -= factor * b[c];
        }
    }
    for (int c = s - 1; c >= 0; --c) {
        double v = b[c];
        for (int j = c + 1; j < s; ++j) v -= a[c][j] * b[j];
        b[c] = v / a[c][c];
    }
    return true;
}

// The Newton step d (sum 0) over the weights that are free to move: a weight
// within margin of its bound that the step would push below it is held and
// the step solved again without it. False when the system cannot be solved.
bool newton_direction(const FitSums& sums, const double* w, const double* low, double margin, int m, double* d) {
    bool free[8];
    for (int j = 0; j < m; ++j) free[j] = true;
    double largest = 0.0;
    for (int j = 0; j < m; ++j) largest = std::max(largest, sums.hessian[j][j]);
    const double ridge = 1e-12 * largest;
    for (int round = 0; round < m; ++round) {
        int index[8], f = 0;
        for (int j = 0; j < m; ++j)
            if (free[j]) index[f++] = j;
        for (int j = 0; j < m; ++j) d[j] = 0.0;
        if (f <= 1) return true;
        double a[9][9], b[9];
        for (int r = 0; r < f; ++r) {
            for (int c = 0; c < f; ++c) a[r][c] = sums.hessian[index[r]][index[c]];
            a[r][r] += ridge;
            a[r][f] = 1.0;
            a[f][r] = 1.0;
            b[r] = -sums.gradient[index[r]];
        }
        a[f][f] = 0.0;
        b[f] = 0.0;
        if (!solve(a, b, f + 1)) return false;
        bool held = false;
        for (int r = 0; r < f; ++r) {
            d[index[r]] = b[r];
            if (w[index[r]] <= low[index[r]] + margin && b[r] < 0.0) {
                free[index[r]] = false;
                held = true;
            }
        }
        if (!held) return true;
    }
    return true;
}

}  // namespace

NewtonFit fit_set_newton(SetSteps& steps, int k, int32_t n, double uniform_prob, double* w, int32_t max_passes) {
    const int m = k + 1;
    double low[8] = {LOWEST_UNIFORM};
    double start[8];
    project(start, w, low, m);
    for (int j = 0; j < m; ++j) w[j] = start[j];

    NewtonFit fit;
    FitSums here = steps.fit_sums(w, k, uniform_prob);
    fit.passes = 1;
    bool prefer_held = false;
    while (fit.passes < max_passes) {
        // Two Newton steps: one that holds only the weights at their bounds,
        // taken whole and projected onto the simplex (weights that should
        // vanish get there at once), and one that also holds the weights
        // close to their bounds, which a line search can shorten without
        // the projection turning it off its course.
        double d[8], e[8];
        const bool whole = newton_direction(here, w, low, 0.0, m, d);
        const bool held = newton_direction(here, w, low, NEAR_BOUND, m, e);
        double promised = 0.0;
        for (int j = 0; j < m; ++j) promised -= here.gradient[j] * (held ? e[j] : 0.0);
        if (held && std::isfinite(promised) && promised / 2.0 < ENOUGH_GAIN) break;
        double reach = 1.0;
        if (held)
            for (int j = 0; j < m; ++j)
                if (e[j] < 0.0) reach = std::min(reach, (w[j] - low[j]) / -e[j]);
        // A weight far below its best value, whose records see it as their
        // only good predictor, gains at most a factor 2 by a Newton step but
        // gets close in one EM step: steps that would raise a weight by half
        // or more take the larger of the two.
        auto boosted = [&](const double* step, double t, double* trial) {
            bool any = false;
            for (int j = 0; j < m; ++j) {
                trial[j] = w[j] + t * step[j];
                if (t * step[j] > 0.5 * w[j]) {
                    const double em = w[j] * (-here.gradient[j]) / static_cast<double>(n);
                    any = any || em > trial[j];
                    trial[j] = std::max(trial[j], em);
                }
            }
            return any;
        };
        // The candidates in turn until the measured length falls: the whole
        // step (boosted, then plain), projected onto the simplex; the held
        // step up to the first bound (boosted, then plain) and halved; one
        // EM step, which never raises the length. The kind of step taken
        // last goes first.
        struct Candidate {
            int kind;  // 0 whole, 1 held, 2 EM
            double t;
            bool boost;
        };
        Candidate order[4 + HALVINGS];
        int count = 0;
        auto add_whole = [&] {
            if (!whole) return;
            order[count++] = {0, 1.0, true};
            order[count++] = {0, 1.0, false};
        };
        auto add_held = [&] {
            if (!held || !(promised > 0.0)) return;
            order[count++] = {1, reach, true};
            for (int h = 0; h < HALVINGS; ++h) order[count++] = {1, std::ldexp(reach, -h), false};
        };
        if (prefer_held) {
            add_held();
            add_whole();
        } else {
            add_whole();
            add_held();
        }
        order[count++] = {2, 0.0, false};
        bool moved = false;
        for (int c = 0; c < count && fit.passes < max_passes; ++c) {
            const Candidate& cand = order[c];
            double trial[8], x[8];
            if (cand.kind == 2) {
                for (int j = 0; j < m; ++j) trial[j] = w[j] * (-here.gradient[j]) / static_cast<double>(n);
            } else if (cand.boost) {
                if (!boosted(cand.kind == 0 ? d : e, cand.t, trial)) continue;
            } else {
                const double* step = cand.kind == 0 ? d : e;
                for (int j = 0; j < m; ++j) trial[j] = w[j] + cand.t * step[j];
            }
            project(x, trial, low, m);
            if (std::equal(x, x + m, w)) continue;
            FitSums there = steps.fit_sums(x, k, uniform_prob);
            ++fit.passes;
            if (there.length < here.length) {
                for (int j = 0; j < m; ++j) w[j] = x[j];
                here = there;
                moved = true;
                if (cand.kind != 2) prefer_held = cand.kind == 1;
                break;
            }
        }
        if (!moved) break;
    }
    fit.length = here.length;
    return fit;
}

}  // namespace nuvolk
