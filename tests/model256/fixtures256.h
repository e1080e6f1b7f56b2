// Images and weights shared by the 256-colour model tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/image.h"
#include "model/records.h"
#include "support/test_support.h"

namespace nuvolk::test {

enum class Pattern { NOISE, FEW_COLOURS, GRADIENT, TILES, HIGH_MODE, SPARSE_NOISE, CONSTANT };

inline const char* pattern_name(Pattern p) {
    switch (p) {
        case Pattern::NOISE: return "noise";
        case Pattern::FEW_COLOURS: return "few";
        case Pattern::GRADIENT: return "gradient";
        case Pattern::TILES: return "tiles";
        case Pattern::HIGH_MODE: return "highmode";
        case Pattern::SPARSE_NOISE: return "sparse";
        case Pattern::CONSTANT: return "constant";
    }
    return "?";
}

inline Image make_pattern(Pattern pattern, int32_t width, int32_t height, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t& v = px[static_cast<size_t>(y) * width + x];
            switch (pattern) {
                case Pattern::NOISE: v = static_cast<uint8_t>(rng()); break;
                case Pattern::FEW_COLOURS: {
                    static const uint8_t few[3] = {3, 17, 200};
                    v = few[rng() % 3];
                    break;
                }
                case Pattern::GRADIENT: v = static_cast<uint8_t>(x * 7 + y * 3); break;
                case Pattern::TILES: v = static_cast<uint8_t>(((x / 3) % 4) * 37 + ((y / 2) % 3) * 90 + (x % 3)); break;
                case Pattern::HIGH_MODE: {
                    // Mostly 200 (a mode in the upper half), with colour 0
                    // and a few lower colours mixed in.
                    uint32_t r = rng() % 10;
                    v = r < 6 ? 200 : r < 8 ? 0 : static_cast<uint8_t>(1 + rng() % 100);
                    break;
                }
                case Pattern::SPARSE_NOISE: v = rng() % 10 < 7 ? 1 : static_cast<uint8_t>(rng()); break;
                case Pattern::CONSTANT: v = 255; break;
            }
        }
    }
    return make_image(width, height, 256, px);
}

// Weights as the estimation leaves them: every entry a multiple of 1/65536,
// entry 0 at least 1/65536, each set summing to exactly 1.
inline InterpolationWeights make_weights(uint32_t seed) {
    std::mt19937 rng(seed);
    InterpolationWeights w{};
    w.w[0][0] = 1.0;
    for (int n = 1; n < 8; ++n) {
        int32_t q[8] = {};
        int32_t left = 65536;
        for (int j = 0; j < n; ++j) {
            int32_t lowest = j == 0 ? 1 : 0;
            int32_t v = lowest + static_cast<int32_t>(rng() % static_cast<uint32_t>(left / 2 + 1));
            if (v > left - 1) v = left - 1;
            q[j] = v;
            left -= v;
        }
        q[n] = left;
        for (int j = 0; j <= n; ++j) w.w[n][j] = q[j] / 65536.0;
    }
    return w;
}

// Weights as a damaged file can give them: the last entry of a set is 1
// minus the others and may be negative, or the set may sum to less than 1.
inline InterpolationWeights make_damaged_weights(uint32_t seed) {
    std::mt19937 rng(seed);
    InterpolationWeights w{};
    w.w[0][0] = 1.0;
    for (int n = 1; n < 8; ++n) {
        double rest = 1.0;
        for (int j = 0; j < n; ++j) {
            w.w[n][j] = static_cast<int32_t>(rng() % 65536) / 65536.0;
            rest -= w.w[n][j];
        }
        w.w[n][n] = (seed % 2 == 0) ? rest : rest / 4;
    }
    return w;
}

}  // namespace nuvolk::test
