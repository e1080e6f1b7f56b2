#include "app/program.h"

#include <cfenv>
#include <new>

#include "app/batch.h"
#include "app/charset.h"
#include "app/help.h"
#include "app/options.h"
#include "app/pending_files.h"
#include "app/signals.h"
#include "app/usage.h"
#include "common/cleanup_registry.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/settings.h"

namespace nuvolk {

namespace {

// The run's options and the files to remove when it fails or is ended by a
// signal. The signal handlers read the registries, so they live for the
// whole process.
Settings settings;
CleanupRegistry registry;
PendingFiles pending;

// Async-signal-safe: close and unlink only.
void remove_pending_files() noexcept {
    pending.remove_all();
    registry.run_cleanup();
}

// Once per process: round to nearest in double precision (the SSE unit has
// no other precision; the rounding mode is set explicitly) and empty
// registries.
void initialise_process() {
    std::fesetround(FE_TONEAREST);
    remove_pending_files();
}

// The one failure handler. A signal during the cleanup waits for it to end;
// the handler then finds nothing left and ends the process.
int clean_up_and_exit_code(int code) {
    SignalHold hold;
    remove_pending_files();
    return code;
}

}  // namespace

int run_program(int argc, char** argv) {
    // The shell has already expanded file-name patterns in the argument
    // vector; nothing more is expanded here.
    initialise_process();
    Console console(2);
    try {
        install_signal_handlers(remove_pending_files);
        if (argc <= 1) {
            std::string usage = usage_text();
            if (wants_utf8(Charset::automatic, isatty(2) == 1)) usage = SjisToUtf8().convert(usage);
            console.write(usage);
            return clean_up_and_exit_code(1);
        }
        CommandLine command = parse_command_line(argc, argv, console);
        if (command.program.help || command.program.version) {
            Console out(1);
            out.write(command.program.help ? help_text() : version_text());
            return clean_up_and_exit_code(0);
        }
        // Pipes and parallel batches come with the codec layer.
        if (command.stdin_file >= 0 || command.program.to_stdout || command.program.jobs != 1 ||
            command.program.keep_going)
            fail(console, "--stdin, --stdout, --jobs and --keep-going are not built yet.\n", 9);
        settings = command.settings;
        int code = run_batch(command.files, command.mode, settings, console, registry, pending);
        return clean_up_and_exit_code(code);
    } catch (const Failure& failure) {
        return clean_up_and_exit_code(failure.code);
    } catch (const std::bad_alloc&) {
        // An allocation that no stage checked itself.
        console.write("out of memory.\n");
        return clean_up_and_exit_code(9);
    }
}

}  // namespace nuvolk
