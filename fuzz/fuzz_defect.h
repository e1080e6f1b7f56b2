// How a fuzz target reports a broken promise: a line naming it on standard
// error, then a trap, which the fuzzer records as a crash with its input.
#pragma once

#include <cstdio>

namespace nuvolk::fuzz {

[[noreturn]] inline void defect(const char* what) {
    std::fprintf(stderr, "defect: %s\n", what);
    __builtin_trap();
}

}  // namespace nuvolk::fuzz
