// The binary tree over the colours an image uses, down which every index is
// coded, and the nearest-colour table that turns a predicted RGB value into a
// used colour.
//
// The tree is a recursive split: the colours of a node are sorted along the
// axis of largest range (red, green, blue, and alpha when the palette has
// alpha; ties go to the earlier axis), or of largest weighted range (red x3,
// green x4, blue x2, alpha x4) when the encoder asks for it, and the first
// ceil(n/2) go left.
// Nodes are numbered like a heap (root 1, children 2k and 2k+1). A shallow
// tree keeps every leaf within TREE_DEPTHS levels; at its top CHOSEN_DEPTHS
// levels the encoder may send another left count instead of the median (so
// that frequent colours sit higher). A deep tree has the encoder's left count
// at every node, within the bound that keeps every leaf within DEEP_DEPTHS
// levels, so that frequent colours of a full palette need fewer decisions.
// Heap ids of a deep tree reach 2^13; the model's per-node tables use the
// compact ids of the inner nodes instead (1 .. 255, in heap order).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/palette_image.h"

namespace nuvolk::model2 {

constexpr int TREE_DEPTHS = 8;
constexpr int DEEP_DEPTHS = 12;
constexpr int TREE_NODES = 1 << (DEEP_DEPTHS + 1);
constexpr int INNER_NODES = 256;  // compact ids 1 .. 255; 0 stands for the flag
constexpr int CHOSEN_DEPTHS = 3;
constexpr int MAX_CHOSEN = 255;

// A node whose left count was chosen: the allowed counts lo .. hi (lo < hi)
// and the count taken.
struct ChosenSplit {
    uint16_t node = 0;
    uint16_t lo = 0, hi = 0, left = 0;
};

struct ColourTree {
    // Per node: -1 for none, -2 for an inner node, else the colour of a leaf.
    std::array<int16_t, TREE_NODES> leaf{};
    // Inner nodes: the split axis (0 red, 1 green, 2 blue, 3 alpha) and twice
    // the split value (largest left value + smallest right value).
    std::array<uint8_t, TREE_NODES> axis{};
    std::array<int16_t, TREE_NODES> split2{};
    // Inner nodes: the compact id.
    std::array<uint8_t, TREE_NODES> inner{};
    int inner_count = 0;
    // Per palette index: its leaf node and that node's depth (0 for unused).
    std::array<uint16_t, 256> node_of{};
    std::array<uint8_t, 256> depth_of{};
    int used_count = 0;
    bool weighted_axes = false;
    bool deep = false;
    // The chosen splits in the order they were made (depth first, left
    // before right): the order of the tree section.
    std::array<ChosenSplit, MAX_CHOSEN> chosen{};
    int chosen_count = 0;
};

// Picks a node's left count in split.lo .. split.hi; colours[0 .. n) are the
// node's colours in split order. Without one, the median count ceil(n/2).
// A count out of range is refused (Failure: the file is damaged).
using SplitChooser = std::function<int(const ChosenSplit& split, const int* colours, int n)>;

ColourTree build_colour_tree(const std::vector<PaletteEntry>& palette, const std::array<bool, 256>& used,
                             bool with_alpha, const SplitChooser& choose = {}, bool weighted_axes = false,
                             bool deep = false);

// Cells of RGB, q bits per component (index (r >> (8 - q)) << 2q | (g >> (8 -
// q)) << q | b >> (8 - q)); each holds the used colour nearest to the cell's
// centre by 3 dr^2 + 4 dg^2 + 2 db^2 (ties: the lower index).
std::vector<uint8_t> build_nearest_table(const std::vector<PaletteEntry>& palette, const std::array<bool, 256>& used,
                                         int q);
// The cell of (r, g, b) in such a table.
inline size_t nearest_cell(int r, int g, int b, int q) {
    const int sh = 8 - q;
    return (static_cast<size_t>(r >> sh) << (2 * q)) | (static_cast<size_t>(g >> sh) << q) | static_cast<size_t>(b >> sh);
}

}  // namespace nuvolk::model2
