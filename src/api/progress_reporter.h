// The Reporter of a C API call: console text goes nowhere, phases and rows go
// to the caller's progress callback, and a callback that asks to stop ends
// the call.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/reporter.h"
#include "nuvolk.h"

namespace nuvolk::api {

// Thrown through the codec when the callback asks to stop; the API entry
// points catch it.
struct Cancelled {};

class ProgressReporter final : public Reporter {
public:
    ProgressReporter(nuvolk_progress_fn callback, void* user);

    void text(std::string_view) override {}
    void warning(std::string_view) override {}
    void phase(Phase phase) override;
    void row(Phase phase, int32_t y, int32_t height, RowMarks marks) override;

    // The codec announces the phases of encoding itself; a decoding pass it
    // does not, and its rows always say decoding. The API announces the
    // decoding pass it starts, as decoding or as verifying, with this.
    void begin_decoding(Phase shown_as);

    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    void report(Phase phase, uint32_t done, uint32_t total);

    nuvolk_progress_fn callback_;
    void* user_;
    Phase decoding_shown_as_ = Phase::decoding;
    // A pass may report from a worker thread. The callback never runs twice
    // at once, and the stop is raised only on the calling thread (an
    // exception must not leave a worker), at its next report.
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    std::thread::id caller_;
};

}  // namespace nuvolk::api
