// Fixed-point logistic functions of the dense model. A "stretched" value is
// ln(p / (1 - p)) in units of 1/256, clamped to -2047 .. 2047; a probability
// is in units of 1/65536. squash16 interpolates linearly between 257 points
// of the logistic curve (one every 1/16); stretch16 is its inverse on a
// probability of 12 bits, found by search in the same table, so both are
// fixed integer tables.
#pragma once

#include <array>
#include <algorithm>
#include <cstdint>

namespace nuvolk::model2 {

// round(65536 / (1 + exp(-(i - 128) / 16))), kept within 1 .. 65535.
inline constexpr std::array<int32_t, 257> SQUASH_POINTS = {
    22, 23, 25, 27, 28, 30, 32, 34, 36, 39, 41, 44, 47, 50, 53, 56,
    60, 64, 68, 72, 77, 82, 87, 92, 98, 105, 111, 119, 126, 134, 143, 152,
    162, 172, 184, 195, 208, 221, 236, 251, 267, 284, 302, 321, 342, 364, 387, 412,
    439, 467, 497, 528, 562, 598, 636, 677, 720, 766, 815, 867, 922, 980, 1042, 1109,
    1179, 1253, 1333, 1417, 1506, 1601, 1701, 1808, 1921, 2041, 2168, 2303, 2446, 2598, 2758, 2928,
    3108, 3298, 3500, 3713, 3938, 4176, 4427, 4692, 4971, 5266, 5577, 5904, 6249, 6611, 6992, 7392,
    7812, 8252, 8714, 9197, 9702, 10230, 10782, 11357, 11955, 12579, 13226, 13898, 14595, 15316, 16062, 16832,
    17625, 18442, 19282, 20143, 21025, 21928, 22849, 23788, 24743, 25712, 26695, 27689, 28693, 29705, 30723, 31744,
    32768, 33792, 34813, 35831, 36843, 37847, 38841, 39824, 40793, 41748, 42687, 43608, 44511, 45393, 46254, 47094,
    47911, 48704, 49474, 50220, 50941, 51638, 52310, 52957, 53581, 54179, 54754, 55306, 55834, 56339, 56822, 57284,
    57724, 58144, 58544, 58925, 59287, 59632, 59959, 60270, 60565, 60844, 61109, 61360, 61598, 61823, 62036, 62238,
    62428, 62608, 62778, 62938, 63090, 63233, 63368, 63495, 63615, 63728, 63835, 63935, 64030, 64119, 64203, 64283,
    64357, 64427, 64494, 64556, 64614, 64669, 64721, 64770, 64816, 64859, 64900, 64938, 64974, 65008, 65039, 65069,
    65097, 65124, 65149, 65172, 65194, 65215, 65234, 65252, 65269, 65285, 65300, 65315, 65328, 65341, 65352, 65364,
    65374, 65384, 65393, 65402, 65410, 65417, 65425, 65431, 65438, 65444, 65449, 65454, 65459, 65464, 65468, 65472,
    65476, 65480, 65483, 65486, 65489, 65492, 65495, 65497, 65500, 65502, 65504, 65506, 65508, 65509, 65511, 65513,
    65514};

// The interpolation done once for every x (its values fit 16 bits): a look-up
// where the mixers' outputs and the maps need it.
inline constexpr std::array<uint16_t, 4095> SQUASH_TABLE = [] {
    std::array<uint16_t, 4095> t{};
    for (int32_t x = -2047; x <= 2047; ++x) {
        const int32_t v = x + 2048, i = v >> 4, f = v & 15;
        t[static_cast<size_t>(x + 2047)] =
            static_cast<uint16_t>((SQUASH_POINTS[static_cast<size_t>(i)] * (16 - f) + SQUASH_POINTS[static_cast<size_t>(i) + 1] * f) >> 4);
    }
    return t;
}();

constexpr int32_t squash16(int32_t x) {
    if (x > 2047) x = 2047;
    if (x < -2047) x = -2047;
    return SQUASH_TABLE[static_cast<size_t>(x + 2047)];
}

// The mixers' outputs reach past +-2047, out to WIDE_LIMIT: there the
// smaller probability is 22 exp(-(|x| - 2047) / 256) in 1/65536, in steps of
// 16 and never below 1, so that long certain runs cost less than the 22/65536
// squash16 ends at. The tail is built by repeated multiplication with
// e^(-1/16) in 1/2^24.
constexpr int32_t WIDE_LIMIT = 2047 + 16 * 50;
inline constexpr std::array<int32_t, 51> WIDE_TAIL = [] {
    std::array<int32_t, 51> t{};
    uint64_t v = uint64_t{22} << 24;
    for (int k = 0; k < 51; ++k) {
        t[k] = std::max<int32_t>(1, static_cast<int32_t>((v + (1u << 23)) >> 24));
        v = (v * 15760736) >> 24;
    }
    return t;
}();

constexpr int32_t squash_wide(int32_t x) {
    if (x >= -2047 && x <= 2047) return squash16(x);
    const int32_t m = x < 0 ? -x : x;
    const int32_t tail = WIDE_TAIL[std::min(50, (m - 2047) >> 4)];
    return x < 0 ? tail : 65536 - tail;
}

// For each 12-bit probability p, the x in -2047 .. 2047 whose squash16(x) is
// the first at or above p * 16 + 8.
inline constexpr std::array<int16_t, 4096> STRETCH_TABLE = [] {
    std::array<int16_t, 4096> t{};
    for (int32_t p = 0; p < 4096; ++p) {
        int32_t target = p * 16 + 8, lo = -2047, hi = 2047;
        while (lo < hi) {
            int32_t mid = lo + ((hi - lo) >> 1);
            if (squash16(mid) >= target)
                hi = mid;
            else
                lo = mid + 1;
        }
        t[p] = static_cast<int16_t>(lo);
    }
    return t;
}();

inline int32_t stretch16(uint32_t p16) { return STRETCH_TABLE[p16 >> 4]; }

}  // namespace nuvolk::model2
