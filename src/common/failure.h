// The one failure path. A failure anywhere reports its message and throws
// Failure carrying the exit code; only the program entry (or a test, or a
// fuzz target) catches it.
#pragma once

#include <string>

#include "common/console.h"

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
    // What the program prints when it catches the failure; empty when the
    // message has been written already.
    std::string message = {};
};

[[noreturn]] void fail_exit(int code);

// report(message) then fail_exit(code).
[[noreturn]] void fail(Console& console, const char* message, int code);

}  // namespace nuvolk
