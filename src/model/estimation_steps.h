// The re-estimation steps of the interpolation weights: one pass over the
// statistics records of one top order, giving the new weights and, when
// measuring, the code length of those records under the current weights.
//
// Every record's terms (its blend f, 1 / f, ln f) depend only on that record
// and the weights. They are computed a chunk of records at a time, possibly
// by a second thread, while the sums over the records are taken by one
// thread in record order, one rounded operation at a time, so the results do
// not depend on how the work was shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/records.h"

namespace nuvolk {

struct RecordGroups;

// What the second-order fitter needs from one pass over a set's records at
// weights w: the code length L = -sum ln f in nats, its gradient
// dL/dw_j = -sum a_j / f and its Hessian sum a_j a_l / f^2, where a_0 is
// uniform_prob and a_j the record's order-j probability (j = 1 to k). Only
// entries 0 to k (and rows and columns 0 to k) are filled.
struct FitSums {
    double length = 0.0;
    double gradient[8] = {};
    double hessian[8][8] = {};
};

// One step of set k over the ring starting at ring_head (0: empty), last
// pixel first; for k = 7 over the records with a null link, in raster order.
double ring_step(double* new_weights, const double* weights, int k, bool measure, const StatRecord* records,
                 uint32_t ring_head, int32_t n, double uniform_prob);
double scan_step(double* new_weights, const double* weights, bool measure, const StatRecord* records,
                 size_t count, int32_t n, double uniform_prob);

// The steps of every set of one grouped record buffer. It finds each set's
// records through a bitmap of one bit per record and set (count bytes in all)
// instead of the rings, and with large sets shares the per-record work with
// one helper thread (unless share_work is false). Without memory for the
// bitmap it walks the rings; without a thread it works alone. The results are
// the same in every case.
class SetSteps {
public:
    SetSteps(const StatRecord* records, size_t count, const RecordGroups& groups, bool share_work = true);
    ~SetSteps();
    SetSteps(const SetSteps&) = delete;
    SetSteps& operator=(const SetSteps&) = delete;

    // One step of set k (0 to 7) with its n records.
    double step(double* new_weights, const double* weights, int k, bool measure, int32_t n, double uniform_prob);

    // The fitter's sums of set k at weights. The records are taken in fixed
    // blocks whose sums are added in block order, so the result does not
    // depend on how many threads shared the pass (none without share_work).
    FitSums fit_sums(const double* weights, int k, double uniform_prob);

private:
    struct Shared;
    const StatRecord* records_;
    size_t count_;
    const RecordGroups& groups_;
    bool share_work_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace nuvolk
