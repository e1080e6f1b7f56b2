// The signals that end a run. Each runs the program's cleanup (which must be
// async-signal-safe: it removes the pending files) before the process ends:
//  - SIGINT prints "\nprogram terminated.\n" and exits with code 1;
//  - SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1 and SIGUSR2 exit
//    with 128 plus the signal number, as a shell reports a process ended
//    by the signal (no core file for SIGQUIT);
//  - SIGXFSZ is ignored: a write past the file-size limit then fails with
//    EFBIG and the run ends as on a full disk.
// A signal that is ignored when the handlers are installed stays ignored.
// SIGKILL cannot be caught: it leaves whatever was pending.
#pragma once

#include <signal.h>

namespace nuvolk {

// Installs the handlers; they call cleanup, which stays valid for the rest
// of the process.
void install_signal_handlers(void (*cleanup)() noexcept);

// The handled signals, for a thread that must never run the handlers
// (pthread_sigmask(SIG_BLOCK, &handled_signals(), nullptr) in a worker).
const sigset_t& handled_signals();

// Holds back the handled signals in this thread while it lives, so that
// creating a file and registering it are one step: a signal that arrives in
// between is delivered when the hold ends and the cleanup then finds the
// file registered.
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    sigset_t previous_;
};

}  // namespace nuvolk
