// The usage text of the program (Japanese, Shift_JIS bytes).
#pragma once

#include "common/console.h"

namespace nuvolk {

void print_usage(Console& console);

}  // namespace nuvolk
