// The eight neighbours a context key is made of, for both models. Byte i of
// the result sits in bits 8i to 8i + 7: 0 two rows up, 1 up-left, 2 up, 3
// up-right, 4 four to the left, 5 three to the left, 6 two to the left, 7
// left. Positions are taken in the flat pixel sequence (rows top first, no
// gaps); one before the image, or at or after the pixel itself (up-right in
// an image one pixel wide), reads the first pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvolk {

// The neighbours of a pixel whose neighbours all lie inside the image before
// it: row 2 on, width at least 2. here points at the pixel.
inline uint64_t inner_neighbour_bytes(const uint8_t* here, size_t width) {
    const ptrdiff_t w = static_cast<ptrdiff_t>(width);
    return uint64_t{here[-2 * w]} | uint64_t{here[-w - 1]} << 8 | uint64_t{here[-w]} << 16 |
           uint64_t{here[-w + 1]} << 24 | uint64_t{here[-4]} << 32 | uint64_t{here[-3]} << 40 |
           uint64_t{here[-2]} << 48 | uint64_t{here[-1]} << 56;
}

// Any pixel, by its position p = y x width + x, or by column and row. Out
// of line: the passes call them only for the first two rows, and keeping
// their arithmetic out of the pixel loops keeps those loops as short as the
// fast path allows.
uint64_t edge_neighbour_bytes(const uint8_t* pixels, int64_t width, int64_t p);
uint64_t edge_neighbour_bytes_at(const uint8_t* pixels, int32_t width, int32_t x, int32_t y);

inline uint64_t neighbour_bytes(const uint8_t* pixels, int64_t width, int64_t p) {
    if (p >= 2 * width && width >= 2) return inner_neighbour_bytes(pixels + p, static_cast<size_t>(width));
    return edge_neighbour_bytes(pixels, width, p);
}

// The same by column and row, for passes that walk the rows: the test of the
// fast path then stays the same along a row.
inline uint64_t neighbour_bytes(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
    if (y >= 2 && width >= 2)
        return inner_neighbour_bytes(pixels + static_cast<size_t>(y) * static_cast<size_t>(width) + x,
                                     static_cast<size_t>(width));
    return edge_neighbour_bytes_at(pixels, width, x, y);
}

}  // namespace nuvolk
