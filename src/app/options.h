// The command line: option clusters into the run's options and mode, then the
// file arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/console.h"
#include "codec/codec.h"

namespace nuvolk {

enum class RunMode { compress, decompress };

// What only the program uses.
struct ProgramOptions {
    bool force_overwrite = false;  // -f
    bool no_verify = false;        // -v
    std::string output_dir;        // -o, with its separator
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
};

// Parses argv[1 .. argc). Bad options and values, and a command line without
// a file name, fail with their message and exit code 9.
CommandLine parse_command_line(int argc, char** argv);

// A decimal floating-point prefix after leading white space; no number (and
// no "inf", "nan" or hexadecimal form) reads as 0.
double read_decimal_prefix(const char* text);
// A decimal integer prefix after leading white space, saturated to the
// signed 32-bit range; no digits read as 0.
int32_t read_integer_prefix(const char* text);

}  // namespace nuvolk
