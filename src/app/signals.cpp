#include "app/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace nuvolk {

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

std::atomic<void (*)() noexcept> cleanup_function{nullptr};

sigset_t make_handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ENDING_SIGNALS) sigaddset(&set, s);
    return set;
}

const sigset_t handled_set = make_handled_set();

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // While one handler runs, the others wait: the cleanup runs once.
    action.sa_mask = handled_set;
    sigaction(signal_number, &action, nullptr);
}

// Only async-signal-safe calls: write, close, unlink, _exit.
void on_ending_signal(int signal_number) {
    if (signal_number == SIGINT) {
        static const char message[] = "\nprogram terminated.\n";
        ssize_t ignored = ::write(2, message, sizeof message - 1);
        (void)ignored;
    }
    void (*cleanup)() noexcept = cleanup_function.load();
    if (cleanup != nullptr) cleanup();
    _exit(signal_number == SIGINT ? 1 : 128 + signal_number);
}

}  // namespace

void install_signal_handlers(void (*cleanup)() noexcept) {
    cleanup_function.store(cleanup);
    for (int s : ENDING_SIGNALS) {
        // A signal the caller chose to ignore (nohup, a background job of
        // a script) stays ignored.
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        set_action(s, on_ending_signal);
    }
    set_action(SIGXFSZ, SIG_IGN);
}

const sigset_t& handled_signals() { return handled_set; }

SignalHold::SignalHold() { pthread_sigmask(SIG_BLOCK, &handled_set, &previous_); }

SignalHold::~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace nuvolk
