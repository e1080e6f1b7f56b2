// The colour tree with left counts other than the median: whatever counts
// the encoder sends within the allowed range, the tree must keep every used
// colour at one leaf no deeper than 8 levels, or 12 for a deep tree (the
// model's bucket layout and node numbers rely on it), and number its inner
// nodes compactly; a count outside the range is a damaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/failure.h"
#include "model2/colour_tree2.h"

namespace {

using namespace nuvolk;
using namespace nuvolk::model2;

std::vector<PaletteEntry> grey_ramp(int size) {
    std::vector<PaletteEntry> palette(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        const auto v = static_cast<uint8_t>((i * 97) & 255);
        palette[static_cast<size_t>(i)] = PaletteEntry{v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(i), 255};
    }
    return palette;
}

// Every used colour sits at exactly one leaf, at its recorded node and depth,
// with nothing below max_depth; the inner nodes have the ids 1, 2, .. in heap
// order.
void expect_sound(const ColourTree& tree, const std::array<bool, 256>& used, int size, int max_depth = 8) {
    std::array<int, 256> leaves{};
    int inner = 0, used_count = 0;
    for (int c = 0; c < size; ++c) used_count += used[static_cast<size_t>(c)];
    for (int node = 1; node < TREE_NODES; ++node) {
        if (tree.leaf[node] == -2) {
            EXPECT_EQ(tree.inner[node], ++inner) << "node " << node;
        }
        if (tree.leaf[node] < 0) continue;
        EXPECT_LT(node, 2 << max_depth);
        const int c = tree.leaf[node];
        ASSERT_LT(c, size);
        ASSERT_TRUE(used[static_cast<size_t>(c)]);
        ++leaves[static_cast<size_t>(c)];
        EXPECT_EQ(tree.node_of[static_cast<size_t>(c)], node);
        EXPECT_EQ(tree.depth_of[static_cast<size_t>(c)], 31 - __builtin_clz(static_cast<uint32_t>(node)));
        EXPECT_EQ(tree.leaf[node / 2], node > 1 ? -2 : -1) << "node " << node;
    }
    for (int c = 0; c < size; ++c) EXPECT_EQ(leaves[static_cast<size_t>(c)], used[static_cast<size_t>(c)] ? 1 : 0);
    EXPECT_EQ(tree.inner_count, std::max(0, used_count - 1));
    EXPECT_EQ(inner, tree.inner_count);
}

TEST(ColourTree, AnyAllowedLeftCountKeepsEveryColourWithinTheBound) {
    enum Pick { lowest, highest, alternate };
    for (bool deep : {false, true})
        for (int used_count : {4, 17, 129, 200, 255, 256})
            for (Pick pick : {lowest, highest, alternate}) {
                SCOPED_TRACE(testing::Message() << used_count << " colours, pick " << pick << (deep ? ", deep" : ""));
                const int bound = deep ? 12 : 8;
                std::vector<PaletteEntry> palette = grey_ramp(256);
                std::array<bool, 256> used{};
                for (int c = 0; c < used_count; ++c) used[static_cast<size_t>((c * 7) & 255)] = true;
                int calls = 0, deepest = 0;
                auto choose = [&](const ChosenSplit& split, const int*, int n) {
                    const int depth = 31 - __builtin_clz(split.node);
                    EXPECT_LT(split.lo, split.hi);
                    EXPECT_EQ(split.lo, std::max(1, n - ((1 << (bound - 1)) >> depth)));
                    EXPECT_EQ(split.hi, std::min(n - 1, (1 << (bound - 1)) >> depth));
                    deepest = std::max(deepest, depth);
                    ++calls;
                    return pick == lowest ? split.lo : (pick == highest || calls % 2 ? split.hi : split.lo);
                };
                const ColourTree tree = build_colour_tree(palette, used, false, choose, false, deep);
                expect_sound(tree, used, 256, bound);
                EXPECT_EQ(tree.chosen_count, calls);
                if (deep) {
                    // Counts are chosen below the top too, and the lowest or
                    // highest ones make chains deeper than a shallow tree.
                    int deepest_leaf = 0;
                    for (int c = 0; c < 256; ++c) deepest_leaf = std::max<int>(deepest_leaf, tree.depth_of[static_cast<size_t>(c)]);
                    if (used_count >= 17) {
                        EXPECT_GE(deepest, 3);
                    }
                    if (used_count >= 17 && pick != alternate) {
                        EXPECT_GT(deepest_leaf, 8);
                    }
                } else {
                    // Only the top levels are chosen, and a full palette leaves no choice.
                    EXPECT_LT(deepest, 3);
                    if (used_count == 256) {
                        EXPECT_EQ(calls, 0);
                    }
                }
            }
}

TEST(ColourTree, WeightedAxesChangeTheSplitAxisOnlyWhenAsked) {
    // Red spans 100, green 80: plain ranges split on red, weighted ones (x3,
    // x4) on green.
    const std::vector<PaletteEntry> palette = {{0, 0, 0, 255}, {100, 0, 0, 255}, {0, 80, 0, 255}};
    const std::array<bool, 256> used = {true, true, true};
    EXPECT_EQ(build_colour_tree(palette, used, false).axis[1], 0);
    const ColourTree weighted = build_colour_tree(palette, used, false, {}, true);
    EXPECT_EQ(weighted.axis[1], 1);
    EXPECT_EQ(weighted.split2[1], 80);
}

TEST(ColourTree, RefusesALeftCountOutsideTheAllowedRange) {
    // Also below the top (a deep tree's counts are all chosen), and where
    // the bound, not the node's colours, limits the range.
    struct Case {
        int colours;
        bool deep;
        int at_depth;
    };
    for (const Case& c : {Case{40, false, 0}, Case{40, true, 0}, Case{40, true, 4}, Case{256, true, 0}, Case{256, true, 6}})
        for (int off : {-1, +1}) {
            SCOPED_TRACE(testing::Message() << c.colours << " colours" << (c.deep ? ", deep" : "") << ", depth "
                                            << c.at_depth << ", off " << off);
            std::vector<PaletteEntry> palette = grey_ramp(c.colours);
            std::array<bool, 256> used{};
            for (int i = 0; i < c.colours; ++i) used[static_cast<size_t>(i)] = true;
            // Lowest counts first, so that a chain reaches the depth.
            auto choose = [&](const ChosenSplit& split, const int*, int) {
                if (31 - __builtin_clz(split.node) < c.at_depth) return static_cast<int>(split.lo);
                return off < 0 ? split.lo - 1 : split.hi + 1;
            };
            try {
                build_colour_tree(palette, used, false, choose, false, c.deep);
                ADD_FAILURE() << "accepted a count beyond the range";
            } catch (const Failure& f) {
                EXPECT_EQ(f.code, exit_code::DATA_EXHAUSTED);
            }
        }
}

TEST(ColourTree, NearestTableGivesTheNearestUsedColourAndTiesToTheLowerIndex) {
    // Entries 3 and 9 repeat entry 1 (a tie everywhere: 1 must win), entries
    // 2 and 7 are unused, and the cells of 4 and 5 bits are both checked
    // against the plain search over every used colour.
    std::vector<PaletteEntry> palette = grey_ramp(20);
    palette[3] = palette[1];
    palette[9] = palette[1];
    palette[12] = PaletteEntry{255, 255, 255, 255};
    std::array<bool, 256> used{};
    for (int i = 0; i < 20; ++i) used[static_cast<size_t>(i)] = i != 2 && i != 7;
    for (int q : {4, 5}) {
        SCOPED_TRACE(testing::Message() << q << " bits");
        const std::vector<uint8_t> table = build_nearest_table(palette, used, q);
        const int cells = 1 << q, shift = 8 - q, half = 1 << (7 - q);
        ASSERT_EQ(table.size(), static_cast<size_t>(cells * cells * cells));
        int wrong = 0;
        for (int r = 0; r < cells; ++r)
            for (int g = 0; g < cells; ++g)
                for (int b = 0; b < cells; ++b) {
                    const int cr = (r << shift) + half, cg = (g << shift) + half, cb = (b << shift) + half;
                    int best = -1, best_d = 0;
                    for (int c = 0; c < 20; ++c) {
                        if (!used[static_cast<size_t>(c)]) continue;
                        const PaletteEntry& e = palette[static_cast<size_t>(c)];
                        const int d = 3 * (e.red - cr) * (e.red - cr) + 4 * (e.green - cg) * (e.green - cg) +
                                      2 * (e.blue - cb) * (e.blue - cb);
                        if (best < 0 || d < best_d) best = c, best_d = d;
                    }
                    wrong += table[static_cast<size_t>((r << (2 * q)) | (g << q) | b)] != best;
                }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
