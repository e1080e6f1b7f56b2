// The files a run has created and must remove when it fails or is ended by
// a signal: outputs being written aside, the low-memory statistics file.
// The program owns one instance for the whole process; the signal handlers
// read it, so a slot holds only plain values (a descriptor, a name in a
// fixed buffer, an atomic state), and run_cleanup uses only close and unlink.
//
// Threads may add and drop files concurrently. A file's name is added before
// the file is created (and the handled signals are held back in that thread
// meanwhile, SignalHold): a signal handled by another thread while the file is
// being created then still finds its name.
#pragma once

#include <atomic>
#include <cstddef>

namespace nuvolk {

constexpr size_t NAME_LIMIT = 4096;  // bytes of a file name, terminating zero included

class CleanupRegistry {
public:
    static constexpr int SLOTS = 256;

    // Registers the file name with its open descriptor fd (or -1). Returns
    // the slot to pass to the calls below, or -1 when the name does not fit
    // NAME_LIMIT or every slot is taken.
    int add(int fd, const char* name) noexcept;
    // The file of a slot added with -1 is open now: the cleanup closes fd too.
    void attach_descriptor(int slot, int fd) noexcept;
    // The owner is about to close the descriptor itself; the name stays.
    void drop_descriptor(int slot) noexcept;
    // The owner has removed the file or given it its final name.
    void drop(int slot) noexcept;

    // Closes and removes every registered file and empties the registry.
    // Async-signal-safe; a second call (from a later signal) finds nothing.
    void run_cleanup() noexcept;

    // Registered files, for tests.
    int count() const noexcept;

private:
    enum : int { FREE = 0, CLAIMED = 1, LIVE = 2 };
    struct Slot {
        std::atomic<int> state{FREE};
        std::atomic<int> fd{-1};
        char name[NAME_LIMIT] = {};
    };
    Slot slots_[SLOTS];
};

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers read the slot states");

}  // namespace nuvolk
