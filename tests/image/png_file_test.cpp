/*
 * Checks PNG reading and writing on files assembled in memory. Palette, grey and direct-colour
 * recipes go through make_png and read_png_file, and each must come out as a palette with one
 * index per pixel. Written images are checked twice: by the raw header bytes for the chosen depth
 * and by reading them back. The refusal cases edit bytes of a good file or build chunks by hand,
 * repairing the checksums where the fault under test lies deeper than the chunk layer.
 */
#include "image/png_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::make_png;
using test::pack_rows;
using test::PngRecipe;

// The message of the failure reading file gives, or "" when it is read.
std::string refusal(const std::vector<uint8_t>& file, const ImageReadLimits& limits = {}) {
    try {
        read_png_file(file.data(), file.size(), limits);
    } catch (const Failure& failure) {
        // Running out of the memory budget carries code 4, every other refusal seen here code 9,
        // so each refusal case checks the code along with the message.
        EXPECT_EQ(failure.code, failure.message == "out of memory.\n" ? 4 : 9);
        return failure.message;
    }
    return "";
}

// Builds a palette recipe whose indices stay below entries, so no pixel points past the table.
// entries must not exceed 2^bits, or the indices would not fit the packed samples. The one seed
// drives both the colours and the pixels.
PngRecipe palette_png(uint32_t width, uint32_t height, int bits, size_t entries, uint32_t seed = 1) {
    PngRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.bit_depth = static_cast<uint8_t>(bits);
    recipe.palette = test::sample_palette(entries, seed);
    recipe.rows = pack_rows(test::sample_indices(size_t{width} * height, static_cast<uint32_t>(entries), seed), width,
                          height, bits);
    return recipe;
}

// Gives one byte per pixel from the packed rows, as the expected indices. It relies on rows of
// equal byte length, a nonzero height and a depth of 1, 2, 4 or 8, where no sample crosses a byte
// boundary.
std::vector<uint8_t> unpacked(const PngRecipe& recipe) {
    std::vector<uint8_t> out;
    const size_t row_bytes = recipe.rows.size() / recipe.height;
    for (uint32_t y = 0; y < recipe.height; ++y)
        for (uint32_t x = 0; x < recipe.width; ++x) {
            size_t bit = size_t{x} * recipe.bit_depth;
            uint8_t byte = recipe.rows[y * row_bytes + bit / 8];
            // The leftmost pixel sits in the highest bits. At depth 2, pixel 5 starts at bit 10,
            // so it is in byte 1 at bit 2: shift right by 8 - 2 - 2 = 4 and mask with 3.
            out.push_back(static_cast<uint8_t>((byte >> (8 - recipe.bit_depth - bit % 8)) & ((1 << recipe.bit_depth) - 1)));
        }
    return out;
}

TEST(PngFile, PaletteImagesKeepTheirTableAndIndices) {
    struct Case {
        int bits;
        size_t entries;
        uint32_t width, height;
        bool interlaced;
    };
    // Odd widths leave part of the last byte of each row unused; 8 x 8 and
    // smaller interlaced images have empty passes.
    for (Case c : {Case{1, 2, 13, 3, false}, Case{2, 3, 7, 5, false}, Case{4, 16, 9, 4, false},
                   Case{4, 11, 1, 1, false}, Case{8, 256, 33, 2, false}, Case{8, 40, 5, 5, false},
                   Case{1, 2, 13, 11, true}, Case{4, 9, 3, 2, true}, Case{8, 200, 17, 9, true}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.entries) + " entries, " +
                     (c.interlaced ? "interlaced" : "plain"));
        PngRecipe recipe = palette_png(c.width, c.height, c.bits, c.entries, static_cast<uint32_t>(c.width));
        recipe.interlaced = c.interlaced;
        std::vector<uint8_t> file = make_png(recipe);
        // Byte 28 follows the 8-byte signature, the chunk length and type, and 12 bytes of IHDR
        // data. Checking it makes sure the interlaced cases really produce interlaced files.
        ASSERT_EQ(file[28], c.interlaced ? 1 : 0);  // IHDR interlace method
        PaletteImage image = read_png_file(file.data(), file.size(), {});
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.palette, recipe.palette);
        // The recipe's rows are in plain top-to-bottom order even for interlaced cases, so the
        // reader has to put the passes back in place.
        EXPECT_EQ(image.indices, unpacked(recipe));
        EXPECT_FALSE(image.has_alpha);
        EXPECT_EQ(image.source, SourceKind::png);
    }
}

TEST(PngFile, GreyImagesBecomeAPaletteOfTheirLevels) {
    for (int bits : {1, 2, 4, 8}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        PngRecipe recipe;
        recipe.colour_type = 0;
        recipe.bit_depth = static_cast<uint8_t>(bits);
        recipe.width = 10;
        recipe.height = 3;
        std::vector<uint8_t> samples = test::sample_indices(30, 1u << bits, 5);
        recipe.rows = pack_rows(samples, 10, 3, bits);
        std::vector<uint8_t> file = make_png(recipe);
        PaletteImage image = read_png_file(file.data(), file.size(), {});
        // The palette has an entry for every level the depth allows, used or not, which lets each
        // sample serve directly as its index.
        ASSERT_EQ(image.palette.size(), size_t{1} << bits);
        EXPECT_EQ(image.indices, samples);
        EXPECT_EQ(image.palette.front(), (PaletteEntry{0, 0, 0, 255}));
        EXPECT_EQ(image.palette.back(), (PaletteEntry{255, 255, 255, 255}));
        // Levels are spread evenly over 0 to 255: at 2 bits the step is 255 / 3 = 85, at 4 bits it
        // is 255 / 15 = 17, so level 7 gives 119.
        if (bits == 2) {
            EXPECT_EQ(image.palette[1], (PaletteEntry{85, 85, 85, 255}));
        }
        if (bits == 4) {
            EXPECT_EQ(image.palette[7], (PaletteEntry{119, 119, 119, 255}));
        }
    }
}

TEST(PngFile, DirectColoursMappedInFirstAppearanceOrder) {
    // 3 x 2 RGB: C0 C1 C0 / C2 C1 C3, so the palette is C0 C1 C2 C3 and the
    // indices 0 1 0 2 1 3.
    const uint8_t colours[4][3] = {{200, 10, 10}, {0, 0, 0}, {10, 200, 30}, {1, 2, 3}};
    const int layout[6] = {0, 1, 0, 2, 1, 3};
    const std::vector<uint8_t> expected_indices = {0, 1, 0, 2, 1, 3};
    std::vector<PaletteEntry> expected_palette;
    for (const auto& c : colours) expected_palette.push_back({c[0], c[1], c[2], 255});

    struct Case {
        const char* what;
        uint8_t colour_type, bit_depth;
    };
    for (Case c : {Case{"RGB 8", 2, 8}, Case{"RGBA 8", 6, 8}, Case{"RGB 16", 2, 16}, Case{"RGBA 16", 6, 16}}) {
        SCOPED_TRACE(c.what);
        PngRecipe recipe;
        recipe.width = 3;
        recipe.height = 2;
        recipe.colour_type = c.colour_type;
        recipe.bit_depth = c.bit_depth;
        for (int p : layout) {
            const int channels = c.colour_type == 6 ? 4 : 3;
            for (int k = 0; k < channels; ++k) {
                uint8_t v = k < 3 ? colours[p][k] : 255;
                recipe.rows.push_back(v);
                // Repeating the byte gives a 16-bit sample that reduces to 8 bits without loss:
                // 200 becomes 0xC8C8, or 51400 = 200 * 257.
                if (c.bit_depth == 16) recipe.rows.push_back(v);  // v * 257
            }
        }
        std::vector<uint8_t> file = make_png(recipe);
        PaletteImage image = read_png_file(file.data(), file.size(), {});
        EXPECT_EQ(image.palette, expected_palette);
        EXPECT_EQ(image.indices, expected_indices);
        // Holds for the RGBA cases too: an alpha channel that is 255 throughout does not count as
        // transparency.
        EXPECT_FALSE(image.has_alpha);
    }
}

TEST(PngFile, TransparencyKeptInThePalette) {
    PngRecipe recipe = palette_png(4, 4, 2, 4);
    // Three alpha values for four entries: tRNS may be shorter than the palette, and the entries
    // it leaves out are opaque, hence 255 for entry 3 below.
    recipe.trns = {255, 0, 128};
    std::vector<uint8_t> file = make_png(recipe);
    PaletteImage image = read_png_file(file.data(), file.size(), {});
    EXPECT_TRUE(image.has_alpha);
    EXPECT_EQ(image.palette[1].alpha, 0);
    EXPECT_EQ(image.palette[2].alpha, 128);
    EXPECT_EQ(image.palette[3].alpha, 255);

    // Written back, the alpha comes back too.
    std::vector<uint8_t> written = write_png_file(image);
    PaletteImage back = read_png_file(written.data(), written.size(), {});
    EXPECT_EQ(back.palette, image.palette);
    EXPECT_EQ(back.indices, image.indices);

    // An RGBA pixel of alpha 7 gives an entry of alpha 7.
    PngRecipe rgba;
    rgba.width = 2;
    rgba.colour_type = 6;
    rgba.rows = {1, 2, 3, 255, 1, 2, 3, 7};
    file = make_png(rgba);
    image = read_png_file(file.data(), file.size(), {});
    EXPECT_TRUE(image.has_alpha);
    // Both pixels have the colour 1, 2, 3, so alpha must be part of the comparison that decides
    // whether a colour is new.
    EXPECT_EQ(image.palette, (std::vector<PaletteEntry>{{1, 2, 3, 255}, {1, 2, 3, 7}}));

    // The transparent grey level of a grey image.
    PngRecipe grey;
    grey.colour_type = 0;
    grey.bit_depth = 4;
    grey.width = 2;
    // One byte holds both 4-bit pixels, 5 and then 10.
    grey.rows = {0x5A};
    // For grey images tRNS is one 16-bit sample, high byte first, and not a list of alphas: 0, 10
    // makes level 10 transparent.
    grey.trns = {0, 10};
    file = make_png(grey);
    image = read_png_file(file.data(), file.size(), {});
    EXPECT_TRUE(image.has_alpha);
    EXPECT_EQ(image.palette[10].alpha, 0);
    EXPECT_EQ(image.palette[5].alpha, 255);
}

TEST(PngFile, WrittenAsThePalettePngOfTheSmallestDepth) {
    struct Case {
        size_t entries;
        uint32_t colours_used;  // indices below this
        int depth;
        size_t table;  // PLTE entries written
    };
    // A 16- or 256-entry palette of a decoded image with few indices in use
    // is cut to what the depth can address.
    for (Case c : {Case{2, 2, 1, 2}, Case{16, 2, 1, 2}, Case{16, 3, 2, 4}, Case{3, 3, 2, 3}, Case{256, 16, 4, 16},
                   Case{16, 16, 4, 16}, Case{256, 17, 8, 256}, Case{40, 40, 8, 40}}) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.colours_used) + " used");
        PaletteImage image;
        image.width = 11;
        image.height = 3;
        image.palette = test::sample_palette(c.entries, 9);
        image.indices = test::sample_indices(33, c.colours_used, 3);
        // Makes the highest index certain to occur, since a sample without it could rightly be
        // written at a lower depth.
        image.indices[5] = static_cast<uint8_t>(c.colours_used - 1);
        std::vector<uint8_t> file = write_png_file(image);
        // 33 bytes are the signature and the whole IHDR chunk, so the fixed positions read next
        // exist.
        ASSERT_GT(file.size(), 33u);
        EXPECT_EQ(file[24], c.depth);  // IHDR bit depth
        EXPECT_EQ(file[25], 3);        // palette colour type
        PaletteImage back = read_png_file(file.data(), file.size(), {});
        EXPECT_EQ(back.palette.size(), c.table);
        EXPECT_EQ(back.indices, image.indices);
        EXPECT_TRUE(std::equal(back.palette.begin(), back.palette.end(), image.palette.begin()));
    }
}

TEST(PngFile, Refusals) {
    const std::vector<uint8_t> good = make_png(palette_png(9, 7, 4, 16));
    // Offset of the IDAT chunk's length field; its type is at +4 and its data at +8. IHDR takes 25
    // bytes, 13 of data and 12 of length, type and checksum; PLTE takes 12 plus 3 per colour,
    // which makes 93.
    const size_t idat = 8 + 25 + 12 + 3 * 16;  // signature, IHDR, PLTE
    ASSERT_EQ(std::string(good.begin() + idat + 4, good.begin() + idat + 8), "IDAT");
    auto with_byte = [](std::vector<uint8_t> file, size_t at, uint8_t v) {
        file[at] = v;
        return file;
    };
    auto cut = [](const std::vector<uint8_t>& file, size_t size) {
        return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
    };
    // Changes a byte and then recomputes the checksum of the chunk that starts at chunk. With a
    // stale checksum, as with_byte leaves, the reader could refuse the file before it reached the
    // zlib data.
    auto patched = [](std::vector<uint8_t> file, size_t chunk, size_t at, uint8_t v) {
        file[at] = v;
        test::fix_png_crc(file, chunk);
        return file;
    };
    // good with its IDAT data replaced by the first keep bytes of it.
    auto idat_cut = [&](size_t keep) {
        std::vector<uint8_t> data(good.begin() + idat + 8, good.begin() + idat + 8 + keep);
        std::vector<uint8_t> file(good.begin(), good.begin() + idat);
        for (const auto& chunk : {test::png_chunk("IDAT", data), test::png_chunk("IEND", {})})
            file.insert(file.end(), chunk.begin(), chunk.end());
        return file;
    };
    // Uses the low two bytes of the four-byte length, enough for this small image of 7 rows of 5
    // bytes.
    const size_t idat_length = good[idat + 2] << 8 | good[idat + 3];
    // Makes a signature and IHDR with no image data after them, so a "too large" answer must come
    // from the header alone. The parameters take colour type before depth, while IHDR stores depth
    // first.
    auto header = [](uint32_t width, uint32_t height, uint8_t colour_type, uint8_t depth) {
        std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<uint8_t> ihdr = {static_cast<uint8_t>(width >> 24),  static_cast<uint8_t>(width >> 16),
                                     static_cast<uint8_t>(width >> 8),   static_cast<uint8_t>(width),
                                     static_cast<uint8_t>(height >> 24), static_cast<uint8_t>(height >> 16),
                                     static_cast<uint8_t>(height >> 8),  static_cast<uint8_t>(height),
                                     depth, colour_type, 0, 0, 0};
        auto chunk = test::png_chunk("IHDR", ihdr);
        file.insert(file.end(), chunk.begin(), chunk.end());
        return file;
    };
    // A 4000 x 4000 RGBA header followed by a tiny IDAT: the budget is
    // checked before anything of that size is allocated.
    std::vector<uint8_t> bomb = header(4000, 4000, 6, 16);
    for (const auto& chunk : {test::png_chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}),
                              test::png_chunk("IEND", {})})
        bomb.insert(bomb.end(), chunk.begin(), chunk.end());

    PngRecipe many;  // 257 colours
    many.width = 257;
    many.colour_type = 2;
    // Red counts 0 to 255 and green changes at 256, so the last pixel 0, 1, 0 differs from the
    // first 0, 0, 0 and all 257 colours are distinct.
    for (int i = 0; i < 257; ++i) many.rows.insert(many.rows.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 256), 0});
    PngRecipe odd16;  // a 16-bit sample that is no 8-bit value
    odd16.width = 1;
    odd16.colour_type = 2;
    odd16.bit_depth = 16;
    // Red and green repeat their byte and reduce exactly; blue is 0x0304 = 772, one more than 3 *
    // 257, so no 8-bit value stands for it.
    odd16.rows = {1, 1, 2, 2, 3, 4};

    ImageReadLimits small_budget;
    small_budget.memory_budget = 1 << 20;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        ImageReadLimits limits;
        std::string message;
    };
    const std::string invalid = "invalid PNG file.\n";
    // The IHDR checksum starts at 8 + 21, after length, type and 13 data bytes. IEND fills the
    // last 12 bytes, so size - 13 is the last byte of the IDAT checksum. Setting the first zlib
    // byte to 0x79 names a method other than deflate. Cutting 6 bytes off the stream removes its
    // 4-byte checksum and 2 bytes of compressed data.
    const std::vector<Case> cases = {
        {"empty", {}, {}, invalid},
        {"signature", with_byte(good, 1, 'Q'), {}, invalid},
        {"IHDR checksum", with_byte(good, 8 + 21, good[8 + 21] ^ 1), {}, invalid},
        {"IDAT checksum", with_byte(good, good.size() - 13, good[good.size() - 13] ^ 1), {}, invalid},
        {"cut in the header", cut(good, 20), {}, invalid},
        {"cut in the palette", cut(good, idat - 10), {}, invalid},
        {"cut in the pixels", cut(good, idat + 12), {}, invalid},
        {"cut before the end marker", cut(good, good.size() - 12), {}, invalid},
        {"zlib data damaged", patched(good, idat, idat + 8, 0x79), {}, invalid},
        {"zlib stream cut", idat_cut(idat_length - 6), {}, invalid},
        {"zlib checksum", patched(good, idat, idat + 8 + idat_length - 1, good[idat + 8 + idat_length - 1] ^ 1), {},
         invalid},
        {"index past the palette", make_png([] {
             // Depth 2 can address four entries but the table has three, so index 3 is out of
             // range in a file that is otherwise well formed.
             PngRecipe s = palette_png(4, 1, 2, 3);
             s.rows = {0x1B};  // 0 1 2 3
             return s;
         }()),
         {}, invalid},
        {"width 4096", header(4096, 1, 3, 8), {}, "too large PNG file.\n"},
        {"height 5000", header(7, 5000, 0, 8), {}, "too large PNG file.\n"},
        {"more than the memory budget", bomb, small_budget, "out of memory.\n"},
        {"257 colours", make_png(many), {}, "no support PNG file of more than 256 colours.\n"},
        {"16-bit sample", make_png(odd16), {}, "no support PNG file of 16-bit samples that are not 8-bit values.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.file, c.limits), c.message);
    }
    // The file that the damaged cases start from must itself be read, which ties their refusals to
    // the change made.
    EXPECT_EQ(refusal(good), "");
}

}  // namespace
}  // namespace nuvolk
