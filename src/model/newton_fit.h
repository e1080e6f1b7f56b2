// The second-order weight fitter: projected Newton steps on the simplex of
// one weight set, each step checked by measuring the code length. It reaches
// the minimum of the code length in a few passes over the records where
// expectation-maximisation needs hundreds. The file stores only the
// quantized weights, so its results are as valid as EM's; they are not the
// same, which is why EM stays the default.
#pragma once

#include <cstdint>

#include "model/estimation_steps.h"

namespace nuvolk {

struct NewtonFit {
    double length = 0.0;  // nats, at the returned weights
    int32_t passes = 0;   // passes over the set's records
};

// Fits set k (1 to 7) with its n records, starting from w (k + 1 entries)
// and leaving the fitted weights there: non-negative, w_0 at least 1/65536,
// adding up to 1. At most max_passes passes (at least 1).
NewtonFit fit_set_newton(SetSteps& steps, int k, int32_t n, double uniform_prob, double* w, int32_t max_passes);

}  // namespace nuvolk
