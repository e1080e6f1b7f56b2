#include "model/neighbours.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace nuvolk {
namespace {

using Bytes = std::array<uint8_t, 8>;

Bytes bytes_of(uint64_t key) {
    Bytes b{};
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(key >> (8 * i));
    return b;
}

// Pixels numbered by position: every byte tells which position it read.
TEST(Neighbours, EdgeRule) {
    std::vector<uint8_t> pixels(40);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i + 100);
    const uint8_t first = 100;
    const int64_t w = 6;
    auto at = [&](int64_t width, int64_t x, int64_t y) { return bytes_of(neighbour_bytes(pixels.data(), width, y * width + x)); };
    // First pixel: every byte is the first pixel.
    EXPECT_EQ(at(w, 0, 0), Bytes({first, first, first, first, first, first, first, first}));
    // Row 0: the four upper bytes are the first pixel; left ones wrap to 0.
    EXPECT_EQ(at(w, 3, 0), Bytes({first, first, first, first, first, 100, 101, 102}));
    // x = 0 of row 1: W is the last pixel of row 0, NW the first pixel of the
    // image (row -1), NE the second pixel of row 0.
    EXPECT_EQ(at(w, 0, 1), Bytes({first, first, 100, 101, 102, 103, 104, 105}));
    // x = 0 of row 2: NW is the last pixel of row 0.
    EXPECT_EQ(at(w, 0, 2), Bytes({100, 105, 106, 107, 108, 109, 110, 111}));
    // x = w - 1: NE is the first pixel of the current row.
    EXPECT_EQ(at(w, 5, 3), Bytes({111, 116, 117, 118, 119, 120, 121, 122}));
    // One pixel wide: up-right would be the pixel itself and reads the first pixel.
    EXPECT_EQ(at(1, 0, 5), Bytes({103, 103, 104, first, 101, 102, 103, 104}));
}

TEST(Neighbours, DirectReadMatchesEdgeRuleEverywhere) {
    uint32_t r = 1;
    std::vector<uint8_t> pixels(9 * 6);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>((r = r * 1103515245u + 12345u) >> 16);
    for (int64_t w : {1, 2, 3, 5, 9}) {
        for (int64_t p = 0; p < 6 * w; ++p) {
            const uint64_t edge = edge_neighbour_bytes(pixels.data(), w, p);
            ASSERT_EQ(neighbour_bytes(pixels.data(), w, p), edge) << w << " " << p;
            ASSERT_EQ(neighbour_bytes(pixels.data(), static_cast<int32_t>(w), static_cast<int32_t>(p % w),
                                      static_cast<int32_t>(p / w)),
                      edge)
                << w << " " << p;
        }
    }
}

}  // namespace
}  // namespace nuvolk
