/*
 * Runs numbered work items on a pool of threads while the calling thread delivers the results in
 * index order. Workers claim indices from a shared counter and record completion or an exception,
 * and the caller waits for each index in turn. One mutex guards all the shared state, and one
 * condition variable announces every change to it. The pool is joined on each way out, because the
 * workers use the function's local variables by reference.
 */
#include "app/ordered_jobs.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvolk {

int32_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

void run_ordered(size_t count, int32_t jobs, const std::function<void(size_t)>& work,
                 const std::function<bool(size_t)>& deliver, const std::function<void(size_t)>& waiting,
                 const std::function<void()>& thread_start) {
    // With no pool there is nothing to wait for, so neither waiting nor thread_start is called,
    // and an exception from work leaves directly.
    if (jobs <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            if (!deliver(i)) return;
        }
        return;
    }
    const size_t threads = std::min(count, static_cast<size_t>(jobs));
    // With 3 threads the window is 6: indices 0 to 5 may start at once, and 6 waits until 0 has
    // been delivered.
    const size_t window = 2 * threads;  // how far past the delivered file work may start

    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;       // the next index to start
    size_t delivered = 0;  // indices below this are delivered
    bool stop = false;
    std::vector<char> done(count, 0);
    std::vector<std::exception_ptr> errors(count);

    auto worker = [&] {
        // Outside the try below, so thread_start must not throw: an exception that leaves a
        // thread's function ends the process.
        if (thread_start) thread_start();
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next >= count || next < delivered + window; });
            if (stop || next >= count) return;
            size_t i = next++;
            lock.unlock();
            std::exception_ptr error;
            try {
                work(i);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            // Stored under the same lock as the done flag, so a caller that sees the flag also
            // sees the error.
            errors[i] = error;
            done[i] = 1;
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& t : pool) t.join();
        pool.clear();
    };
    try {
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (size_t i = 0; i < count; ++i) {
            std::exception_ptr error;
            {
                std::unique_lock<std::mutex> lock(mutex);
                while (!done[i]) {
                    if (waiting) {
                        // Any worker's completion also ends this wait early, so waiting can be
                        // called more often than the timeout suggests. The lock is released around
                        // that call to let workers record their results.
                        changed.wait_for(lock, std::chrono::milliseconds(100));
                        if (done[i]) break;
                        lock.unlock();
                        waiting(i);
                        lock.lock();
                    } else {
                        changed.wait(lock);
                    }
                }
                error = errors[i];
            }
            if (error) std::rethrow_exception(error);
            bool go_on = deliver(i);
            {
                std::lock_guard<std::mutex> lock(mutex);
                delivered = i + 1;
            }
            changed.notify_all();
            if (!go_on) break;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace nuvolk
