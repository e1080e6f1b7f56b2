// Placeholder failure for a stage that is not built yet.
#pragma once

#include "common/failure.h"

namespace nuvolk {
[[noreturn]] inline void not_built(Console& console, const char* what) {
    console.report("%s: not yet built.\n", what);
    fail_exit(9);
}
}  // namespace nuvolk
