// The renumbering of 16-colour images in formats 1.1 and 1.2: the indices
// that the model mispredicts most often move next to the split at position 8
// of the decoder's search, where they cost the fewest tests.
#pragma once

#include <array>
#include <cstdint>

#include "model/image.h"
#include "model/records.h"

namespace nuvolk {

// Tests the format 1.1 / 1.2 decoder makes before it settles on a position.
constexpr int32_t POSITION_COST[16] = {0, 6, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7, 7};
// Positions by rank (most often mispredicted first), and their costs.
constexpr int32_t RANK_TO_INDEX[15] = {7, 8, 6, 9, 5, 10, 4, 11, 3, 12, 2, 13, 1, 14, 15};
constexpr int32_t RANK_COST[15] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7};

// Palette index -> stored index.
using RenumberingMap = std::array<uint8_t, 16>;

// The 15 indices other than candidate, ordered by miss_count, largest first;
// equal counts keep ascending index order.
std::array<uint8_t, 15> rank_indices(const RenumberingStats& stats, int candidate);

// The candidate for stored index 0 with the lowest estimated cost (the
// lowest index among equal costs), and the ranks of the others.
RenumberingMap choose_renumbering(const RenumberingStats& stats);

// Stored index -> palette index, what the container records.
std::array<uint8_t, 16> colour_order_of(const RenumberingMap& map);

// Replaces every pixel index of the image by its stored index.
void apply_renumbering(Image& image, const RenumberingMap& map);

}  // namespace nuvolk
