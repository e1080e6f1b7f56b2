/*
 * Turns miss counts into a permutation of the 16 colour indices and rewrites the pixels with it.
 * choose_renumbering prices each candidate for stored index 0 over the ranking from rank_indices,
 * and colour_order_of inverts the chosen map. apply_renumbering works in place, so a second call
 * would map indices that are already stored ones.
 */
#include "model/renumbering.h"

namespace nuvolk {

std::array<uint8_t, 15> rank_indices(const RenumberingStats& stats, int candidate) {
    std::array<uint8_t, 15> order{};
    int n = 0;
    // Insertion sort: stable, on exactly these 15 entries.
    for (int index = 0; index < 16; ++index) {
        if (index == candidate) continue;
        int at = n;
        // The strict test stops at an equal count: counts 5, 9, 5 for indices 0, 1, 2 rank as 1,
        // 0, 2.
        while (at > 0 && stats.miss_count[order[static_cast<size_t>(at - 1)]] < stats.miss_count[index]) {
            order[static_cast<size_t>(at)] = order[static_cast<size_t>(at - 1)];
            --at;
        }
        order[static_cast<size_t>(at)] = static_cast<uint8_t>(index);
        ++n;
    }
    return order;
}

RenumberingMap choose_renumbering(const RenumberingStats& stats) {
    int32_t best = 2147483647;
    int chosen = 0;
    for (int c = 0; c < 16; ++c) {
        const std::array<uint8_t, 15> ranks = rank_indices(stats, c);
        int32_t cost = stats.miss_cost[c];
        for (int r = 0; r < 15; ++r) cost += stats.miss_count[ranks[static_cast<size_t>(r)]] * RANK_COST[r];
        if (cost < best) {
            best = cost;
            chosen = c;
        }
    }
    RenumberingMap map{};
    map[static_cast<size_t>(chosen)] = 0;
    const std::array<uint8_t, 15> ranks = rank_indices(stats, chosen);
    // RANK_TO_INDEX holds 1 to 15 once each and chosen took 0, so the map is a permutation, which
    // colour_order_of needs to fill every entry.
    for (int r = 0; r < 15; ++r) map[ranks[static_cast<size_t>(r)]] = static_cast<uint8_t>(RANK_TO_INDEX[r]);
    return map;
}

std::array<uint8_t, 16> colour_order_of(const RenumberingMap& map) {
    std::array<uint8_t, 16> order{};
    for (int index = 0; index < 16; ++index) order[map[static_cast<size_t>(index)]] = static_cast<uint8_t>(index);
    return order;
}

void apply_renumbering(Image& image, const RenumberingMap& map) {
    uint8_t* pixels = image.pixels.data();
    const size_t count = image.pixel_count();
    for (size_t p = 0; p < count; ++p) pixels[p] = map[pixels[p] & 15];
}

}  // namespace nuvolk
