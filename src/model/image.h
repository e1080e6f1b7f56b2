// The picture as the models work on it: 16 or 256 colours, the palette as
// components, and the indices as they are stored (renumbered where the
// format renumbers).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvolk {

constexpr int32_t MAX_DIMENSION = 4095;  // the container codes each side below 4096

// 3 x colour count components, blue, green, red per entry, in file order.
using Palette = std::array<int32_t, 3 * 256>;

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t colour_count = 16;
    double uniform_prob = 1.0 / 16;
    Palette palette{};
    // One index per byte, top row first: pixel (x, y) at y * width + x.
    std::vector<uint8_t> pixels;

    void set_colour_count(int32_t count) {
        colour_count = count;
        uniform_prob = 1.0 / count;
    }
    size_t pixel_count() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    void set_pixel(int32_t x, int32_t y, uint8_t index) {
        pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = index;
    }
};

}  // namespace nuvolk
