// The command line: option clusters into the run's options and mode, then the
// file arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/console.h"
#include "codec/codec.h"
#include "common/palette_image.h"

namespace nuvolk {

enum class RunMode { compress, decompress };

// How console text is encoded: the classic Shift_JIS bytes, UTF-8, or UTF-8
// only where standard error is a terminal whose locale asks for it.
enum class Charset { automatic, sjis, utf8 };

// The live progress line: on a terminal unless --quiet, or as asked.
enum class ProgressChoice { automatic, on, off };

// What only the program itself uses; the codec never sees these.
struct ProgramOptions {
    bool force_overwrite = false;  // -f
    // -c or --format given: no format chosen by the kind of input.
    bool format_given = false;
    bool no_verify = false;        // -v
    std::string output_dir;        // -o, with its separator
    bool help = false;     // --help: print the help, nothing else
    bool version = false;  // --version
    bool quiet = false;
    ProgressChoice progress = ProgressChoice::automatic;
    Charset charset = Charset::automatic;
    bool to_stdout = false;
    bool keep_going = false;
    int32_t jobs = 1;      // 0: as many as the process may use cores
    // --to: the kind of image file decompression writes; unknown = the kind
    // the compressed file records, else BMP.
    SourceKind restore_kind = SourceKind::unknown;
};

// The run's options: for the codec, and for the program.
struct RunOptions {
    EncodeOptions encode;
    ProgramOptions program;
};

struct CommandLine {
    RunOptions options;
    RunMode mode = RunMode::compress;
    std::vector<std::string> files;
    // The entry of files that stands for standard input ("-" after "--", or
    // --stdin), or -1.
    int32_t stdin_file = -1;
};

// Parses argv[1 .. argc). Bad options and values, and a command line without
// a file name, fail with their message and exit code 9. --help and
// --version end the parsing at once (no file needed).
CommandLine parse_command_line(int argc, char** argv);

// What -1 .. -9 (and --level) set.
void apply_level(EncodeOptions& options, int level);
// -o / --output-dir: the directory with a '/' added unless it already ends
// in a separator.
void set_output_dir(ProgramOptions& options, const char* dir);

// A decimal floating-point prefix after leading white space; no number (and
// no "inf", "nan" or hexadecimal form) reads as 0.
double read_decimal_prefix(const char* text);
// A decimal integer prefix after leading white space, saturated to the
// signed 32-bit range; no digits read as 0.
int32_t read_integer_prefix(const char* text);

}  // namespace nuvolk
