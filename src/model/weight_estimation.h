// The interpolation weights of each top order, fitted to the statistics
// records by expectation-maximisation (accelerated with Aitken's delta-squared
// step for top order 7), then cut to multiples of 1/65536.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/reporter.h"
#include "model/records.h"

namespace nuvolk {

// After grouping, the top_order field of a record of top order 0 to 6 holds
// the number + 1 of the next record of its order's ring (records in reverse
// raster order, the last one leading back to the head); records of top
// order 7 hold 0 and are found by scanning.
// When the fitting of a set stops: after loop_limit steps, or when a step
// gains less than threshold bytes (per step measured); set 7 measures every
// check_interval-th step and, unless no_aitken, tries Aitken's extrapolation.
struct FitSettings {
    int32_t loop_limit = 2147483647;
    double threshold = 2.0;
    int32_t check_interval = 5;
    bool no_aitken = false;
    bool newton_fit = false;  // the second-order fitter instead of EM
};

struct RecordGroups {
    int32_t top_order_count[8];
    uint32_t ring_head[7];  // record number + 1; 0 for an empty ring
};

RecordGroups group_records_by_order(StatRecord* records, size_t count);

// One re-estimation step of set k (0 to 6) over its ring of n records:
// new_weights from weights. Returns the code length in nats of these records
// under weights when measure is set, else 0.
double reestimate_weights(double* new_weights, const double* weights, int k, bool measure,
                          const StatRecord* records, uint32_t ring_head, int32_t n, double uniform_prob);
// The same for set 7 over the n records of top order 7 among count.
double reestimate_top_weights(double* new_weights, const double* weights, const StatRecord* records,
                              size_t count, bool measure, int32_t n, double uniform_prob);

// Every set k at 1 / (k + 1) for its k + 1 entries.
InterpolationWeights starting_weights();

// Bits already in the output plus the expected weight section and, with
// renumbering, the renumbering section.
double initial_size_estimate(uint64_t bytes_written, int partial_bits, bool renumbering);

// The loop over the sets with its console lines; size_estimate grows by each
// set's final code length. steps_per_set, when given, receives the number
// of steps of each set (sets without pixels are left alone).
void estimate_weights(const StatRecord* records, size_t count, const RecordGroups& groups,
                      InterpolationWeights& weights, double& size_estimate, const FitSettings& settings,
                      double uniform_prob, Reporter& reporter, int32_t* steps_per_set = nullptr);

// The stored values of every set; the weights become q / 65536.
QuantizedWeights quantize_weights(InterpolationWeights& weights);

}  // namespace nuvolk
