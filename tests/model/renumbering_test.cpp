/*
 * Checks how misprediction statistics turn into a renumbering of the 16 indices, how that is coded
 * and how it is applied. A map leads from old index to new one, and colour_order_of gives the
 * inverse, which is what the section stores.
 */
#include "model/renumbering.h"

#include <gtest/gtest.h>

#include "common/output_stream.h"

#include "codec/container.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

RenumberingMap map_of(std::initializer_list<int> values) {
    RenumberingMap map{};
    int i = 0;
    for (int v : values) map[static_cast<size_t>(i++)] = static_cast<uint8_t>(v);
    return map;
}

TEST(Renumbering, NoMispredictionsGiveTheRankOrder) {
    const RenumberingStats stats{};
    const RenumberingMap map = choose_renumbering(stats);
    EXPECT_EQ(map, map_of({0, 7, 8, 6, 9, 5, 10, 4, 11, 3, 12, 2, 13, 1, 14, 15}));

    // Its section codes the places 0, 12, 10, 8, 6, 4, 2, 0, ... of the
    // shrinking list with the totals 16 down to 2.
    MemorySink got_sink;
    OutputStream got(got_sink);
    ArithEncoder encoder(got);
    write_renumbering_section(encoder, colour_order_of(map));
    encoder.finish();
    MemorySink want_sink;
    OutputStream want(want_sink);
    ArithEncoder expected(want);
    // The inverse of the map begins 0, 13, 11, 9. Once 0 is taken, 13 stands at place 12 of the
    // list 1 to 15; with 13 gone, 11 stands at place 10. Fifteen places are enough, as the last
    // index is the only one left.
    const int places[15] = {0, 12, 10, 8, 6, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 15; ++i) expected.encode_interval(places[i], places[i] + 1, 16 - i);
    expected.finish();
    got.flush();
    want.flush();
    EXPECT_EQ(got_sink.bytes, want_sink.bytes);
}

TEST(Renumbering, RanksByMissCountWithTiesInIndexOrder) {
    RenumberingStats stats{};
    stats.miss_count[5] = 10;
    stats.miss_cost[5] = 60;
    for (int c : {9, 3, 12}) {
        stats.miss_count[c] = 4;
        stats.miss_cost[c] = 20;
    }
    EXPECT_EQ(rank_indices(stats, 0),
              (std::array<uint8_t, 15>{5, 3, 9, 12, 1, 2, 4, 6, 7, 8, 10, 11, 13, 14, 15}));
    // Candidate 0 costs 10 x 1 + 4 x 1 + 4 x 2 + 4 x 2 = 30, as do 1, 2 and
    // 4 (the lowest index wins); 3, 9 and 12 cost 20 + 22, 5 costs 60 + 28.
    const RenumberingMap map = choose_renumbering(stats);
    // After the index that takes 0, the ranks receive 7, 8, 6, 9, 5 and so on, outwards from the
    // middle. Ranked 5, 3, 9, 12, 1, the indices get exactly those.
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[5], 7);
    EXPECT_EQ(map[3], 8);
    EXPECT_EQ(map[9], 6);
    EXPECT_EQ(map[12], 9);
    EXPECT_EQ(map[1], 5);
    EXPECT_EQ(map[15], 15);
}

TEST(Renumbering, TheCheapestIndexTakesZero) {
    RenumberingStats stats{};
    // Index 0 itself is costly to keep at 0: every other candidate costs 1.
    stats.miss_count[0] = 1;
    stats.miss_cost[0] = 100;
    // Keeping 0 costs its own 100, while index 1 costs only the single miss of index 0, 1 x 1.
    // Index 1 wins the tie as the lowest, and 0, now the most missed of the rest, ranks first and
    // gets 7.
    const RenumberingMap map = choose_renumbering(stats);
    EXPECT_EQ(map[1], 0);
    EXPECT_EQ(map[0], 7);
    EXPECT_EQ(map[2], 8);
    const std::array<uint8_t, 16> order = colour_order_of(map);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(map[order[static_cast<size_t>(i)]], i);
}

TEST(Renumbering, ApplyRelabelsEveryPixel) {
    Image image = test::make_image(3, 2, 16, {0, 1, 2, 13, 14, 15});
    apply_renumbering(image, map_of({0, 7, 8, 6, 9, 5, 10, 4, 11, 3, 12, 2, 13, 1, 14, 15}));
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 7, 8, 1, 14, 15}));
}

}  // namespace
}  // namespace nuvolk
