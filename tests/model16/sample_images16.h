// Small 16-colour images made in code for the model tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/image.h"
#include "model/records.h"
#include "support/test_support.h"

namespace nuvolk::test {

struct NamedImage {
    std::string name;
    Image image;
};

inline uint32_t next_random(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

inline Image image16(int32_t width, int32_t height, uint32_t (*pixel)(int32_t x, int32_t y, uint32_t& rng),
                     uint32_t seed = 1) {
    std::vector<uint8_t> pixels;
    uint32_t rng = seed;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) pixels.push_back(static_cast<uint8_t>(pixel(x, y, rng) & 15));
    return make_image(width, height, 16, pixels);
}

// Flat, noise, stripes, checkerboard, every width from 1 to 9 with heights 1
// to 3, an empty image, and one large and regular enough for every top order.
inline std::vector<NamedImage> sample_images16() {
    std::vector<NamedImage> images;
    images.push_back({"flat", image16(12, 7, [](int32_t, int32_t, uint32_t&) -> uint32_t { return 9; })});
    images.push_back({"noise", image16(23, 19, [](int32_t, int32_t, uint32_t& r) { return next_random(r); })});
    images.push_back({"stripes", image16(17, 11, [](int32_t x, int32_t, uint32_t&) -> uint32_t { return x / 3 % 4 + 10; })});
    images.push_back({"checker", image16(16, 16, [](int32_t x, int32_t y, uint32_t&) -> uint32_t { return (x + y) % 2 * 15; })});
    images.push_back({"empty", image16(0, 0, [](int32_t, int32_t, uint32_t&) -> uint32_t { return 0; })});
    images.push_back({"no columns", image16(0, 25, [](int32_t, int32_t, uint32_t&) -> uint32_t { return 0; })});
    for (int32_t w = 1; w <= 9; ++w)
        for (int32_t h = 1; h <= 3; ++h)
            images.push_back({"small " + std::to_string(w) + "x" + std::to_string(h),
                              image16(w, h, [](int32_t, int32_t, uint32_t& r) { return next_random(r) % 5 * 3; },
                                      static_cast<uint32_t>(w * 7 + h))});
    images.push_back({"tall column", image16(1, 70, [](int32_t, int32_t y, uint32_t& r) -> uint32_t {
                          return y % 7 == 0 ? next_random(r) : y % 3;
                      })});
    images.push_back({"large", image16(96, 80, [](int32_t x, int32_t y, uint32_t& r) -> uint32_t {
                          // Tiles with a little noise: repeated full contexts
                          // alongside fresh ones.
                          if (next_random(r) % 23 == 0) return next_random(r);
                          return ((x / 4) ^ (y / 3)) % 6 + (x % 8 == 0 ? 8 : 0);
                      })});
    return images;
}

// Weights that keep the invariants of the coders: multiples of 1/65536,
// entry 0 at least 1/65536, each set adding up to 1.
inline InterpolationWeights weights_from(const int32_t q[8][8]) {
    InterpolationWeights w{};
    for (int k = 0; k < 8; ++k) {
        int32_t sum = 0;
        for (int j = 0; j < k; ++j) {
            w.w[k][j] = q[k][j] / 65536.0;
            sum += q[k][j];
        }
        w.w[k][k] = (65536 - sum) / 65536.0;
    }
    return w;
}

inline std::vector<InterpolationWeights> sample_weights() {
    const int32_t equal[8][8] = {{}, {32768}, {21845, 21845}, {16384, 16384, 16384},
                                 {13107, 13107, 13107, 13107}, {10922, 10922, 10922, 10922, 10922},
                                 {9362, 9362, 9362, 9362, 9362, 9362}, {8192, 8192, 8192, 8192, 8192, 8192, 8192}};
    // The smallest uniform share and odd fractions.
    const int32_t skewed[8][8] = {{}, {1}, {1, 3}, {1, 7, 30001}, {1, 0, 0, 65000},
                                  {1, 12345, 2, 777, 40000}, {3, 5, 7, 11, 13, 17},
                                  {1, 1, 1, 1, 1, 1, 1}};
    return {weights_from(equal), weights_from(skewed)};
}

}  // namespace nuvolk::test
