// The per-file drivers: compression with its verification pass, and
// decompression. Both fail with Failure; the caller prints its message. A
// driver does all the work of one file but the last step, so that a batch
// can work on files side by side and still give outputs their names in
// argument order: the caller finishes the prepared output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/cleanup_registry.h"
#include "app/console.h"
#include "app/options.h"
#include "app/safe_output.h"

namespace nuvolk {

// Where a file comes from or goes to: a named file, or standard input /
// output.
struct FileEnd {
    std::string name;  // the file's name, or how the messages show the stream
    bool standard = false;
};

// A finished output before its last step: a file written aside (not yet
// renamed into place), or the bytes for standard output.
struct PreparedOutput {
    std::unique_ptr<OutputFile> file;
    std::vector<uint8_t> bytes;
    const char* kind = "ZQX";  // as the messages name the file
};

// Compresses input into output. The input is a BMP, PNG or GIF file by its
// name's extension (any other name is a BMP file; standard input is known by
// its first bytes). The format lowered for a narrow image holds for this
// file only.
PreparedOutput compress_file(const FileEnd& input, const FileEnd& output, const RunOptions& options, Console& console,
                             CleanupRegistry& registry);

// Decompresses input into output, an image file of the given kind; unknown:
// the kind the compressed file records (BMP when it records none).
PreparedOutput decompress_file(const FileEnd& input, const FileEnd& output, SourceKind kind,
                               const RunOptions& options, Console& console, CleanupRegistry& registry);

// The last step: the file takes its name (or the bytes go to standard
// output), then "complete.".
void finish_output(PreparedOutput& prepared, bool overwrite, Console& console);

}  // namespace nuvolk
