// The batch loop: one driver call per file argument that can be opened.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "app/cleanup_registry.h"
#include "app/console.h"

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

// Derives the output name and runs the driver of the mode. Decompression
// writes the kind of --to; without it, the kind the compressed file records
// (BMP when it records none).
void process_file(const std::string& input_name, RunOptions& options, RunMode mode, Console& console,
                  CleanupRegistry& registry);

// Processes every file of the command line in order. Returns 0 when at least
// one file was processed; otherwise fails with the message that no input
// was found, exit code 9. Names that do not fit NAME_LIMIT end the run with
// "invalid filename.\n", exit code 9.
int run_batch(const std::vector<std::string>& files, RunMode mode, RunOptions& options, Console& console,
              CleanupRegistry& registry);

}  // namespace nuvolk
