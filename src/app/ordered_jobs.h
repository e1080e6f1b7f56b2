// Work on many files side by side, results handed over in argument order:
// the threads of a parallel batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace nuvolk {

// The number of cores this process may run on (its affinity mask), at least 1.
int32_t usable_cores();

// Runs work(i) for every i < count on up to jobs threads (jobs 1: on the
// calling thread, one after the other), and calls deliver(i) on the calling
// thread for each i in index order, as soon as i has finished. When deliver
// returns false no further work starts, and what is still running is waited
// for and dropped. waiting(i) is called about ten times a second while the
// caller waits for i. Workers run at most a few files ahead of the one being
// delivered, so that finished results do not pile up.
//
// An exception from work(i) is thrown again from this function when i's turn
// to be delivered comes, after the other threads have stopped. Each worker
// thread calls thread_start first.
void run_ordered(size_t count, int32_t jobs, const std::function<void(size_t)>& work,
                 const std::function<bool(size_t)>& deliver, const std::function<void(size_t)>& waiting = {},
                 const std::function<void()>& thread_start = {});

}  // namespace nuvolk
