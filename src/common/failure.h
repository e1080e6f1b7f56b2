// The one failure path. A failure anywhere throws Failure with its exit code
// and its message; nothing below the program prints it. The program (or the
// C API, a test, a fuzz target) catches it and decides what to do with the
// message.
#pragma once

#include <string>

namespace nuvolk {

namespace exit_code {
constexpr int OK = 0;
constexpr int USAGE_OR_INTERRUPT = 1;  // usage text, keyboard interrupt, no memory for a whole file
constexpr int BAD_MAGIC = 2;           // compressed file without the magic bytes
constexpr int DATA_EXHAUSTED = 3;      // coded data ran out
constexpr int NO_MEMORY = 4;           // out of memory while decoding or in a store
constexpr int STORE_LIMIT = 8;         // a model store ran out of block slots
constexpr int GENERAL = 9;             // every other failure
}  // namespace exit_code

struct Failure {
    int code;
    std::string message = {};  // the console text of the failure, line end included
};

// throw Failure{code, message}.
[[noreturn]] void fail(std::string message, int code);

}  // namespace nuvolk
