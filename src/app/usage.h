// The usage text of the program (Japanese, Shift_JIS bytes).
#pragma once

#include "app/console.h"

namespace nuvolk {

void print_usage(Console& console);

}  // namespace nuvolk
