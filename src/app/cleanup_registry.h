// The files to remove when a run fails or is interrupted: the output being
// written and the temporary statistics file of low-memory mode. The program owns the one
// instance; the interrupt handler reads it, so every field is a plain value
// that a signal handler can use (descriptors and fixed name buffers), and the
// cleanup uses only close and unlink.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstddef>

namespace nuvolk {

constexpr size_t NAME_LIMIT = 4096;  // bytes of a file name, terminating zero included

struct CleanupRegistry {
    volatile int output_fd = -1;
    volatile sig_atomic_t output_named = 0;
    char output_name[NAME_LIMIT] = {};
    volatile int temp_fd = -1;
    volatile sig_atomic_t temp_named = 0;
    char temp_name[NAME_LIMIT] = {};

    // Registering copies the name first and then raises the flag; clearing
    // lowers the flag. A stream is taken out of the registry before it is
    // closed, so the handler never closes a descriptor twice.
    void register_output(int fd, const char* name);
    void clear_output_stream() { output_fd = -1; }
    void clear_output_name() { output_named = 0; }
    void register_temp(int fd, const char* name);
    void clear_temp_stream() { temp_fd = -1; }
    void clear_temp_name() { temp_named = 0; }

    // Closes and deletes what is registered, then empties the registry.
    // Async-signal-safe.
    void run_cleanup() noexcept;
};

// Holds back the keyboard interrupt while it lives, so that creating a file
// and registering it are one step: an interrupt that arrives in between is
// delivered when the hold ends, and the cleanup then finds the file
// registered.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

private:
    sigset_t previous_;
};

}  // namespace nuvolk
