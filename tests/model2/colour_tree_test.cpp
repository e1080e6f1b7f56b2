// The colour tree with left counts other than the median: whatever counts
// the encoder sends within the allowed range, the tree must keep every used
// colour at one leaf no deeper than 8 levels (the model's bucket layout and
// node numbers rely on it); a count outside the range is a damaged file.
#include <gtest/gtest.h>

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
// with nothing below depth 8.
void expect_sound(const ColourTree& tree, const std::array<bool, 256>& used, int size) {
    std::array<int, 256> leaves{};
    for (int node = 1; node < TREE_NODES; ++node) {
        if (tree.leaf[node] < 0) continue;
        const int c = tree.leaf[node];
        ASSERT_LT(c, size);
        ASSERT_TRUE(used[static_cast<size_t>(c)]);
        ++leaves[static_cast<size_t>(c)];
        EXPECT_EQ(tree.node_of[static_cast<size_t>(c)], node);
        EXPECT_EQ(tree.depth_of[static_cast<size_t>(c)], 31 - __builtin_clz(static_cast<uint32_t>(node)));
        EXPECT_EQ(tree.leaf[node / 2], node > 1 ? -2 : -1) << "node " << node;
    }
    for (int c = 0; c < size; ++c) EXPECT_EQ(leaves[static_cast<size_t>(c)], used[static_cast<size_t>(c)] ? 1 : 0);
}

TEST(ColourTree, AnyAllowedLeftCountKeepsEveryColourWithinEightLevels) {
    enum Pick { lowest, highest, alternate };
    for (int used_count : {4, 17, 129, 200, 255, 256})
        for (Pick pick : {lowest, highest, alternate}) {
            SCOPED_TRACE(testing::Message() << used_count << " colours, pick " << pick);
            std::vector<PaletteEntry> palette = grey_ramp(256);
            std::array<bool, 256> used{};
            for (int c = 0; c < used_count; ++c) used[static_cast<size_t>((c * 7) & 255)] = true;
            int calls = 0;
            auto choose = [&](const ChosenSplit& split, const int*, int n) {
                EXPECT_LT(split.lo, split.hi);
                EXPECT_EQ(split.hi, std::min(n - 1, 128 >> (31 - __builtin_clz(split.node))));
                ++calls;
                return pick == lowest ? split.lo : (pick == highest || calls % 2 ? split.hi : split.lo);
            };
            const ColourTree tree = build_colour_tree(palette, used, false, choose);
            expect_sound(tree, used, 256);
            EXPECT_EQ(tree.chosen_count, calls);
            // Only the top levels are chosen, and a full palette leaves no choice.
            for (int i = 0; i < tree.chosen_count; ++i) EXPECT_LT(tree.chosen[static_cast<size_t>(i)].node, 8);
            if (used_count == 256) {
                EXPECT_EQ(calls, 0);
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
    std::vector<PaletteEntry> palette = grey_ramp(40);
    std::array<bool, 256> used{};
    for (int c = 0; c < 40; ++c) used[static_cast<size_t>(c)] = true;
    for (int off : {-1, +1}) {
        auto choose = [&](const ChosenSplit& split, const int*, int) { return off < 0 ? split.lo - 1 : split.hi + 1; };
        try {
            build_colour_tree(palette, used, false, choose);
            ADD_FAILURE() << "accepted a count " << off << " beyond the range";
        } catch (const Failure& f) {
            EXPECT_EQ(f.code, exit_code::DATA_EXHAUSTED);
        }
    }
}

}  // namespace
