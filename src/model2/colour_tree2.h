// The binary tree over the colours an image uses, down which every index is
// coded, and the nearest-colour table that turns a predicted RGB value into a
// used colour.
//
// The tree is a recursive median split: the colours of a node are sorted
// along the axis of largest weighted range (red x3, green x4, blue x2, alpha
// x4 when the palette has alpha; ties go to the earlier axis), and the first
// ceil(n/2) go left. Nodes are numbered like a heap (root 1, children 2k and
// 2k+1), so that 256 colours need at most 8 decisions and ids stay below 512.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/palette_image.h"

namespace nuvolk::model2 {

constexpr int TREE_NODES = 512;

struct ColourTree {
    // Per node: -1 for none, -2 for an inner node, else the colour of a leaf.
    std::array<int16_t, TREE_NODES> leaf{};
    // Inner nodes: the split axis (0 red, 1 green, 2 blue, 3 alpha) and twice
    // the split value (largest left value + smallest right value).
    std::array<uint8_t, TREE_NODES> axis{};
    std::array<int16_t, TREE_NODES> split2{};
    // Per palette index: its leaf node and that node's depth (0 for unused).
    std::array<uint16_t, 256> node_of{};
    std::array<uint8_t, 256> depth_of{};
    int used_count = 0;
};

ColourTree build_colour_tree(const std::vector<PaletteEntry>& palette, const std::array<bool, 256>& used,
                             bool with_alpha);

// Cells of RGB, q bits per component (index (r >> (8 - q)) << 2q | (g >> (8 -
// q)) << q | b >> (8 - q)); each holds the used colour nearest to the cell's
// centre by 3 dr^2 + 4 dg^2 + 2 db^2 (ties: the lower index).
std::vector<uint8_t> build_nearest_table(const std::vector<PaletteEntry>& palette, const std::array<bool, 256>& used,
                                         int q);

}  // namespace nuvolk::model2
