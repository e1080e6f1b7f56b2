/*
 * Builds BMP files in memory, reads them or their headers, and compares sizes, indices and
 * colours, or the failure's code and message. The offsets follow one layout: 54 bytes of headers,
 * a colour table of 4 bytes per entry, then pixel rows stored bottom first and padded to 4 bytes.
 * Damaged files start as good ones with a field changed or bytes cut off, and read_file turns a
 * thrown Failure into a code and a text.
 */
#include "image/bmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::noise_pixels;

// The top byte is made unsigned before the shift, since 0x80 or more moved up by 24 would not fit
// an int. The caller must make sure that four bytes exist from this offset on.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Low byte first: 4096 is stored as 00 10 00 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads a whole BMP file; the failure code (0 when it was read) and its
// message are returned through the arguments.
PaletteImage read_file(const std::vector<uint8_t>& file, int* code, std::string* text = nullptr) {
    PaletteImage image;
    *code = 0;
    // Clears what an earlier call left, so a file that is read leaves an empty text.
    if (text) text->clear();
    try {
        image = read_bmp(file.data(), file.size());
    } catch (const Failure& failure) {
        *code = failure.code;
        if (text) *text = failure.message;
    }
    return image;
}

TEST(Bmp, RowStridesAndRoundTrip) {
    struct Case {
        int32_t colours, width;
        size_t stride;
    };
    // Widths sit on both sides of a row boundary: 8 pixels of 4 bits fill 4 bytes, 9 need 5 and
    // are padded to 8; 4095 bytes are padded to 4096.
    for (Case c : {Case{16, 1, 4}, Case{16, 5, 4}, Case{16, 8, 4}, Case{16, 9, 8}, Case{256, 1, 4},
                   Case{256, 4, 4}, Case{256, 5, 8}, Case{256, 4095, 4096}}) {
        const int32_t height = 3;
        Image image = test::make_image(c.width, height, c.colours,
                                       noise_pixels(static_cast<size_t>(c.width) * height, c.colours, 7));
        std::vector<uint8_t> file = test::make_bmp(image);
        ASSERT_EQ(file.size(), 54 + 4 * static_cast<size_t>(c.colours) + c.stride * height);
        int code;
        PaletteImage back = read_file(file, &code);
        ASSERT_EQ(code, 0);
        const PaletteImage source = test::palette_image_of(image);
        EXPECT_EQ(back.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(back.height, static_cast<uint32_t>(height));
        EXPECT_EQ(back.palette.size(), static_cast<size_t>(c.colours));
        EXPECT_EQ(back.indices, source.indices) << c.colours << " colours, width " << c.width;
        EXPECT_EQ(back.palette, source.palette);
        EXPECT_EQ(write_bmp(back), file);
    }
}

TEST(Bmp, RowsAreStoredBottomUp) {
    // 16 colours, 2 x 2: top row 1 2, bottom row 3 4.
    Image image = test::make_image(2, 2, 16, {1, 2, 3, 4});
    std::vector<uint8_t> file = test::make_bmp(image);
    // The first stored row starts at byte 118 with the left pixel in the high four bits; the next
    // row follows 4 bytes on, past the padding.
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
    // Offsets are those of the BMP headers: 14 the size of the information header, 18 and 22 width
    // and height, 28 bits per pixel, 30 compression. The good height is 2, so -2 changes only the
    // sign, which in this format means rows from the top.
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
        PaletteImage out;
        try {
            read_bmp_header(file.data(), file.size(), out);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code, 9) << c.what;
            EXPECT_EQ(failure.message, c.message) << c.what;
        }
    }
    // Shorter than 38 bytes.
    int code;
    std::string text;
    read_file(std::vector<uint8_t>(good.begin(), good.begin() + 37), &code, &text);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(text, "invalid BMP file.\n");
}

TEST(Bmp, LargestDimensionsAreAccepted) {
    // The header alone: 4095 x 4095 passes; the pixels are not needed.
    Image image = test::make_image(1, 1, 256, {0});
    std::vector<uint8_t> file = test::make_bmp(image);
    // The file still holds a single pixel, so the header reader is called alone; one more, 4096,
    // is refused in the test above.
    put32(file, 18, 4095);
    put32(file, 22, 4095);
    PaletteImage out;
    read_bmp_header(file.data(), file.size(), out);
    EXPECT_EQ(out.width, 4095u);
    EXPECT_EQ(out.height, 4095u);
}

TEST(Bmp, ShortColourTableLeavesZeros) {
    // Only indices 0 and 1 occur, so the two entries that are kept cover the picture.
    Image image = test::make_image(4, 2, 16, {0, 1, 1, 0, 1, 0, 0, 1});
    std::vector<uint8_t> full = test::make_bmp(image);
    // Keep two colour-table entries and move the pixel data up.
    std::vector<uint8_t> file(full.begin(), full.begin() + 54 + 8);
    file.insert(file.end(), full.begin() + 54 + 64, full.end());
    // The table's length follows from this offset: (62 - 54) / 4 = 2 entries. Left at 118, it
    // would point past the end of the 70-byte file.
    put32(file, 10, 54 + 8);
    put32(file, 2, static_cast<uint32_t>(file.size()));
    int code;
    PaletteImage back = read_file(file, &code);
    ASSERT_EQ(code, 0);
    const PaletteImage source = test::palette_image_of(image);
    ASSERT_EQ(back.palette.size(), 16u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(back.palette[i], source.palette[i]);
    for (size_t i = 2; i < 16; ++i) EXPECT_EQ(back.palette[i], (PaletteEntry{0, 0, 0, 255})) << i;
    EXPECT_EQ(back.indices, source.indices);
}

TEST(Bmp, PixelsAreReadFromTheStoredOffset) {
    Image image = test::make_image(5, 3, 16, noise_pixels(15, 16, 3));
    std::vector<uint8_t> file = test::make_bmp(image);
    // Bytes after the pixel data do not shift the picture or the table.
    std::vector<uint8_t> trailing = file;
    trailing.insert(trailing.end(), 13, 0xEE);
    int code;
    PaletteImage back = read_file(trailing, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(back.indices, image.pixels);
    EXPECT_EQ(back.palette, test::palette_image_of(image).palette);

    // A 256-colour table of more than 256 entries: the surplus is skipped.
    Image big = test::make_image(3, 2, 256, noise_pixels(6, 256, 5));
    std::vector<uint8_t> full = test::make_bmp(big);
    std::vector<uint8_t> extra(full.begin(), full.begin() + 54 + 1024);
    extra.insert(extra.end(), 40, 0x77);
    extra.insert(extra.end(), full.begin() + 54 + 1024, full.end());
    // The pixels now start at 1118. The file size at offset 2 keeps its old value here, and
    // reading must not depend on it.
    put32(extra, 10, 54 + 1024 + 40);
    back = read_file(extra, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(back.indices, big.pixels);
    EXPECT_EQ(back.palette, test::palette_image_of(big).palette);

    // An offset inside the information header, or pixel rows past the end.
    std::string text;
    std::vector<uint8_t> low = file;
    // The headers end at 54, so 53 is the highest offset that must be refused.
    put32(low, 10, 53);
    read_file(low, &code, &text);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(text, "invalid BMP file.\n");
    // Five 4-bit pixels fill 3 bytes of a 4-byte row, so the byte cut off is only padding, and the
    // file is still refused.
    std::vector<uint8_t> cut(file.begin(), file.end() - 1);
    read_file(cut, &code, &text);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(text, "invalid BMP file.\n");
}

TEST(Bmp, WrittenFile) {
    // 16 colours of odd width.
    Image image = test::make_image(3, 2, 16, {15, 15, 15, 9, 2, 3});
    const std::vector<uint8_t> b = write_bmp(test::palette_image_of(image));
    ASSERT_EQ(b.size(), 54u + 64 + 8);
    EXPECT_EQ(le32(b, 2), b.size());
    EXPECT_EQ(le32(b, 10), 54u + 64);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 34), 8u);
    // This field equals the table's size in bytes, 4 per entry: 64 here and 1024 for 256 colours
    // below.
    EXPECT_EQ(le32(b, 38), 64u);
    EXPECT_EQ(le32(b, 42), 4000u);
    EXPECT_EQ(le32(b, 46), 16u);
    EXPECT_EQ(b[54], image.palette[0]);  // blue, green, red, then a zero byte
    EXPECT_EQ(b[54 + 2], image.palette[2]);
    EXPECT_EQ(b[54 + 3], 0);
    // Bottom row first.
    const std::vector<uint8_t> rows(b.begin() + 54 + 64, b.end());
    // The indices 9 2 3 pack to 92 30, with the unused low half zero, and two zero bytes fill the
    // row to 4.
    EXPECT_EQ(rows, (std::vector<uint8_t>{0x92, 0x30, 0, 0, 0xFF, 0xF0, 0, 0}));

    Image wide = test::make_image(2, 1, 256, {200, 1});
    const std::vector<uint8_t> b256 = write_bmp(test::palette_image_of(wide));
    EXPECT_EQ(le32(b256, 38), 1024u);
    EXPECT_EQ(le32(b256, 46), 256u);
    EXPECT_EQ(b256[54 + 1024], 200);
    EXPECT_EQ(b256[54 + 1024 + 1], 1);

    // Other palette sizes: up to 16 entries as 4 bits, more as 8, the rest
    // of the table black.
    PaletteImage few;
    few.width = 2;
    few.height = 1;
    // Entries are listed red, green, blue, alpha; the file stores blue first, so byte 8 of the
    // table, the start of entry 2, holds 9.
    few.palette = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}};
    few.indices = {2, 1};
    const std::vector<uint8_t> b3 = write_bmp(few);
    EXPECT_EQ(le32(b3, 46), 16u);
    EXPECT_EQ(b3[54 + 8], 9);
    EXPECT_EQ(b3[54 + 12], 0);
    EXPECT_EQ(b3[54 + 64], 0x21);
    // 17 entries are one too many for 4 bits, so the table grows to 256.
    few.palette.resize(17);
    EXPECT_EQ(le32(write_bmp(few), 46), 256u);
}

}  // namespace
}  // namespace nuvolk
