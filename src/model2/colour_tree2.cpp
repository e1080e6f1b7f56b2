/*
 * Turns the used colours of a palette into a binary split tree and, separately, into a lookup
 * table from coarse RGB cells to the nearest used colour. The tree is built by recursive halving
 * over one shared index vector: each call sorts its own range along the widest axis, cuts it, and
 * hands the two parts to its children. A caller's chooser may move the cut near the root. Inner
 * nodes are numbered once all splits are done. The table uses colour distance alone and does not
 * consult the tree.
 */
#include "model2/colour_tree2.h"

#include <algorithm>

#include "common/failure.h"

namespace nuvolk::model2 {

namespace {

int component(const PaletteEntry& e, int axis) {
    switch (axis) {
        case 0: return e.red;
        case 1: return e.green;
        case 2: return e.blue;
        default: return e.alpha;
    }
}

// The range must hold at least one colour. Nodes are numbered as in a heap: the root is 1 and the
// children of node are node * 2 and node * 2 + 1.
void split(ColourTree& tree, const std::vector<PaletteEntry>& palette, std::vector<int>& colours, size_t begin,
           size_t end, int node, int depth, bool with_alpha, const SplitChooser& choose) {
    if (end - begin == 1) {
        int c = colours[begin];
        tree.leaf[node] = static_cast<int16_t>(c);
        tree.node_of[c] = static_cast<uint16_t>(node);
        tree.depth_of[c] = static_cast<uint8_t>(depth);
        return;
    }
    static constexpr int WEIGHT[2][4] = {{1, 1, 1, 1}, {3, 4, 2, 4}};
    const int* weight = WEIGHT[tree.weighted_axes ? 1 : 0];
    // Starting at -1 lets axis 0 win even when all colours are equal; on ties the lower axis
    // stays. With weights, a red range of 100 (300) loses to a green range of 80 (320).
    int best_axis = 0, best_range = -1;
    for (int a = 0; a < (with_alpha ? 4 : 3); ++a) {
        int lo = 255, hi = 0;
        for (size_t i = begin; i < end; ++i) {
            int v = component(palette[colours[i]], a);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        int range = (hi - lo) * weight[a];
        if (range > best_range) {
            best_range = range;
            best_axis = a;
        }
    }
    // Equal components are ordered by index, so the order is fully determined and a left count
    // always means the same colours.
    std::sort(colours.begin() + static_cast<long>(begin), colours.begin() + static_cast<long>(end), [&](int a, int b) {
        int va = component(palette[a], best_axis), vb = component(palette[b], best_axis);
        return va != vb ? va < vb : a < b;
    });
    const size_t n = end - begin;
    size_t middle = begin + (n + 1) / 2;
    if (tree.deep || depth < CHOSEN_DEPTHS) {
        // Each side keeps at most 2^(levels below) colours.
        const size_t cap = size_t{1} << ((tree.deep ? DEEP_DEPTHS : TREE_DEPTHS) - 1 - depth);
        ChosenSplit c;
        c.node = static_cast<uint16_t>(node);
        // Both sides must be non-empty and fit cap. With n = 7 and cap = 4 the left side may take
        // 3 or 4 colours; with n = 8 only 4, so nothing is asked or recorded.
        c.lo = static_cast<uint16_t>(n > cap ? n - cap : 1);
        c.hi = static_cast<uint16_t>(std::min(cap, n - 1));
        c.left = static_cast<uint16_t>(middle - begin);
        if (c.lo < c.hi) {
            if (choose) {
                // A count out of range would leave a side too large for
                // the levels below it.
                const int left = choose(c, colours.data() + begin, static_cast<int>(n));
                if (left < c.lo || left > c.hi) throw Failure{exit_code::DATA_EXHAUSTED, "damaged ZQX file.\n"};
                c.left = static_cast<uint16_t>(left);
            }
            // Stored before the recursion, so the list runs parent first, then the left subtree,
            // then the right, the same order in which choose is called.
            tree.chosen[static_cast<size_t>(tree.chosen_count++)] = c;
            middle = begin + c.left;
        }
    }
    tree.leaf[node] = -2;
    tree.axis[node] = static_cast<uint8_t>(best_axis);
    // The sum of the two components next to the cut is twice their midpoint, which keeps it whole:
    // 10 and 13 give 23. It can reach 510.
    tree.split2[node] = static_cast<int16_t>(component(palette[colours[middle - 1]], best_axis) +
                                             component(palette[colours[middle]], best_axis));
    split(tree, palette, colours, begin, middle, node * 2, depth + 1, with_alpha, choose);
    split(tree, palette, colours, middle, end, node * 2 + 1, depth + 1, with_alpha, choose);
}

}  // namespace

ColourTree build_colour_tree(const std::vector<PaletteEntry>& palette, const std::array<bool, 256>& used,
                             bool with_alpha, const SplitChooser& choose, bool weighted_axes, bool deep) {
    ColourTree tree;
    tree.weighted_axes = weighted_axes;
    tree.deep = deep;
    tree.leaf.fill(-1);
    std::vector<int> colours;
    for (size_t c = 0; c < palette.size() && c < 256; ++c)
        if (used[c]) colours.push_back(static_cast<int>(c));
    tree.used_count = static_cast<int>(colours.size());
    if (!colours.empty()) split(tree, palette, colours, 0, colours.size(), 1, 0, with_alpha, choose);
    // Numbers start at 1 and follow node order, level by level. At most 256 leaves means at most
    // 255 inner nodes, which fits a byte.
    for (int node = 1; node < TREE_NODES; ++node)
        if (tree.leaf[node] == -2) tree.inner[node] = static_cast<uint8_t>(++tree.inner_count);
    return tree;
}

std::vector<uint8_t> build_nearest_table(const std::vector<PaletteEntry>& palette, const std::array<bool, 256>& used,
                                         int q) {
    // q is the number of bits kept per component and must not exceed 7. For q = 5, cell 0 has
    // centre 4 and cell 31 has centre 252.
    const int cells = 1 << q, shift = 8 - q, half = 1 << (7 - q);
    std::vector<uint8_t> table(static_cast<size_t>(cells) * cells * cells, 0);
    std::vector<int> colours;
    for (size_t c = 0; c < palette.size() && c < 256; ++c)
        if (used[c]) colours.push_back(static_cast<int>(c));
    // Also keeps colours[0] below from being read on an empty list.
    if (colours.size() <= 1) {
        std::fill(table.begin(), table.end(), static_cast<uint8_t>(colours.empty() ? 0 : colours[0]));
        return table;
    }
    // Colour by colour over all cells (the distance is a sum of one term
    // per component), keeping a cell's colour only when a later one is
    // strictly nearer: ties go to the lower index.
    std::vector<int32_t> best_d(table.size(), INT32_MAX);
    std::vector<int32_t> best(table.size(), colours[0]);
    std::array<int32_t, 256> dr{}, dg{}, db{};
    for (int c : colours) {
        for (int i = 0; i < cells; ++i) {
            const int centre = (i << shift) + half;
            dr[i] = 3 * (palette[c].red - centre) * (palette[c].red - centre);
            dg[i] = 4 * (palette[c].green - centre) * (palette[c].green - centre);
            db[i] = 2 * (palette[c].blue - centre) * (palette[c].blue - centre);
        }
        for (int r = 0; r < cells; ++r)
            for (int g = 0; g < cells; ++g) {
                const int32_t rg = dr[r] + dg[g];
                // Cells are laid out red, green, blue from the high bits down, so the blue loop
                // runs over consecutive entries.
                const size_t at = (static_cast<size_t>(r) << (2 * q)) | (static_cast<size_t>(g) << q);
                int32_t* d = &best_d[at];
                int32_t* which = &best[at];
                for (int b = 0; b < cells; ++b) {
                    const int32_t e = rg + db[b];
                    // The largest distance is 9 x 255 x 255 = 585225, well under INT32_MAX, so the
                    // first colour claims each cell.
                    const bool nearer = e < d[b];
                    d[b] = nearer ? e : d[b];
                    which[b] = nearer ? c : which[b];
                }
            }
    }
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(best[i]);
    return table;
}

}  // namespace nuvolk::model2
