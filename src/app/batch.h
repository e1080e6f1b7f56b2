// The batch loop: every file argument in order, or side by side with
// --jobs, each file's messages printed whole in argument order.
#pragma once

#include <string>
#include <vector>

#include "app/cleanup_registry.h"
#include "app/console.h"
#include "app/options.h"

namespace nuvolk {

// The input name as it stands when it ends in an image extension (".bmp",
// ".png", ".gif"; compression) or ".zqx" (decompression), in any case;
// otherwise with ".bmp" or ".zqx" appended.
std::string complete_input_name(const std::string& argument, RunMode mode);

// The output name: output_dir (when not empty) with the input's base name,
// or the input name itself, with its last four characters replaced by
// ".zqx" (compression) or restore_extension (decompression).
std::string derive_output_name(const std::string& input_name, const std::string& output_dir, RunMode mode,
                               const char* restore_extension = ".bmp");

// Processes every file of the command line: names that cannot be opened
// are skipped, and the run fails with "input BMP file not found.\n" (or
// ZQX), exit code 9, when nothing was left. A failing file ends the run with
// its code after its message; with keep_going the run goes on, names each
// failed file, and returns the first failure's code. Names that do not fit
// NAME_LIMIT fail as "invalid filename.\n", exit code 9. Decompression
// writes the kind of --to; without it, the kind the compressed file records
// (BMP when it records none).
int run_batch(const CommandLine& command, Console& console, CleanupRegistry& registry);

}  // namespace nuvolk
