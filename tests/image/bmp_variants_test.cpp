/*
 * Checks the reader for BMP forms beyond the plain 4- and 8-bit files: 1-bit pixels, the 12-byte
 * OS/2 header, 24- and 32-bit colours, bit fields and run-length data. A test fills a BmpRecipe,
 * make_bmp_file turns it into bytes, and read_bmp_variant must return indices from the top row
 * down, although the file stores the bottom row first; bottom_up converts between the two orders.
 * Bad files go through refusal, which gives the message back, and the last test asks
 * is_bmp_variant alone which files belong to this reader.
 */
#include "image/bmp_variants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "support/image_fixtures.h"

namespace nuvolk {
namespace {

using test::BmpRecipe;
using test::make_bmp_file;

// Returns the failure's message, or an empty string when the file is read. Running out of the
// memory budget has code 4 and the other refusals share code 9, so the code is checked here once
// for the whole table.
std::string refusal(const std::vector<uint8_t>& file, const ImageReadLimits& limits = {}) {
    try {
        read_bmp_variant(file.data(), file.size(), limits);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code, failure.message == "out of memory.\n" ? 4 : 9);
        return failure.message;
    }
    return "";
}

// Rows top first turned into the bottom-up order of the file.
std::vector<uint8_t> bottom_up(const std::vector<uint8_t>& rows, size_t row_bytes) {
    std::vector<uint8_t> out;
    // The test comes before the decrement, so r runs from the last row down to 0 without wrapping
    // below it. Applying the function twice gives the input back, so it also turns file order into
    // picture order.
    for (size_t r = rows.size() / row_bytes; r-- > 0;)
        out.insert(out.end(), rows.begin() + static_cast<ptrdiff_t>(r * row_bytes),
                   rows.begin() + static_cast<ptrdiff_t>((r + 1) * row_bytes));
    return out;
}

TEST(BmpVariants, IndexedFilesKeepTableAndIndices) {
    struct Case {
        const char* what;
        uint32_t info_size;
        uint16_t bits;
        size_t table;    // entries in the file
        size_t palette;  // entries read
    };
    for (Case c : {Case{"1 bit", 40, 1, 2, 2}, Case{"1 bit, short table", 40, 1, 1, 2},
                   Case{"OS/2, 1 bit", 12, 1, 2, 2}, Case{"OS/2, 4 bits", 12, 4, 16, 16},
                   Case{"OS/2, 8 bits, 30 entries", 12, 8, 30, 256}, Case{"OS/2, 8 bits", 12, 8, 256, 256}}) {
        SCOPED_TRACE(c.what);
        const uint32_t width = 19, height = 5;
        // Keeps the indices inside the entries stored in the file: 30 for the 8-bit OS/2 file with
        // 30 entries, 1 for the short 1-bit table.
        const uint32_t colours = std::min<uint32_t>(static_cast<uint32_t>(c.table), 1u << c.bits);
        std::vector<uint8_t> indices = test::sample_indices(width * height, colours, width + c.bits);
        BmpRecipe recipe;
        recipe.info_size = c.info_size;
        recipe.width = width;
        recipe.height = height;
        recipe.bits = c.bits;
        recipe.table = test::sample_palette(c.table, 3);
        // Both row lengths must agree: pack_rows pads to 4 bytes, and the formula below gives 4,
        // 12 and 20 bytes for 19 pixels of 1, 4 and 8 bits.
        recipe.pixels = bottom_up(test::pack_rows(indices, width, height, c.bits, 4),
                                (width * c.bits + 31) / 32 * 4);
        std::vector<uint8_t> file = make_bmp_file(recipe);
        ASSERT_TRUE(is_bmp_variant(file.data(), file.size()));
        PaletteImage image = read_bmp_variant(file.data(), file.size(), {});
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        ASSERT_EQ(image.palette.size(), c.palette);
        for (size_t i = 0; i < c.palette; ++i)
            EXPECT_EQ(image.palette[i], i < c.table ? recipe.table[i] : (PaletteEntry{0, 0, 0, 255})) << i;
        EXPECT_EQ(image.indices, indices);
        EXPECT_EQ(image.source, SourceKind::bmp);
    }
}

TEST(BmpVariants, DirectColoursMappedInRasterOrder) {
    // Top row C0 C1, bottom row C2 C0: the file stores the bottom row first,
    // but the palette follows the picture from the top.
    const PaletteEntry c0{10, 20, 30, 255}, c1{0, 0, 0, 255}, c2{250, 1, 2, 255};
    const std::vector<PaletteEntry> top_first = {c0, c1, c2, c0};
    struct Case {
        const char* what;
        uint32_t info_size;
        uint16_t bits;
        uint32_t compression;
        std::vector<uint8_t> extra;
        uint8_t fourth;  // the fourth byte of 32-bit pixels
        uint8_t alpha;   // expected alpha
    };
    // Three little-endian masks, red 0x00FF0000, green 0x0000FF00 and blue 0x000000FF, matching
    // pixels stored as blue, green, red and a fourth byte.
    const std::vector<uint8_t> masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
    std::vector<uint8_t> v4_masks(108 - 40, 0);  // masks inside a 108-byte header
    std::copy(masks.begin(), masks.end(), v4_masks.begin());
    std::vector<uint8_t> v4_alpha = v4_masks;
    v4_alpha[15] = 0xFF;
    for (const Case& c : {Case{"24 bits", 40, 24, 0, {}, 0, 255}, Case{"OS/2, 24 bits", 12, 24, 0, {}, 0, 255},
                          Case{"32 bits, fourth byte ignored", 40, 32, 0, {}, 9, 255},
                          Case{"32 bits, bit fields", 40, 32, 3, masks, 9, 255},
                          Case{"32 bits, bit fields in the header", 108, 32, 3, {}, 9, 255},
                          Case{"32 bits with alpha", 108, 32, 3, {}, 77, 77}}) {
        SCOPED_TRACE(c.what);
        BmpRecipe recipe;
        recipe.info_size = c.info_size;
        recipe.width = 2;
        recipe.height = 2;
        recipe.bits = c.bits;
        recipe.compression = c.compression;
        recipe.extra = c.extra;
        for (int row : {1, 0}) {
            for (int x = 0; x < 2; ++x) {
                const PaletteEntry& e = top_first[row * 2 + x];
                recipe.pixels.insert(recipe.pixels.end(), {e.blue, e.green, e.red});
                if (c.bits == 32) recipe.pixels.push_back(c.fourth);
            }
            if (c.bits == 24) recipe.pixels.insert(recipe.pixels.end(), {0, 0});  // rows of 4 bytes
        }
        std::vector<uint8_t> file = make_bmp_file(recipe);
        if (c.info_size == 108) {
            // Masks are part of the longer header (bytes 54 to 69).
            std::vector<uint8_t>& f = file;
            std::copy(masks.begin(), masks.end(), f.begin() + 54);
            // Bytes 66 to 69 are the alpha mask, lowest byte first: 0xFF000000 picks the fourth
            // byte of a pixel, and a mask of 0 means no alpha, so the fourth byte 9 is ignored.
            f[66] = f[67] = f[68] = 0;
            f[69] = c.alpha != 255 ? 0xFF : 0;
        }
        PaletteImage image = read_bmp_variant(file.data(), file.size(), {});
        // Taken in file order, the palette would begin with C2 instead.
        std::vector<PaletteEntry> expected = {c0, c1, c2};
        for (auto& e : expected) e.alpha = c.alpha;
        EXPECT_EQ(image.palette, expected);
        EXPECT_EQ(image.indices, (std::vector<uint8_t>{0, 1, 2, 0}));
        EXPECT_EQ(image.has_alpha, c.alpha != 255);
    }
}

TEST(BmpVariants, RunLengthData) {
    // 6 x 4, rows given bottom first as the file codes them. Unvisited
    // pixels are 0.
    struct Case {
        const char* what;
        uint16_t bits;
        // A row may be coded up to its padded length: 6 pixels have 8 places, and what falls in
        // the last two is dropped. In RLE4 a run alternates the two halves of its byte, so 5, 0x1F
        // gives 1 15 1 15 1.
        std::vector<uint8_t> data;
        std::vector<uint8_t> bottom_up;  // expected indices, bottom row first
    };
    // A pair n v with n above 0 is a run of n pixels. After a 0, the second byte selects: 0 ends
    // the line, 1 ends the picture, 2 is followed by a step right and up, and 3 or more gives that
    // many literal pixels, padded to an even number of bytes. In the RLE8 delta case, two pixels
    // and a step of 3 and 2 lead to column 5 of row 2, which is index 2 x 6 + 5 = 17.
    const std::vector<Case> cases = {
        {"RLE8 runs and end of lines", 8,
         {3, 7, 3, 9, 0, 0,   // row 0: 7 7 7 9 9 9
          6, 1, 0, 0,         // row 1
          2, 4, 0, 0,         // row 2: 4 4, rest 0
          1, 5, 5, 6, 0, 1},  // row 3: 5 6 6 6 6 6
         {7, 7, 7, 9, 9, 9, 1, 1, 1, 1, 1, 1, 4, 4, 0, 0, 0, 0, 5, 6, 6, 6, 6, 6}},
        {"RLE8 absolute runs, odd one padded", 8,
         {0, 3, 1, 2, 3, 0, 0, 3, 4, 5, 6, 0, 0, 0, 0, 4, 9, 8, 7, 6, 2, 5, 0, 1},
         {1, 2, 3, 4, 5, 6, 9, 8, 7, 6, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE8 delta", 8,
         {2, 3, 0, 2, 3, 2, 1, 8, 0, 1},  // two pixels, then 3 right and 2 up
         {3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0}},
        {"RLE8 end of picture early", 8, {6, 2, 0, 1}, {2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE8 data ends after the last row", 8,
         {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 0, 6, 4, 0, 0},
         {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4}},
        {"RLE4 runs alternate the nibbles", 4,
         {5, 0x1F, 1, 0x30, 0, 0, 6, 0x22, 0, 1},
         {1, 15, 1, 15, 1, 3, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE4 absolute runs padded to words", 4,
         {0, 3, 0xAB, 0xC0, 0, 3, 0xDE, 0xF0, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0x00, 0, 1},
         {10, 11, 12, 13, 14, 15, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE8 rows coded with their padding", 8,
         {8, 3, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 3, 6, 0, 0, 0, 1},  // 6 + 2 padding, 5 + 3 padding
         {3, 3, 3, 3, 3, 3, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE4 rows coded with their padding", 4,
         {8, 0x12, 0, 0, 0, 8, 0x34, 0x56, 0x78, 0x9A, 0, 1},
         {1, 2, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE4 delta and end of line", 4,
         {0, 2, 4, 1, 2, 0x77, 0, 0, 1, 0x90, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpRecipe recipe;
        recipe.width = 6;
        recipe.height = 4;
        recipe.bits = c.bits;
        recipe.compression = c.bits == 8 ? 1 : 2;
        recipe.table = test::sample_palette(16, 2);
        recipe.pixels = c.data;
        std::vector<uint8_t> file = make_bmp_file(recipe);
        ASSERT_TRUE(is_bmp_variant(file.data(), file.size()));
        PaletteImage image = read_bmp_variant(file.data(), file.size(), {});
        EXPECT_EQ(image.palette.size(), c.bits == 8 ? 256u : 16u);
        EXPECT_EQ(image.indices, bottom_up(c.bottom_up, 6));
    }
}

TEST(BmpVariants, Refusals) {
    // Makes a run-length file of 4 x 2 pixels unless told otherwise and takes the data as it is,
    // so broken codes reach the reader. A negative height marks rows from the top.
    auto rle = [](uint16_t bits, std::vector<uint8_t> data, int32_t height = 2, int32_t width = 4) {
        BmpRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.bits = bits;
        recipe.compression = bits == 8 ? 1 : 2;
        recipe.table = test::sample_palette(4, 1);
        recipe.pixels = std::move(data);
        return make_bmp_file(recipe);
    };
    auto direct = [](uint32_t width, int32_t height, size_t colours) {
        BmpRecipe recipe;
        recipe.width = static_cast<int32_t>(width);
        recipe.height = height;
        recipe.bits = 24;
        // The number i % colours is split over blue and green, so more than 256 colours can be
        // made: pixel 256 of 257 becomes blue 0, green 1, which differs from pixel 0.
        for (size_t i = 0; i < width * static_cast<size_t>(std::abs(height)); ++i)
            recipe.pixels.insert(recipe.pixels.end(), {static_cast<uint8_t>(i % colours), static_cast<uint8_t>(i % colours >> 8), 0});
        // Fills the data to the full length of padded rows: 257 pixels take 771 bytes and get 1
        // more, 3 x 3 pixels take 27 and end at 36.
        recipe.pixels.resize((width * 3 + 3) / 4 * 4 * static_cast<size_t>(std::abs(height)));
        return make_bmp_file(recipe);
    };
    auto cut = [](std::vector<uint8_t> file, size_t size) {
        file.resize(size);
        return file;
    };
    // The braces fill the recipe in order: header size, width, height, bits, compression, extra
    // bytes, table, pixels.
    std::vector<uint8_t> odd_masks = make_bmp_file({40, 1, 1, 32, 3, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0}, {}, {1, 2, 3, 4}});
    odd_masks[54] = 0x0F;  // red mask 0xFF000F
    // The 4 x 4000 file that uses this is within the size limit, so its 16000 pixels are refused
    // for memory and not for dimensions.
    ImageReadLimits small_budget;
    small_budget.memory_budget = 100;

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        ImageReadLimits limits;
        std::string message;
    };
    const std::string invalid = "invalid BMP file.\n";
    // Width 4 has no padding, so a run of 5 fails; width 3 has one spare place, so a step of 1 and
    // 4 pixels fail; width 6 in RLE4 has two, so 9 fail. With height 2, a third line end is
    // refused. The cuts fall inside a part: 24 of 26 header bytes, 59 where the table ends at 62,
    // 6 of 8 bytes of rows.
    const std::vector<Case> cases = {
        {"RLE8 run past the row", rle(8, {5, 1, 0, 1}), {}, invalid},
        {"RLE8 run past the padding", rle(8, {0, 2, 1, 0, 0, 4, 7, 7, 7, 7, 0, 1}, 1, 3), {}, invalid},
        {"RLE4 run past the padding", rle(4, {9, 0x11, 0, 1}, 1, 6), {}, invalid},
        {"RLE8 absolute run past the row", rle(8, {2, 1, 0, 3, 1, 2, 3, 0, 0, 1}), {}, invalid},
        {"RLE delta past the right edge", rle(8, {0, 2, 5, 0, 0, 1}), {}, invalid},
        {"RLE delta past the top", rle(8, {0, 2, 0, 3, 0, 1}), {}, invalid},
        {"RLE pixels above the last row", rle(8, {0, 0, 0, 0, 1, 1, 0, 1}), {}, invalid},
        {"RLE end of line above the last row", rle(8, {0, 0, 0, 0, 0, 0, 0, 1}), {}, invalid},
        {"RLE data ends in the picture", rle(8, {4, 1, 0, 0}), {}, invalid},
        {"RLE data ends in a pair", rle(8, {4, 1, 0, 0, 4}), {}, invalid},
        {"RLE delta cut short", rle(8, {0, 2, 1}), {}, invalid},
        {"RLE absolute run cut short", rle(8, {0, 4, 1, 2}), {}, invalid},
        {"RLE absolute run without its padding", rle(8, {0, 3, 1, 2, 3}), {}, invalid},
        {"RLE top-down", rle(8, {0, 1}, -2), {}, "no support BMP format.\n"},
        {"257 colours", direct(257, 1, 257), {}, "no support BMP file of more than 256 colours.\n"},
        {"24-bit rows cut short", cut(direct(3, 3, 4), 54 + 30), {}, invalid},
        {"24-bit top-down", direct(3, -3, 4), {}, "no support BMP format.\n"},
        {"OS/2 header cut short", cut(make_bmp_file({12, 1, 1, 1, 0, {}, {}, {0, 0, 0, 0}}), 24), {}, invalid},
        {"OS/2 with 16 bits", make_bmp_file({12, 1, 1, 16, 0, {}, {}, {0, 0, 0, 0}}), {}, "no support BMP format.\n"},
        {"1-bit colour table cut short", cut(make_bmp_file({40, 8, 1, 1, 0, {}, test::sample_palette(2), {0, 0, 0, 0}}), 59), {}, invalid},
        {"1-bit rows cut short", cut(make_bmp_file({40, 8, 2, 1, 0, {}, test::sample_palette(2), {0, 0, 0, 0, 0, 0, 0, 0}}), 62 + 6), {}, invalid},
        {"bit fields of another layout", odd_masks, {}, "no support BMP format.\n"},
        {"width 4096", make_bmp_file({40, 4096, 1, 1, 0, {}, {}, {}}), {}, "too large BMP file.\n"},
        {"OS/2 height 5000", make_bmp_file({12, 1, 5000, 1, 0, {}, {}, {}}), {}, "too large BMP file.\n"},
        {"more than the memory budget", rle(8, {0, 1}, 4000), small_budget, "out of memory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.file, c.limits), c.message);
    }
}

TEST(BmpVariants, PlainFilesAreNotVariants) {
    struct Case {
        const char* what;
        BmpRecipe recipe;
        bool variant;
    };
    // A false answer only says that this reader does not take the file: the uncompressed 4- and
    // 8-bit ones are plain, the others are forms it does not handle. The OS/2 file also has 4 bits
    // but counts as a variant by its 12-byte header.
    for (const Case& c : {Case{"4 bits", {40, 1, 1, 4, 0, {}, {}, {0, 0, 0, 0}}, false},
                          Case{"8 bits", {40, 1, 1, 8, 0, {}, {}, {0, 0, 0, 0}}, false},
                          Case{"16 bits", {40, 1, 1, 16, 0, {}, {}, {0, 0, 0, 0}}, false},
                          Case{"RLE8 of 4 bits", {40, 1, 1, 4, 1, {}, {}, {0, 1}}, false},
                          Case{"RLE4 of 8 bits", {40, 1, 1, 8, 2, {}, {}, {0, 1}}, false},
                          Case{"embedded JPEG", {40, 1, 1, 0, 4, {}, {}, {0, 1}}, false},
                          Case{"header of 16 bytes", {16, 1, 1, 1, 0, {}, {}, {0, 0, 0, 0}}, false},
                          Case{"RLE8", {40, 1, 1, 8, 1, {}, {}, {0, 1}}, true},
                          Case{"OS/2, 4 bits", {12, 1, 1, 4, 0, {}, {}, {0, 0, 0, 0}}, true}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = make_bmp_file(c.recipe);
        EXPECT_EQ(is_bmp_variant(file.data(), file.size()), c.variant);
    }
}

}  // namespace
}  // namespace nuvolk
