// The files a run has created and must remove when it fails or is ended by
// a signal: outputs being written aside, the low-memory statistics file.
// The program owns one instance for the whole process; the signal handlers
// read it, so a slot holds only plain values (a descriptor, a name in a
// fixed buffer, an atomic state), and remove_all uses only close and unlink.
//
// Threads may add and drop files concurrently. A file should be created and
// added while the handled signals are held back in that thread
// (SignalHold), so that no signal finds it created but not yet added.
#pragma once

#include <atomic>
#include <cstddef>

namespace nuvolk {

class PendingFiles {
public:
    static constexpr int SLOTS = 256;
    static constexpr size_t NAME_BYTES = 4096;  // terminating zero included

    // Registers the file name with its open descriptor fd (or -1). Returns
    // the slot to pass to the calls below, or -1 when the name does not fit
    // NAME_BYTES or every slot is taken.
    int add(int fd, const char* name) noexcept;
    // The owner is about to close the descriptor itself; the name stays.
    void drop_descriptor(int slot) noexcept;
    // The owner has removed the file or given it its final name.
    void drop(int slot) noexcept;

    // Closes and removes every registered file and empties the registry.
    // Async-signal-safe; a second call (from a later signal) finds nothing.
    void remove_all() noexcept;

    // Registered files, for tests.
    int count() const noexcept;

private:
    enum : int { FREE = 0, CLAIMED = 1, LIVE = 2 };
    struct Slot {
        std::atomic<int> state{FREE};
        std::atomic<int> fd{-1};
        char name[NAME_BYTES] = {};
    };
    Slot slots_[SLOTS];
};

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers read the slot states");

}  // namespace nuvolk
