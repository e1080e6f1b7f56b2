#include "app/program.h"

#include <signal.h>
#include <unistd.h>

#include <cfenv>
#include <new>

#include "app/batch.h"
#include "app/charset.h"
#include "app/help.h"
#include "app/options.h"
#include "app/usage.h"
#include "app/cleanup_registry.h"
#include "app/console.h"
#include "common/failure.h"

namespace nuvolk {

namespace {

// The files to remove when the run fails or is interrupted. The interrupt
// handler reads the registry, so it lives for the whole process.
CleanupRegistry registry;

void restore_default_interrupt() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// Keyboard interrupt: only async-signal-safe calls (sigaction, write, close,
// unlink, _exit).
void on_interrupt(int) {
    restore_default_interrupt();
    static const char message[] = "\nprogram terminated.\n";
    ssize_t ignored = ::write(2, message, sizeof message - 1);
    (void)ignored;
    registry.run_cleanup();
    _exit(1);
}

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// Once per process: round to nearest in double precision (the SSE unit has
// no other precision; the rounding mode is set explicitly) and an empty
// registry.
void initialise_process() {
    std::fesetround(FE_TONEAREST);
    registry.run_cleanup();
}

// The one failure handler: a second interrupt during the cleanup ends the
// process outright.
int clean_up_and_exit_code(int code) {
    restore_default_interrupt();
    registry.run_cleanup();
    return code;
}

}  // namespace

int run_program(int argc, char** argv) {
    // The shell has already expanded file-name patterns in the argument
    // vector; nothing more is expanded here.
    initialise_process();
    Console console(2);
    try {
        install_interrupt_handler();
        if (argc <= 1) {
            std::string usage = usage_text();
            if (wants_utf8(Charset::automatic, isatty(2) == 1)) usage = SjisToUtf8().convert(usage);
            console.write(usage);
            return clean_up_and_exit_code(1);
        }
        CommandLine command = parse_command_line(argc, argv);
        if (command.options.program.help || command.options.program.version) {
            Console out(1);
            out.write(command.options.program.help ? help_text() : version_text());
            return clean_up_and_exit_code(0);
        }
        // Pipes and parallel batches come with the codec layer.
        if (command.stdin_file >= 0 || command.options.program.to_stdout || command.options.program.jobs != 1 ||
            command.options.program.keep_going)
            fail("--stdin, --stdout, --jobs and --keep-going are not built yet.\n", 9);
        int code = run_batch(command.files, command.mode, command.options, console, registry);
        return clean_up_and_exit_code(code);
    } catch (const Failure& failure) {
        console.write(failure.message);
        return clean_up_and_exit_code(failure.code);
    } catch (const std::bad_alloc&) {
        // An allocation that no stage checked itself.
        console.write("out of memory.\n");
        return clean_up_and_exit_code(9);
    }
}

}  // namespace nuvolk
