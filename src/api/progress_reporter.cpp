/*
 * Phases and rows all end in report, which calls back under the lock, records a nonzero answer as
 * a stop and throws Cancelled on the constructing thread.
 */
#include "api/progress_reporter.h"

namespace nuvolk::api {

ProgressReporter::ProgressReporter(nuvolk_progress_fn callback, void* user)
    : callback_(callback), user_(user), caller_(std::this_thread::get_id()) {}

void ProgressReporter::phase(Phase phase) { report(phase, 0, 0); }

void ProgressReporter::row(Phase phase, int32_t y, int32_t height, RowMarks) {
    if (phase == Phase::decoding) phase = decoding_shown_as_;
    // Rows count from zero: y = 0 of height 100 is reported as 1 of 100.
    report(phase, static_cast<uint32_t>(y) + 1, static_cast<uint32_t>(height));
}

void ProgressReporter::begin_decoding(Phase shown_as) {
    decoding_shown_as_ = shown_as;
    report(shown_as, 0, 0);
}

void ProgressReporter::report(Phase phase, uint32_t done, uint32_t total) {
    if (callback_ != nullptr && !cancelled()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (callback_(user_, static_cast<int>(phase), done, total) != 0)
            cancelled_.store(true, std::memory_order_relaxed);
    }
    // Tested outside the callback branch, so a stop recorded by a worker still throws here.
    if (cancelled() && std::this_thread::get_id() == caller_) throw Cancelled{};
}

}  // namespace nuvolk::api
