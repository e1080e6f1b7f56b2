// The row progress of the 256-colour passes: a dot per row, in groups of ten
// separated by blanks, fifty to a line headed by the row number.
#pragma once

#include <cstdint>

#include "common/console.h"

namespace nuvolk {

inline void report_row_progress256(Console& console, int32_t y) {
    if (y % 50 == 0) console.report("%4d ", y);
    console.write(".");
    if (y % 10 == 9) console.write(" ");
    if (y % 50 == 49) console.write("\n");
}

}  // namespace nuvolk
