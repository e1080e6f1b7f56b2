// The usage text of the program (Japanese, Shift_JIS bytes).
#pragma once

#include <string>

#include "app/console.h"

namespace nuvolk {

void print_usage(Console& console);
// The same bytes.
std::string usage_text();

}  // namespace nuvolk
