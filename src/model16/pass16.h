// Pieces shared by the passes of the 16-colour model (statistics pass,
// encoder, decoders): the key of a pixel.
#pragma once

#include <cstdint>

#include "model16/context_table16.h"

namespace nuvolk {

// The key of pixel (x, y); from row 2 on in images at least 2 pixels wide no
// neighbour can lie outside the image, and the bytes are read directly.
inline ContextKey16 pixel_context_key(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
    if (y >= 2 && width >= 2)
        return build_inner_context_key(pixels + static_cast<size_t>(y) * static_cast<size_t>(width) + x, width);
    return build_context_key(pixels, width, x, y);
}

}  // namespace nuvolk
