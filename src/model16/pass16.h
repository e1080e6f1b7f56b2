// Pieces shared by the passes of the 16-colour model (statistics pass,
// encoder, decoders): the key of a pixel and the row progress forms.
#pragma once

#include <cstdint>

#include "common/console.h"
#include "model16/context_table16.h"

namespace nuvolk {

// The key of pixel (x, y); from row 2 on in images at least 2 pixels wide no
// neighbour can lie outside the image, and the bytes are read directly.
inline ContextKey16 pixel_context_key(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
    if (y >= 2 && width >= 2)
        return build_inner_context_key(pixels + static_cast<size_t>(y) * static_cast<size_t>(width) + x, width);
    return build_context_key(pixels, width, x, y);
}

// "." after every tenth row.
inline void report_row_dots(Console& console, int32_t y) {
    if (y % 10 == 9) console.write(".");
}

// The numbered form: "%4d " every 50 rows, a dot per row, a blank after every
// tenth and a line end after every fiftieth.
inline void report_row_numbered(Console& console, int32_t y) {
    if (y % 50 == 0) console.report("%4d ", y);
    console.write(".");
    if (y % 10 == 9) console.write(" ");
    if (y % 50 == 49) console.write("\n");
}

}  // namespace nuvolk
