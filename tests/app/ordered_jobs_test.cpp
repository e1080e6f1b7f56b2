/*
 * Runs run_ordered with a work callback that may execute on several threads and a delivery
 * callback that must see the indices in ascending order. The work is timed so that later indices
 * tend to finish early, which makes delivery wait for the earlier ones. Work callbacks count
 * through atomics, while delivery callbacks append to a plain vector, so the tests depend on
 * deliveries not overlapping. Besides the full run, the tests cover a delivery callback that ends
 * the run by returning false and a work callback that throws.
 */
#include "app/ordered_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nuvolk {
namespace {

// Later files finish first, so that delivery has to wait for order.
void uneven_work(size_t i, size_t count) { std::this_thread::sleep_for(std::chrono::milliseconds(2 * (count - i))); }

TEST(OrderedJobs, DeliversInIndexOrderWhateverFinishesFirst) {
    for (int32_t jobs : {1, 3, 8}) {
        SCOPED_TRACE(jobs);
        const size_t count = 12;
        std::vector<std::atomic<int>> runs(count);
        std::vector<size_t> delivered;
        run_ordered(
            count, jobs,
            [&](size_t i) {
                uneven_work(i, count);
                ++runs[i];
            },
            [&](size_t i) {
                EXPECT_EQ(runs[i].load(), 1);
                delivered.push_back(i);
                return true;
            });
        ASSERT_EQ(delivered.size(), count);
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(delivered[i], i);
        for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
}

TEST(OrderedJobs, StopsDeliveringWhenAskedAndPassesFailuresOnInOrder) {
    const size_t count = 40;
    std::atomic<size_t> started{0};
    std::vector<size_t> delivered;
    run_ordered(
        count, 4, [&](size_t i) { ++started, uneven_work(i % 4, 4); },
        [&](size_t i) {
            delivered.push_back(i);
            // Index 3 is recorded before false is returned, so four deliveries are expected, not
            // three.
            return i < 3;
        });
    EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_LT(started.load(), count);  // work does not run far ahead

    delivered.clear();
    EXPECT_THROW(run_ordered(
                     8, 4,
                     [&](size_t i) {
                         // The exception surfaces only at index 2's turn: 0 and 1 are delivered
                         // first, and nothing from 2 on.
                         if (i == 2) throw std::runtime_error("file 2");
                     },
                     [&](size_t i) {
                         delivered.push_back(i);
                         return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(delivered, (std::vector<size_t>{0, 1}));
}

}  // namespace
}  // namespace nuvolk
