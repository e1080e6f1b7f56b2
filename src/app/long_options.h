// The long options ("--name", "--name=value", "--name value"): a long form
// for every classic short option, and the options of the program itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"

namespace nuvolk {

// Parses the long option argv[arg] (it starts with "--" and is longer) and
// returns the index of the next argument to look at: arg + 1, or arg + 2
// when the value was the following argument. Unknown names, missing or
// unexpected values and bad values fail with their message and a hint to run
// --help, exit code 9.
int parse_long_option(int arg, int argc, char** argv, CommandLine& line);

// Every long option, as the help lists them: "--name" or "--name=VALUE".
struct LongOptionHelp {
    const char* name;   // without the leading dashes
    const char* value;  // the value's placeholder, or nullptr
    const char* short_form;  // the classic short option ("-t X"), or nullptr
    const char* text;   // one line of help
};
const std::vector<LongOptionHelp>& long_option_table();

// Strict value readers for the long options: the whole text must be the
// number (no blanks, no trailing characters).
bool parse_exact_decimal(std::string_view text, double& value);
bool parse_exact_integer(std::string_view text, int32_t& value);
// A byte count: decimal digits with an optional K, M or G (powers of 1024,
// either case); false beyond 2^64 - 1.
bool parse_byte_size(std::string_view text, uint64_t& value);

}  // namespace nuvolk
