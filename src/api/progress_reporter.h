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
    void row(Phase phase, int32_t y, int32_t height) override;

    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    void report(Phase phase, uint32_t done, uint32_t total);

    nuvolk_progress_fn callback_;
    void* user_;
    // A pass may report from a worker thread. The callback never runs twice
    // at once, and the stop is raised only on the calling thread (an
    // exception must not leave a worker), at its next report.
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    std::thread::id caller_;
};

}  // namespace nuvolk::api
