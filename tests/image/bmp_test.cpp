#include "image/bmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> noise_pixels(size_t count, int32_t colours, uint32_t seed) {
    std::vector<uint8_t> p(count);
    for (auto& v : p) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(colours));
    }
    return p;
}

// Reads a whole BMP file; the failure code (0 when it was read) and the
// console text are returned through the arguments.
Image read_bmp(const std::vector<uint8_t>& file, int* code, std::string* text = nullptr) {
    Console console;
    Image image;
    *code = 0;
    try {
        BmpLayout layout = read_bmp_header(console, file.data(), file.size(), image);
        read_bmp_palette(console, file.data(), file.size(), layout, image);
        read_bmp_pixels(console, file.data(), file.size(), layout, image);
    } catch (const Failure& failure) {
        *code = failure.code;
    }
    if (text) *text = console.captured();
    return image;
}

TEST(Bmp, RowStridesAndRoundTrip) {
    struct Case {
        int32_t colours, width;
        size_t stride;
    };
    for (Case c : {Case{16, 1, 4}, Case{16, 5, 4}, Case{16, 8, 4}, Case{16, 9, 8}, Case{256, 1, 4},
                   Case{256, 4, 4}, Case{256, 5, 8}, Case{256, 4095, 4096}}) {
        const int32_t height = 3;
        Image image = test::make_image(c.width, height, c.colours,
                                       noise_pixels(static_cast<size_t>(c.width) * height, c.colours, 7));
        EXPECT_EQ(image.row_stride(), c.stride);
        std::vector<uint8_t> file = test::make_bmp(image);
        ASSERT_EQ(file.size(), 54 + 4 * static_cast<size_t>(c.colours) + c.stride * height);
        int code;
        Image back = read_bmp(file, &code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, height);
        EXPECT_EQ(back.colour_count, c.colours);
        EXPECT_EQ(back.uniform_prob, 1.0 / c.colours);
        EXPECT_EQ(back.pixels, image.pixels) << c.colours << " colours, width " << c.width;
        EXPECT_EQ(back.palette, image.palette);
    }
}

TEST(Bmp, RowsAreStoredBottomUp) {
    // 16 colours, 2 x 2: top row 1 2, bottom row 3 4.
    Image image = test::make_image(2, 2, 16, {1, 2, 3, 4});
    std::vector<uint8_t> file = test::make_bmp(image);
    EXPECT_EQ(file[54 + 64], 0x34);
    EXPECT_EQ(file[54 + 64 + 4], 0x12);
}

TEST(Bmp, RefusedHeaders) {
    Image image = test::make_image(8, 2, 16, std::vector<uint8_t>(16, 1));
    const std::vector<uint8_t> good = test::make_bmp(image);
    struct Case {
        const char* what;
        size_t at;  // a 32-bit value written at this offset, or a byte when small is set
        uint32_t value;
        bool byte;
        const char* message;
    };
    const Case cases[] = {
        {"signature", 0, 'X', true, "invalid BMP file.\n"},
        {"signature 2", 1, 'm', true, "invalid BMP file.\n"},
        {"compressed", 30, 1, true, "no support BMP format.\n"},
        {"24 bits", 28, 24, true, "no support BMP format.\n"},
        {"1 bit", 28, 1, true, "no support BMP format.\n"},
        {"small info header", 14, 12, false, "no support BMP format.\n"},
        {"width 4096", 18, 4096, false, "too large BMP file.\n"},
        {"height 4096", 22, 4096, false, "too large BMP file.\n"},
        {"top-down", 22, static_cast<uint32_t>(-2), false, "no support BMP format.\n"},
        {"negative width", 18, static_cast<uint32_t>(-8), false, "no support BMP format.\n"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        if (c.byte) file[c.at] = static_cast<uint8_t>(c.value);
        else put32(file, c.at, c.value);
        Console console;
        Image out;
        try {
            read_bmp_header(console, file.data(), file.size(), out);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code, 9) << c.what;
        }
        EXPECT_EQ(console.captured(), c.message) << c.what;
    }
    // Shorter than 38 bytes.
    Console console;
    Image out;
    EXPECT_THROW(read_bmp_header(console, good.data(), 37, out), Failure);
    EXPECT_EQ(console.captured(), "invalid BMP file.\n");
}

TEST(Bmp, LargestDimensionsAreAccepted) {
    // The header alone: 4095 x 4095 passes; the pixels are not needed.
    Image image = test::make_image(1, 1, 256, {0});
    std::vector<uint8_t> file = test::make_bmp(image);
    put32(file, 18, 4095);
    put32(file, 22, 4095);
    Console console;
    Image out;
    read_bmp_header(console, file.data(), file.size(), out);
    EXPECT_EQ(out.width, 4095);
    EXPECT_EQ(out.height, 4095);
    EXPECT_EQ(out.row_stride(), 4096u);
}

TEST(Bmp, ShortColourTableLeavesZeros) {
    Image image = test::make_image(4, 2, 16, {0, 1, 1, 0, 1, 0, 0, 1});
    std::vector<uint8_t> full = test::make_bmp(image);
    // Keep two colour-table entries and move the pixel data up.
    std::vector<uint8_t> file(full.begin(), full.begin() + 54 + 8);
    file.insert(file.end(), full.begin() + 54 + 64, full.end());
    put32(file, 10, 54 + 8);
    put32(file, 2, static_cast<uint32_t>(file.size()));
    int code;
    Image back = read_bmp(file, &code);
    ASSERT_EQ(code, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back.palette[i], image.palette[i]);
    for (int i = 6; i < 48; ++i) EXPECT_EQ(back.palette[i], 0) << i;
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST(Bmp, PixelsAreReadFromTheStoredOffset) {
    Image image = test::make_image(5, 3, 16, noise_pixels(15, 16, 3));
    std::vector<uint8_t> file = test::make_bmp(image);
    // Bytes after the pixel data do not shift the picture or the table.
    std::vector<uint8_t> trailing = file;
    trailing.insert(trailing.end(), 13, 0xEE);
    int code;
    Image back = read_bmp(trailing, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_EQ(back.palette, image.palette);

    // A 256-colour table of more than 256 entries: the surplus is skipped.
    Image big = test::make_image(3, 2, 256, noise_pixels(6, 256, 5));
    std::vector<uint8_t> full = test::make_bmp(big);
    std::vector<uint8_t> extra(full.begin(), full.begin() + 54 + 1024);
    extra.insert(extra.end(), 40, 0x77);
    extra.insert(extra.end(), full.begin() + 54 + 1024, full.end());
    put32(extra, 10, 54 + 1024 + 40);
    back = read_bmp(extra, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(back.pixels, big.pixels);
    EXPECT_EQ(back.palette, big.palette);

    // An offset inside the information header, or pixel rows past the end.
    std::string text;
    std::vector<uint8_t> low = file;
    put32(low, 10, 53);
    read_bmp(low, &code, &text);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(text, "invalid BMP file.\n");
    std::vector<uint8_t> cut(file.begin(), file.end() - 1);
    read_bmp(cut, &code, &text);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(text, "invalid BMP file.\n");
}

TEST(Bmp, WrittenFile) {
    // 16 colours of odd width, with a renumbering applied on writing.
    Image image = test::make_image(3, 2, 16, {15, 15, 15, 1, 2, 3});
    std::array<uint8_t, 16> order = identity_colour_order();
    order[1] = 9;
    order[15] = 14;
    Console console;
    BmpFile bmp = build_bmp_file(console, image, order);
    const std::vector<uint8_t>& b = bmp.bytes;
    ASSERT_EQ(bmp.head_length, 54u + 64);
    ASSERT_EQ(bmp.body_length, 8u);
    ASSERT_EQ(b.size(), 54u + 64 + 8);
    EXPECT_EQ(le32(b, 2), b.size());
    EXPECT_EQ(le32(b, 10), 54u + 64);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 34), 8u);
    EXPECT_EQ(le32(b, 38), 64u);
    EXPECT_EQ(le32(b, 42), 4000u);
    EXPECT_EQ(le32(b, 46), 16u);
    EXPECT_EQ(b[54 + 3], 0);  // fourth byte of a table entry
    // Bottom row first: 1 2 3 -> 9 2 3; top row 15 15 15 -> 14 14 14.
    const std::vector<uint8_t> rows(b.begin() + 54 + 64, b.end());
    EXPECT_EQ(rows, (std::vector<uint8_t>{0x92, 0x30, 0, 0, 0xEE, 0xE0, 0, 0}));

    Image wide = test::make_image(2, 1, 256, {200, 1});
    BmpFile bmp256 = build_bmp_file(console, wide, order);
    EXPECT_EQ(le32(bmp256.bytes, 38), 1024u);
    EXPECT_EQ(le32(bmp256.bytes, 46), 256u);
    EXPECT_EQ(bmp256.bytes[54 + 1024], 200);  // indices unchanged for 256 colours
    EXPECT_EQ(bmp256.bytes[54 + 1024 + 1], 1);
}

}  // namespace
}  // namespace nuvolk
