#include "app/program.h"

#include <unistd.h>

#include <cfenv>
#include <new>

#include "app/batch.h"
#include "app/charset.h"
#include "app/help.h"
#include "app/options.h"
#include "app/progress_line.h"
#include "app/usage.h"
#include "app/cleanup_registry.h"
#include "app/console.h"
#include "app/signals.h"
#include "common/failure.h"

namespace nuvolk {

namespace {

// The files to remove when the run fails or is ended by a signal. The signal
// handlers read the registry, so it lives for the whole process.
CleanupRegistry registry;

// Async-signal-safe: close and unlink only.
void remove_registered_files() noexcept { registry.run_cleanup(); }

// Once per process: round to nearest in double precision (the SSE unit has
// no other precision; the rounding mode is set explicitly) and an empty
// registry.
void initialise_process() {
    std::fesetround(FE_TONEAREST);
    registry.run_cleanup();
}

// The one failure handler. A signal during the cleanup waits for it to end;
// its handler then finds nothing left and ends the process.
int clean_up_and_exit_code(int code) {
    SignalHold hold;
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
        install_signal_handlers(remove_registered_files);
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
        // Console text for people where standard error is a terminal; the
        // classic bytes everywhere else.
        const ProgramOptions& program = command.options.program;
        const bool terminal = isatty(2) == 1;
        const bool live = program.progress == ProgressChoice::on ||
                          (program.progress == ProgressChoice::automatic && terminal && !program.quiet);
        ConsoleStyle style;
        style.quiet = program.quiet;
        style.utf8 = wants_utf8(program.charset, terminal);
        style.dots = !live;
        console.set_style(style);
        Console terminal_out(2);
        ProgressLine line(terminal_out, terminal_width(2));
        if (live) console.set_live(&line);
        int code = run_batch(command, console, registry);
        console.set_live(nullptr);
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
