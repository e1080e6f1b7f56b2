// The command line: option clusters into Settings and the run mode, then the
// file arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/settings.h"

namespace nuvolk {

enum class RunMode { compress, decompress };

struct CommandLine {
    Settings settings;
    RunMode mode = RunMode::compress;
    std::vector<std::string> files;
};

// Parses argv[1 .. argc). Bad options and values, and a command line without
// a file name, report their message and fail with exit code 9.
CommandLine parse_command_line(int argc, char** argv, Console& console);

// A decimal floating-point prefix after leading white space; no number (and
// no "inf", "nan" or hexadecimal form) reads as 0.
double read_decimal_prefix(const char* text);
// A decimal integer prefix after leading white space, saturated to the
// signed 32-bit range; no digits read as 0.
int32_t read_integer_prefix(const char* text);

}  // namespace nuvolk
