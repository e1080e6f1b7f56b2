// Format 2.0 through the program: --format=2.0 and the levels, the default
// for transparent files, the kind restored by -d, and damage ending with its
// exit code and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/reporter.h"
#include "image/image_file.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::run_nuvolk;
using test::ScratchDir;

// Runs the program on BMP and PNG sources with format 2.0, restores them with -d and compares the
// result with the source. Where a restored file has to match exactly, the bytes are compared;
// elsewhere read_as() decodes both files into a PaletteImage and the tests compare indices and
// palette entries. Quiet is the reporter that read_as() hands to the reader, and it drops the
// text. The round trips delete the source before -d, so a file found afterwards was written by the
// restoration.
class Quiet final : public Reporter {
public:
    void text(std::string_view) override {}
};

// The kind is named by the caller and not recognised, so a restored file of another kind does not
// pass unnoticed.
PaletteImage read_as(const std::vector<uint8_t>& file, SourceKind kind) {
    Quiet reporter;
    return read_image_file(file.data(), file.size(), kind, {}, reporter);
}

// A picture of 37 x 21 pixels with 40 colours at 8 bits. The odd width matters: a row takes 37
// bytes and BMP pads it to 40, so row padding is part of the test.
std::vector<uint8_t> sample_bmp() {
    test::BmpRecipe picture{40, 37, 21, 8, 0, {}, test::sample_palette(40, 2), {}};
    picture.pixels = test::pack_rows(test::sample_indices(37 * 21, 40, 5), 37, 21, 8, 4);
    return test::make_bmp_file(picture);
}

TEST(DenseProgram, FormatOptionAndLevelsRoundTrip) {
    const std::vector<uint8_t> bmp = sample_bmp();
    const PaletteImage source = read_as(bmp, SourceKind::bmp);
    for (const char* level : {"-1", "-6", "-9"}) {
        SCOPED_TRACE(level);
        ScratchDir dir;
        test::write_file(dir.file("a.bmp"), bmp);
        test::RunResult r = run_nuvolk({"--format=2.0", level, "a.bmp"}, dir.path());
        // An ASSERT, since the steps after it need the compressed file this run should have left.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // A BMP's colour table is read as 256 entries, the missing ones black.
        EXPECT_NE(r.err.find("a.bmp => a.zqx  :   37 x 21   256 color (2.0-format)\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("===== verifying ====="), std::string::npos) << r.err;
        std::filesystem::remove(dir.file("a.bmp"));
        r = run_nuvolk({"-d", "a"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const PaletteImage back = read_as(test::read_file(dir.file("a.bmp")), SourceKind::bmp);
        // Decoded pictures are compared here, not file bytes; BmpSourcesComeBackByteForByte covers
        // the bytes.
        EXPECT_EQ(back.indices, source.indices);
        // Both sizes are checked before the loop indexes the palettes. The first 40 entries are
        // the picture's own colours, and the black ones that fill up the table are not compared.
        ASSERT_GE(back.palette.size(), 40u);
        ASSERT_GE(source.palette.size(), 40u);
        for (size_t i = 0; i < 40; ++i) EXPECT_EQ(back.palette[i], source.palette[i]) << i;
    }
}

TEST(DenseProgram, BmpSourcesComeBackByteForByte) {
    for (const test::NamedFile& source : test::bmp_files_with_odd_bytes()) {
        SCOPED_TRACE(source.name);
        ScratchDir dir;
        test::write_file(dir.file("x.bmp"), source.bytes);
        test::RunResult r = run_nuvolk({"--format=2.0", "x.bmp"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::filesystem::remove(dir.file("x.bmp"));
        r = run_nuvolk({"-d", "x"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The whole file has to match, including header bytes that have no influence on the
        // picture.
        EXPECT_EQ(test::read_file(dir.file("x.bmp")), source.bytes);
    }
}

TEST(DenseProgram, WideBmpNeedsTheDenseFormatAskedFor) {
    // A plain 4-bit file one side over the classic limit, with an odd
    // resolution so that a rebuilt plain file would differ.
    test::BmpRecipe picture{40, 4100, 3, 4, 0, {}, test::sample_palette(16, 3), {}};
    // 4100 pixels at 4 bits are 2050 bytes, padded to 2052 in each of the three rows.
    picture.pixels = test::pack_rows(test::sample_indices(4100 * 3, 16, 7), 4100, 3, 4, 4);
    std::vector<uint8_t> bmp = test::make_bmp_file(picture);
    // Offset 38 is the low byte of the horizontal resolution, which does not touch the pixels. The
    // comparison at the end fails if the restoration puts a default there.
    bmp[38] = 0x13;
    ScratchDir dir;
    test::write_file(dir.file("w.bmp"), bmp);
    test::RunResult r = run_nuvolk({"w.bmp"}, dir.path());
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_NE(r.err.find("too large BMP file.\n"), std::string::npos) << r.err;
    // A refusal leaves no output behind, so the second run below starts without an old w.zqx.
    EXPECT_FALSE(std::filesystem::exists(dir.file("w.zqx")));

    r = run_nuvolk({"--format=2.0", "w.bmp"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("w.bmp => w.zqx  :   4100 x 3   16 color (2.0-format)\n"), std::string::npos) << r.err;
    std::filesystem::remove(dir.file("w.bmp"));
    r = run_nuvolk({"-d", "w"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::read_file(dir.file("w.bmp")), bmp);
}

TEST(DenseProgram, TransparentPngTakesTheDenseFormatAndComesBackAsPng) {
    test::PngRecipe picture;
    picture.width = 6;
    picture.height = 2;
    picture.bit_depth = 2;
    picture.palette = test::sample_palette(3);
    // Six pixels at 2 bits are 12 bits, so a row takes two bytes and these four make up the two
    // rows.
    picture.rows = {0x18, 0x60, 0xA5, 0x00};
    // One alpha value for each palette entry: opaque, fully transparent and partly transparent.
    picture.trns = {255, 0, 90};
    ScratchDir dir;
    test::write_file(dir.file("t.png"), test::make_png(picture));
    PaletteImage source;
    // A Failure thrown by the reader is caught to show its message in the test's report.
    try {
        source = read_as(test::read_file(dir.file("t.png")), SourceKind::png);
    } catch (const Failure& f) {
        FAIL() << f.message;
    }
    // Makes sure that the source counts as transparent, as the choice of format 2.0 without
    // --format rests on it.
    ASSERT_TRUE(source.has_alpha);
    test::RunResult r = run_nuvolk({"t.png"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("(2.0-format)"), std::string::npos) << r.err;
    std::filesystem::remove(dir.file("t.png"));
    r = run_nuvolk({"-d", "t"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const PaletteImage back = read_as(test::read_file(dir.file("t.png")), SourceKind::png);
    EXPECT_EQ(back.indices, source.indices);
    ASSERT_GE(back.palette.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back.palette[i], source.palette[i]) << i;
}

TEST(DenseProgram, DamagedFileEndsWithExitThree) {
    ScratchDir dir;
    test::write_file(dir.file("a.bmp"), sample_bmp());
    ASSERT_EQ(run_nuvolk({"--format=2.0", "a.bmp"}, dir.path()).exit_code, 0);
    // With the source gone, the checks below can tell that a failed restoration wrote no a.bmp.
    std::filesystem::remove(dir.file("a.bmp"));
    std::vector<uint8_t> file = test::read_file(dir.file("a.zqx"));
    // The damage goes into a copy, so the shortened file further down is cut from intact bytes and
    // tests one fault at a time.
    std::vector<uint8_t> damaged = file;
    // Flips a single bit in the middle byte: 0x10 would become 0x14, and the length stays the
    // same.
    damaged[damaged.size() / 2] ^= 4;
    test::write_file(dir.file("a.zqx"), damaged);
    test::RunResult r = run_nuvolk({"-d", "a"}, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    // Either message is accepted, while the exit code has to be 3 in both cases.
    EXPECT_TRUE(r.err.find("damaged ZQX file.\n") != std::string::npos ||
                r.err.find("invalid ZQX file.\n") != std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.bmp")));
    // The second kind of damage: the last seven bytes are missing and the rest is unchanged.
    file.resize(file.size() - 7);
    test::write_file(dir.file("a.zqx"), file);
    r = run_nuvolk({"-d", "a"}, dir.path());
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.bmp")));
}

}  // namespace
}  // namespace nuvolk
