#include "app/batch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/ordered_jobs.h"
#include "app/progress_line.h"
#include "app/safe_output.h"
#include "app/signals.h"
#include "codec/codec.h"
#include "common/failure.h"
#include "image/image_file.h"

namespace nuvolk {

namespace {

bool has_extension(const std::string& name, const char* extension) {
    if (name.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(name[name.size() - 4 + i]);
        if (std::tolower(c) != extension[i]) return false;
    }
    return true;
}

// A name must fit NAME_LIMIT bytes with its terminating zero.
void check_name_length(const std::string& name) {
    if (name.size() + 1 > NAME_LIMIT) fail("invalid filename.\n", 9);
}

// The kind of image file the header of a compressed file records, or
// unknown when it records none or cannot be read (the decompression then
// reports what is wrong with it).
SourceKind recorded_kind(const std::string& input_name) {
    // Only a regular file: what a FIFO gives is the decompression's.
    int fd = open_input(input_name.c_str());
    if (fd < 0) return SourceKind::unknown;
    struct stat st;
    uint8_t head[256];
    ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, head, sizeof head) : 0;
    ::close(fd);
    if (n <= 0) return SourceKind::unknown;
    try {
        return read_image_info(head, static_cast<size_t>(n)).source;
    } catch (const Failure&) {
        return SourceKind::unknown;
    }
}

constexpr char STDIN_SHOWN[] = "(stdin)";
constexpr char STDOUT_SHOWN[] = "(stdout)";

// One file argument and what became of it.
struct Entry {
    std::string argument;
    bool from_stdin = false;
    FileEnd input;
    bool skipped = false;  // no such input
    PreparedOutput prepared;
    bool failed = false;
    Failure failure{0, {}};
    // Parallel runs only: the file's console text, and its progress.
    Console capture;
    ProgressSlot slot;
};

// Standard input has no name to derive an output name from.
bool writes_to_stdout(const CommandLine& command) {
    return command.options.program.to_stdout || command.stdin_file >= 0;
}

// Everything of one file but the last step.
void work_on(Entry& entry, const CommandLine& command, Console& console, CleanupRegistry& registry) {
    const RunMode mode = command.mode;
    const ProgramOptions& program = command.options.program;
    try {
        if (entry.from_stdin) {
            entry.input = {STDIN_SHOWN, true};
        } else {
            entry.input = {complete_input_name(entry.argument, mode), false};
            check_name_length(entry.input.name);
            if (!can_open_for_reading(entry.input.name.c_str())) {
                entry.skipped = true;
                return;
            }
        }
        if (console.live() != nullptr) console.live()->start(entry.input.name);
        SourceKind restore = program.restore_kind;
        FileEnd output{STDOUT_SHOWN, true};
        if (!writes_to_stdout(command)) {
            if (mode == RunMode::decompress && restore == SourceKind::unknown)
                restore = recorded_kind(entry.input.name);
            if (restore == SourceKind::unknown) restore = SourceKind::bmp;
            output = {derive_output_name(entry.input.name, program.output_dir, mode, image_kind_extension(restore)),
                      false};
            check_name_length(output.name);
        }
        entry.prepared = mode == RunMode::compress
                             ? compress_file(entry.input, output, command.options, console, registry)
                             : decompress_file(entry.input, output, restore, command.options, console, registry);
    } catch (const Failure& failure) {
        entry.failed = true;
        entry.failure = failure;
        entry.prepared = {};  // a file written aside is removed
    }
}

// Parallel runs fall back to one file at a time when two arguments lead to
// one output: only then do the order of the checks and the files matter.
bool outputs_are_distinct(const CommandLine& command) {
    std::set<std::string> names;
    for (const std::string& argument : command.files) {
        std::string input = complete_input_name(argument, command.mode);
        if (!names.insert(derive_output_name(input, command.options.program.output_dir, command.mode)).second)
            return false;
    }
    return true;
}

// The live line of a parallel run follows the file whose messages come next.
void show_progress(ProgressLine& line, Entry& entry, bool& started) {
    int32_t phase = entry.slot.phase.load();
    if (phase < 0) return;
    if (!started) {
        line.start(entry.input.name.empty() ? entry.argument : entry.input.name);
        started = true;
    }
    int32_t row = entry.slot.row.load();
    if (row >= 0) {
        line.row(static_cast<Phase>(phase), row, entry.slot.height.load());
    } else {
        line.phase(static_cast<Phase>(phase));
        line.tick();
    }
}

}  // namespace

std::string complete_input_name(const std::string& argument, RunMode mode) {
    if (mode == RunMode::compress) {
        if (image_kind_from_name(argument) != SourceKind::unknown) return argument;
        return argument + ".bmp";
    }
    if (has_extension(argument, ".zqx")) return argument;
    return argument + ".zqx";
}

std::string derive_output_name(const std::string& input_name, const std::string& output_dir, RunMode mode,
                               const char* restore_extension) {
    std::string name;
    if (output_dir.empty()) {
        name = input_name;
    } else {
        size_t cut = input_name.find_last_of("/\\:");
        name = output_dir + (cut == std::string::npos ? input_name : input_name.substr(cut + 1));
    }
    name.resize(name.size() >= 4 ? name.size() - 4 : 0);
    name += mode == RunMode::compress ? ".zqx" : restore_extension;
    return name;
}

int run_batch(const CommandLine& command, Console& console, CleanupRegistry& registry) {
    const ProgramOptions& program = command.options.program;
    if (writes_to_stdout(command) && command.files.size() > 1)
        fail("--stdin and --stdout take one input only.\n", 9);
    if (writes_to_stdout(command) && isatty(1) == 1 && !program.force_overwrite)
        fail("standard output is a terminal; use -f to write there.\n", 9);

    std::vector<std::unique_ptr<Entry>> entries;
    for (size_t i = 0; i < command.files.size(); ++i) {
        entries.push_back(std::make_unique<Entry>());
        entries.back()->argument = command.files[i];
        entries.back()->from_stdin = static_cast<int32_t>(i) == command.stdin_file;
    }
    // Every file in flight holds an output aside and perhaps a temporary
    // file in the cleanup registry, whose slots are few: a bound on the jobs
    // keeps them within it.
    constexpr int32_t MAX_JOBS = 64;
    int32_t jobs = std::min(program.jobs == 0 ? usable_cores() : program.jobs, MAX_JOBS);
    if (jobs > 1 && !outputs_are_distinct(command)) jobs = 1;
    const bool parallel = jobs > 1 && entries.size() > 1;
    ProgressLine* live = console.live();
    if (parallel) {
        for (auto& entry : entries) {
            entry->capture.set_style(console.style());
            entry->capture.set_slot(&entry->slot);
        }
    }

    int processed = 0;
    int first_failure = 0;
    size_t shown = entries.size();  // the entry the live line follows
    bool shown_started = false;
    run_ordered(
        entries.size(), parallel ? jobs : 1,
        [&](size_t i) {
            Entry& entry = *entries[i];
            work_on(entry, command, parallel ? entry.capture : console, registry);
        },
        [&](size_t i) {
            Entry& entry = *entries[i];
            if (parallel) {
                console.write(entry.capture.captured());
                entry.capture.clear();
            }
            if (entry.skipped) return true;
            ++processed;
            if (!entry.failed) {
                try {
                    finish_output(entry.prepared, program.force_overwrite, console);
                } catch (const Failure& failure) {
                    entry.failed = true;
                    entry.failure = failure;
                }
            }
            if (live != nullptr) live->finish();
            if (!entry.failed) return true;
            console.write(entry.failure.message);
            if (first_failure == 0) first_failure = entry.failure.code;
            if (!program.keep_going) return false;
            const std::string& name = entry.input.name.empty() ? entry.argument : entry.input.name;
            console.write(name + ": failed (exit code " + std::to_string(entry.failure.code) + ").\n");
            return true;
        },
        [&](size_t i) {
            if (live == nullptr) return;
            if (shown != i) shown = i, shown_started = false;
            show_progress(*live, *entries[i], shown_started);
        },
        [] { pthread_sigmask(SIG_BLOCK, &handled_signals(), nullptr); });

    if (first_failure != 0) return first_failure;
    if (processed == 0)
        fail(command.mode == RunMode::compress ? "input BMP file not found.\n" : "input ZQX file not found.\n", 9);
    return 0;
}

}  // namespace nuvolk
