/*
 * Checks GIF reading and writing against files built in memory from recipes. Reading tests turn a
 * GifRecipe into bytes with make_gif, pass them to read_gif_file and compare the size, palette and
 * indices with the recipe's first frame. Writing tests send an image through write_gif_file and
 * read the result back, so they depend on the reader being right. The refusal cases damage a good
 * file at computed byte offsets and compare the message of the Failure thrown.
 */
#include "image/gif_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "support/image_fixtures.h"

namespace nuvolk {
namespace {

using test::GifFrame;
using test::GifRecipe;
using test::make_gif;

// Returns the message of the Failure that reading gives, or an empty string when the file is read.
// Another exception type is not caught and fails the calling test.
std::string refusal(const std::vector<uint8_t>& file, const ImageReadLimits& limits = {}) {
    bool more = false;
    try {
        read_gif_file(file.data(), file.size(), limits, &more);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code, failure.message == "out of memory.\n" ? 4 : 9);
        return failure.message;
    }
    return "";
}

GifFrame frame(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed) {
    GifFrame f;
    f.width = width;
    f.height = height;
    // The cast widens the product to size_t before multiplying, and one index is made for each
    // pixel.
    f.indices = test::sample_indices(size_t{width} * height, colours, seed);
    return f;
}

TEST(GifFile, FirstImageWithItsColourTable) {
    struct Case {
        const char* what;
        GifRecipe recipe;
        std::vector<PaletteEntry> palette;  // expected
        bool more_frames;
    };
    const auto global = test::sample_palette(16, 1);
    const auto local = test::sample_palette(4, 7);
    GifRecipe plain{12, 5, global, {frame(12, 5, 16, 1)}};
    GifRecipe with_local{12, 5, global, {frame(12, 5, 4, 2)}};
    with_local.frames[0].local_table = local;
    GifRecipe no_global{6, 6, {}, {frame(6, 6, 4, 3)}};
    no_global.frames[0].local_table = local;
    GifRecipe interlaced{7, 19, global, {frame(7, 19, 16, 4)}};
    interlaced.frames[0].interlaced = true;
    // The result is expected to be 5 x 3, the size of the frame, not the 20 x 20 screen; the
    // offset 4, 9 leaves no trace in it.
    GifRecipe placed{20, 20, global, {frame(5, 3, 16, 5)}};  // a frame inside a larger screen
    placed.frames[0].left = 4;
    placed.frames[0].top = 9;
    GifRecipe two_frames{8, 8, global, {frame(8, 8, 16, 6), frame(8, 8, 16, 7)}};
    GifRecipe big{300, 2, test::sample_palette(256, 3), {frame(300, 2, 256, 8)}};
    for (const Case& c : {Case{"global table", plain, global, false}, Case{"local table", with_local, local, false},
                          Case{"local table only", no_global, local, false},
                          Case{"interlaced", interlaced, global, false}, Case{"placed frame", placed, global, false},
                          Case{"two frames", two_frames, global, true},
                          Case{"256 colours", big, test::sample_palette(256, 3), false}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = make_gif(c.recipe);
        bool more = false;
        PaletteImage image = read_gif_file(file.data(), file.size(), {}, &more);
        const GifFrame& first = c.recipe.frames[0];
        EXPECT_EQ(image.width, first.width);
        EXPECT_EQ(image.height, first.height);
        EXPECT_EQ(image.palette, c.palette);
        EXPECT_EQ(image.indices, first.indices);
        EXPECT_FALSE(image.has_alpha);
        EXPECT_EQ(image.source, SourceKind::gif);
        EXPECT_EQ(more, c.more_frames);
    }
}

TEST(GifFile, TransparentIndex) {
    GifRecipe recipe{4, 4, test::sample_palette(8, 2), {frame(4, 4, 8, 1)}};
    recipe.frames[0].transparent = 5;
    std::vector<uint8_t> file = make_gif(recipe);
    bool more = false;
    PaletteImage image = read_gif_file(file.data(), file.size(), {}, &more);
    EXPECT_TRUE(image.has_alpha);
    for (size_t i = 0; i < image.palette.size(); ++i) EXPECT_EQ(image.palette[i].alpha, i == 5 ? 0 : 255);

    std::vector<uint8_t> written = write_gif_file(image);
    PaletteImage back = read_gif_file(written.data(), written.size(), {}, &more);
    EXPECT_EQ(back.palette, image.palette);
    EXPECT_EQ(back.indices, image.indices);

    // GIF marks one palette index as fully transparent and has no partial alpha, so an entry of
    // alpha 100 cannot be stored and the writer must throw.
    image.palette[2].alpha = 100;
    EXPECT_THROW(write_gif_file(image), Failure);
}

TEST(GifFile, WrittenWithTheSmallestTable) {
    struct Case {
        size_t entries;
        uint32_t used;
        // The smallest power of two, at least 2, that covers the indices in use. Five used colours
        // reach index 4 and need 8 entries; 100 need 128.
        size_t table;
    };
    for (Case c : {Case{2, 2, 2}, Case{16, 2, 2}, Case{3, 3, 4}, Case{16, 5, 8}, Case{256, 16, 16},
                   Case{256, 200, 256}, Case{100, 100, 128}}) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.used) + " used");
        PaletteImage image;
        image.width = 9;
        image.height = 4;
        image.palette = test::sample_palette(c.entries, 4);
        image.indices = test::sample_indices(36, c.used, 2);
        // Forces the highest index to occur. Without it the sample might miss that index, and a
        // smaller table than the expected one would be correct.
        image.indices[0] = static_cast<uint8_t>(c.used - 1);
        std::vector<uint8_t> file = write_gif_file(image);
        bool more = false;
        PaletteImage back = read_gif_file(file.data(), file.size(), {}, &more);
        EXPECT_EQ(back.palette.size(), c.table);
        EXPECT_EQ(back.indices, image.indices);
        // Entries up to the original palette's size must match it; the padding after them, such as
        // 100 to 127 in the last case, must equal a default PaletteEntry.
        for (size_t i = 0; i < back.palette.size(); ++i)
            EXPECT_EQ(back.palette[i], i < image.palette.size() ? image.palette[i] : PaletteEntry{});
    }
}

TEST(GifFile, Refusals) {
    const std::vector<uint8_t> good = make_gif({10, 6, test::sample_palette(4, 1), {frame(10, 6, 4, 1)}});
    // 256 entries in the file, then the table cut to 2 entries: the LZW data
    // still holds indices up to 255.
    std::vector<uint8_t> wide = make_gif({10, 6, test::sample_palette(256, 1), {frame(10, 6, 256, 1)}});
    // Keeps the 13 bytes of header and screen descriptor plus two 3-byte colours, then skips the
    // rest of the 256-entry table. The low three bits of byte 10 hold n for a table of 2^(n+1)
    // entries, so 0 declares the 2 that remain.
    std::vector<uint8_t> past_table(wide.begin(), wide.begin() + 13 + 6);
    past_table[10] = static_cast<uint8_t>((past_table[10] & ~7) | 0);  // 2 entries
    past_table.insert(past_table.end(), wide.begin() + 13 + 3 * 256, wide.end());

    auto cut = [](const std::vector<uint8_t>& file, size_t size) {
        return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
    };
    // Stores v low byte first, as GIF does: 4000 (0x0FA0) becomes A0 0F. The file is taken by
    // value, so good stays intact for the other cases.
    auto with16 = [](std::vector<uint8_t> file, size_t at, uint16_t v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
        return file;
    };
    const size_t descriptor = 13 + 3 * 4;  // header, screen, global table
    // The offsets below count from this image separator: width is at +5 and height at +7. The test
    // stops here if the builder puts anything before it.
    ASSERT_EQ(good[descriptor], 0x2C);
    std::vector<uint8_t> no_table = good;
    no_table[10] &= 0x7F;  // no global table, the table bytes then read as the image
    ImageReadLimits small_budget;
    small_budget.memory_budget = 1000;

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        ImageReadLimits limits;
        std::string message;
    };
    const std::string invalid = "invalid GIF file.\n";
    // The empty case passes size 0 with a pointer that may be null. The size cases alter the image
    // descriptor alone and leave the screen at 10 x 6, so the limits must apply to the image's own
    // size. For the memory case, 4000 x 4000 is 16,000,000 pixels against a budget of 1000.
    const std::vector<Case> cases = {
        {"empty", {}, {}, invalid},
        {"signature", [&] { auto f = good; f[0] = 'J'; return f; }(), {}, invalid},
        {"cut in the screen", cut(good, 9), {}, invalid},
        {"cut in the table", cut(good, 16), {}, invalid},
        {"cut in the descriptor", cut(good, descriptor + 5), {}, invalid},
        {"cut in the pixels", cut(good, good.size() - 4), {}, invalid},
        {"no image", cut(good, descriptor), {}, invalid},
        {"index past the table", past_table, {}, invalid},
        {"no colour table", no_table, {}, invalid},
        {"width 0", with16(good, descriptor + 5, 0), {}, invalid},
        {"width 4096", with16(good, descriptor + 5, 4096), {}, "too large GIF file.\n"},
        {"height 65535", with16(good, descriptor + 7, 65535), {}, "too large GIF file.\n"},
        {"more than the memory budget", with16(with16(good, descriptor + 5, 4000), descriptor + 7, 4000),
         small_budget, "out of memory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.file, c.limits), c.message);
    }
    // The unaltered file must be read, or the refusals above would prove nothing about the damage
    // done in each case.
    EXPECT_EQ(refusal(good), "");
    // A file without its trailer still holds a whole first image.
    EXPECT_EQ(refusal(cut(good, good.size() - 1)), "");
}

}  // namespace
}  // namespace nuvolk
