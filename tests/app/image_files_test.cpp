// PNG, GIF and the BMP variants through the built program: compressed,
// restored as each kind of file, and compared with the source's palette and
// indices; and the images the classic formats refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/reporter.h"
#include "image/image_file.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::files_in;
using test::read_file;
using test::run_nuvolk;
using test::ScratchDir;
using test::write_file;

// Decodes a file in this process, not through the built program, and with a reporter that stays
// silent. The source and every restored file pass through this same reader, so the tests compare
// decoded palettes and indices and never file bytes. The caller states the kind; it is not guessed
// here.
PaletteImage read_as(const std::vector<uint8_t>& file, SourceKind kind) {
    SilentReporter reporter;
    return read_image_file(file.data(), file.size(), kind, {}, reporter);
}

// The restored picture shows the source exactly: same indices, and every
// entry of the source palette in its place (the classic formats pad the
// palette to 16 or 256 entries; a PNG or GIF of fewer bits holds only the
// entries its indices can reach).
void expect_same_picture(const PaletteImage& source, const PaletteImage& back) {
    EXPECT_EQ(back.width, source.width);
    EXPECT_EQ(back.height, source.height);
    EXPECT_EQ(back.indices, source.indices);
    // The two palettes may differ in length, so only the entries both have are compared. With 17
    // source entries and a restored table of 256, entries 0 to 16 are checked and the padding is
    // left alone.
    const size_t shared = std::min(source.palette.size(), back.palette.size());
    for (size_t i = 0; i < shared; ++i) EXPECT_EQ(back.palette[i], source.palette[i]) << "entry " << i;
    // The highest index in use must still have a palette entry. Without this check a restored
    // palette cut too short would pass, since the loop above stops at the shorter table; an empty
    // one would compare nothing at all. With a highest index of 16 the table needs at least 17
    // entries.
    uint8_t top = 0;
    for (uint8_t v : source.indices) top = std::max(top, v);
    EXPECT_GT(back.palette.size(), top);
}

// One picture for the round trip. The name decides which reader is used and gives the stem of the
// compressed file; what labels a failing case.
struct Source {
    const char* what;
    const char* name;
    std::vector<uint8_t> file;
    uint32_t width, height;
};

// Builds all sources in memory, so the test needs no sample files on disk. Each name has its own
// stem and a three-letter extension, which the round trip relies on when it cuts the stem. Some
// extensions are in upper or mixed case, so the kind must be found whatever the case.
std::vector<Source> sources() {
    using test::pack_rows;
    std::vector<Source> s;
    auto palette_png = [](uint32_t w, uint32_t h, int bits, size_t entries, bool interlaced) {
        test::PngRecipe recipe;
        recipe.width = w;
        recipe.height = h;
        recipe.bit_depth = static_cast<uint8_t>(bits);
        recipe.interlaced = interlaced;
        recipe.palette = test::sample_palette(entries, w);
        // The indices are made one per byte and then packed to the bit depth, with every row
        // starting on a new byte: 21 pixels of 1 bit take 3 bytes and leave 3 bits over. The
        // height doubles as the seed, and w is widened before the product so that it is taken in
        // size_t.
        recipe.rows = pack_rows(test::sample_indices(size_t{w} * h, static_cast<uint32_t>(entries), h), w, h, bits);
        return test::make_png(recipe);
    };
    s.push_back({"PNG, 1 bit", "a.png", palette_png(21, 9, 1, 2, false), 21, 9});
    s.push_back({"PNG, 2 bits, 3 entries", "b.PNG", palette_png(8, 8, 2, 3, false), 8, 8});
    s.push_back({"PNG, 4 bits, interlaced", "c.png", palette_png(15, 10, 4, 16, true), 15, 10});
    s.push_back({"PNG, 8 bits, 17 entries", "d.png", palette_png(12, 12, 8, 17, false), 12, 12});
    s.push_back({"PNG, 8 bits, 256 entries", "e.png", palette_png(30, 6, 8, 256, false), 30, 6});
    {
        test::PngRecipe grey;
        grey.colour_type = 0;
        grey.bit_depth = 4;
        grey.width = 10;
        grey.height = 6;
        grey.rows = pack_rows(test::sample_indices(60, 16, 4), 10, 6, 4);
        s.push_back({"PNG, grey 4 bits", "g.png", test::make_png(grey), 10, 6});
        test::PngRecipe rgb;
        rgb.colour_type = 2;
        rgb.width = 9;
        rgb.height = 7;
        // Each colour follows from v alone, so 40 possible values of v give at most 40 colours,
        // well inside the 256 that a palette can hold. The largest green value is 39 * 3 = 117, so
        // the cast loses nothing.
        for (uint8_t v : test::sample_indices(63, 40, 6)) rgb.rows.insert(rgb.rows.end(), {v, static_cast<uint8_t>(v * 3), 77});
        s.push_back({"PNG, RGB", "h.png", test::make_png(rgb), 9, 7});
    }
    {
        test::GifRecipe plain{14, 9, test::sample_palette(32, 2), {}};
        test::GifFrame frame;
        frame.width = 14;
        frame.height = 9;
        frame.indices = test::sample_indices(14 * 9, 32, 3);
        plain.frames.push_back(frame);
        s.push_back({"GIF, 32 colours", "i.gif", test::make_gif(plain), 14, 9});
        test::GifRecipe local{11, 13, test::sample_palette(256, 4), {}};
        // The frame pushed above was copied, so the same variable can be filled again for the
        // second file. Its indices stay below 8 because they refer to the local table of 8
        // entries, not to the global table of 256.
        frame.width = 11;
        frame.height = 13;
        frame.interlaced = true;
        frame.local_table = test::sample_palette(8, 5);
        frame.indices = test::sample_indices(11 * 13, 8, 6);
        local.frames.push_back(frame);
        s.push_back({"GIF, interlaced, local table of 8", "j.Gif", test::make_gif(local), 11, 13});
    }
    {
        test::BmpRecipe one{40, 17, 5, 1, 0, {}, test::sample_palette(2, 7), {}};
        // BMP rows are padded to 4 bytes, hence the last argument: 17 pixels of 1 bit need 3 bytes
        // and are stored in 4.
        one.pixels = pack_rows(test::sample_indices(17 * 5, 2, 7), 17, 5, 1, 4);
        s.push_back({"BMP, 1 bit", "k.bmp", test::make_bmp_file(one), 17, 5});
        // The codes cover each form of RLE8: a run of four pixels of 99 (the last of 100 entries),
        // end of row, four literal pixels 1 2 3 4, end of row, then a jump of one pixel to the
        // right, a run of two pixels of 50, and end of picture. The last row therefore has pixels
        // 0 and 3 that no code sets.
        test::BmpRecipe rle8{40, 4, 3, 8, 1, {}, test::sample_palette(100, 8),
                           {4, 99, 0, 0, 0, 4, 1, 2, 3, 4, 0, 0, 0, 2, 1, 0, 2, 50, 0, 1}};
        s.push_back({"BMP, RLE8", "l.bmp", test::make_bmp_file(rle8), 4, 3});
        // In RLE4 a run alternates the two halves of its byte, so 9, 0x3C gives 3 12 3 12 and so
        // on for nine pixels. The second row has three literal pixels, 1 2 3, in two bytes, and
        // the picture ends before its other six pixels are coded.
        test::BmpRecipe rle4{40, 9, 2, 4, 2, {}, test::sample_palette(16, 9), {9, 0x3C, 0, 0, 0, 3, 0x12, 0x30, 0, 1}};
        s.push_back({"BMP, RLE4", "m.bmp", test::make_bmp_file(rle4), 9, 2});
        test::BmpRecipe os2{12, 6, 2, 8, 0, {}, test::sample_palette(256, 10), {}};
        // Two rows of six indices, each filled up to 8 bytes with two zeros. Index 255 makes the
        // picture reach the last entry of its palette.
        os2.pixels = {1, 2, 3, 4, 5, 255, 0, 0, 9, 8, 7, 6, 5, 4, 0, 0};
        s.push_back({"BMP, OS/2 header", "n.bmp", test::make_bmp_file(os2), 6, 2});
        // Three pixels of 3 bytes make 9 bytes, padded to 12, for each of two rows. The last pixel
        // of the second row is a real black one, followed by three bytes of padding, so the
        // picture has four colours: 1 2 3, 4 5 6, 9 9 9 and 0 0 0.
        test::BmpRecipe rgb{40, 3, 2, 24, 0, {}, {}, {1, 2, 3, 4, 5, 6, 1, 2, 3, 0, 0, 0, 9, 9, 9, 1, 2, 3, 0, 0, 0, 0, 0, 0}};
        rgb.pixels.resize(24);
        s.push_back({"BMP, 24 bits", "o.bmp", test::make_bmp_file(rgb), 3, 2});
    }
    return s;
}

// Each source is compressed once, and that one compressed file is then restored three times, as
// PNG, GIF and BMP. The expected picture is decoded before the program runs, because the source
// file is deleted along the way.
TEST(ImageFiles, EveryKindRestoredAsEveryKind) {
    for (const Source& src : sources()) {
        SCOPED_TRACE(src.what);
        const SourceKind kind = image_kind_from_name(src.name);
        const PaletteImage source = read_as(src.file, kind);
        ScratchDir dir;
        write_file(dir.file(src.name), src.file);
        // Dropping four characters removes the dot and a three-letter extension: "b.PNG" gives
        // "b". An extension of another length would break this.
        const std::string stem = std::string(src.name).substr(0, std::string(src.name).size() - 4);
        test::RunResult r = run_nuvolk({src.name}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Narrow pictures have the warning of format 1.1 before this line.
        // PNG and GIF files take format 2.0, which keeps the palette's size.
        const bool dense = kind != SourceKind::bmp;
        // A PNG or GIF must report its exact palette size, such as "17 color (2.0-format)". A BMP
        // reports 16 or 256, and the text stops after "(1." so that either classic version may
        // follow.
        const std::string model = dense ? std::to_string(source.palette.size()) + " color (2.0-format)"
                                        : (source.palette.size() <= 16 ? "16" : "256") + std::string(" color (1.");
        EXPECT_NE(r.err.find(std::string(src.name) + " => " + stem + ".zqx  :   " + std::to_string(src.width) +
                             " x " + std::to_string(src.height) + "   " + model),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.err.ends_with("\ncomplete.\n")) << r.err;
        for (SourceKind to : {SourceKind::png, SourceKind::gif, SourceKind::bmp}) {
            // The extension comes with its dot; stepping over it turns ".png" into the word that
            // --to expects.
            const std::string word = image_kind_extension(to) + 1;
            SCOPED_TRACE("restored as " + word);
            const std::string restored = dir.file(stem + image_kind_extension(to));
            // The restored file can have the source's own name, as when a.png is restored as PNG.
            // Deleting it first proves that the file read below was written by this run. On later
            // passes it may already be gone, which remove accepts.
            std::filesystem::remove(dir.file(src.name));
            // A 2.0 file records its source kind, which -d restores unless
            // told otherwise.
            std::vector<std::string> args = {"-d", "-f"};
            // Only a BMP source restored as BMP goes without --to, which checks the default. A PNG
            // or GIF source needs --to=bmp, since it would otherwise come back as its own kind.
            if (to != SourceKind::bmp || dense) args.push_back("--to=" + word);
            args.push_back(stem);
            r = run_nuvolk(args, dir.path());
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(r.err.starts_with(stem + ".zqx => " + stem + image_kind_extension(to) + "  :   ")) << r.err;
            expect_same_picture(source, read_as(read_file(restored), to));
        }
    }
}

// Files of another writer, read by that writer again after the round trip.
// Its RLE8 BMPs code the rows' padding too (37 pixels in rows of 40).
TEST(ImageFiles, FilesOfAnotherWriter) {
    if (!test::have_convert()) GTEST_SKIP() << "ImageMagick is not installed";
    auto palette_png = [](size_t entries) {
        test::PngRecipe recipe;
        recipe.width = 37;
        recipe.height = 23;
        recipe.palette = test::sample_palette(entries, 3);
        // The rows hold one index per byte and are not packed, even for the palette of 16 entries.
        recipe.rows = test::sample_indices(37 * 23, static_cast<uint32_t>(entries), 8);
        return test::make_png(recipe);
    };
    struct Case {
        const char* source;  // src16.png or src200.png
        // Ends with the output format and its colon, because the name is joined on directly:
        // "BMP3:" and "mono.bmp" make "BMP3:mono.bmp".
        const char* convert_options;
        const char* name;
    };
    const Case cases[] = {
        {"src200.png", "-type Palette -compress RLE BMP3:", "rle8.bmp"},
        {"src16.png", "-type Palette -compress RLE BMP3:", "rle8_16.bmp"},
        {"src16.png", "-monochrome BMP3:", "mono.bmp"},
        {"src16.png", "-type Palette BMP2:", "os2.bmp"},
        {"src16.png", "-type TrueColor BMP3:", "rgb24.bmp"},
        {"src16.png", "-type TrueColorAlpha BMP:", "rgba32.bmp"},
        {"src200.png", "-interlace PNG PNG8:", "interlaced.png"},
        {"src16.png", "-type TrueColor PNG24:", "rgb.png"},
        {"src200.png", "-interlace GIF GIF:", "interlaced.gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("src16.png"), palette_png(16));
        write_file(dir.file("src200.png"), palette_png(200));
        // Put before every shell command, since a cd made in one command does not last into the
        // next.
        const std::string in = "cd '" + dir.path() + "' && ";
        ASSERT_TRUE(test::run_command(in + "convert " + c.source + " " + c.convert_options + c.name));
        const std::string stem = std::string(c.name).substr(0, std::string(c.name).size() - 4);
        test::RunResult r = run_nuvolk({c.name}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The restored PNG goes to a directory of its own. For rgb.png and interlaced.png it has
        // the same name as the file it is compared with, and beside it would collide with that
        // file.
        std::filesystem::create_directory(dir.file("out"));
        r = run_nuvolk({"-d", "--to=png", "-o", "out", stem}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // compare writes the number of differing pixels to standard error and exits with a failure
        // when there are any. The "|| true" lets the test go on to read that number, so a mismatch
        // is reported as a count.
        ASSERT_TRUE(test::run_command(in + "compare -metric AE " + c.name + " out/" + stem + ".png null: 2>ae.txt || true"));
        std::vector<uint8_t> ae = read_file(dir.file("ae.txt"));
        EXPECT_EQ(std::string(ae.begin(), ae.end()), "0") << "pixels that differ";
    }
}

TEST(ImageFiles, GifWithMoreFramesWarnsAndKeepsTheFirst) {
    test::GifRecipe recipe{6, 4, test::sample_palette(4, 1), {}};
    // Each frame draws its indices from its own seed, and the last check compares with frame 0.
    for (uint32_t seed : {1u, 2u}) {
        test::GifFrame frame;
        frame.width = 6;
        frame.height = 4;
        frame.indices = test::sample_indices(24, 4, seed);
        recipe.frames.push_back(frame);
    }
    ScratchDir dir;
    write_file(dir.file("anim.gif"), test::make_gif(recipe));
    test::RunResult r = run_nuvolk({"anim.gif"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("warning: GIF file has more than one frame. only the first is compressed.\n"
                                   "anim.gif => anim.zqx  :   6 x 4   4 color (2.0-format)\n"))
        << r.err;
    // The restored file takes the same name, and this run has no -f, so the name must be free.
    std::filesystem::remove(dir.file("anim.gif"));
    r = run_nuvolk({"-d", "--to=gif", "anim"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint8_t> restored = read_file(dir.file("anim.gif"));
    PaletteImage first = read_as(restored, SourceKind::gif);
    EXPECT_EQ(first.indices, recipe.frames[0].indices);
}

// Each case must end with its message and exit code and leave nothing in the directory but its
// input.
TEST(ImageFiles, Refusals) {
    test::PngRecipe clear;
    clear.width = 2;
    clear.bit_depth = 1;
    clear.palette = test::sample_palette(2);
    // At 1 bit per pixel 0x40 holds the indices 0 and 1. The alpha list makes entry 0 opaque and
    // entry 1 clear, so the second pixel really is transparent.
    clear.rows = {0x40};
    clear.trns = {255, 0};
    test::PngRecipe rgba;
    rgba.width = 2;
    rgba.colour_type = 6;
    rgba.rows = {1, 2, 3, 255, 4, 5, 6, 128};
    test::PngRecipe many;
    many.width = 300;
    many.colour_type = 2;
    // The low byte of i goes into red and the high byte into green, so all 300 colours differ: 255
    // gives 255 0 0 and 256 gives 0 1 0.
    for (int i = 0; i < 300; ++i) many.rows.insert(many.rows.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0});
    test::GifRecipe see_through{2, 1, test::sample_palette(2), {}};
    test::GifFrame frame;
    frame.width = 2;
    frame.indices = {0, 1};
    frame.transparent = 1;
    see_through.frames.push_back(frame);
    std::vector<uint8_t> good_png = test::make_png(clear);
    good_png[30] ^= 0x40;  // inside IHDR: its checksum fails
    std::vector<uint8_t> big_png = test::make_png(clear);
    // The width is stored high byte first in bytes 16 to 19, so 00 00 00 02 becomes 00 00 10 02.
    // The checksum is then made to match, or the file would be refused as invalid before its size
    // counted.
    big_png[18] = 0x10;  // width 4096 + 2
    test::fix_png_crc(big_png, 8);
    std::vector<uint8_t> gif = test::make_gif(see_through);
    // 4000 x 4000 RGBA of 16 bits declared, a few bytes of pixel data.
    std::vector<uint8_t> bomb = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 0x0FA0 is 4000, and four channels of 16 bits take 8 bytes a pixel, so the picture needs
    // 128,000,000 bytes against a limit of 64M, or 67,108,864. The data chunk unpacks to nothing,
    // yet the expected failure is the memory one, so the declared size has to be judged before the
    // pixels are found missing.
    for (const auto& chunk : {test::png_chunk("IHDR", {0, 0, 0x0F, 0xA0, 0, 0, 0x0F, 0xA0, 16, 6, 0, 0, 0}),
                              test::png_chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}),
                              test::png_chunk("IEND", {})})
        bomb.insert(bomb.end(), chunk.begin(), chunk.end());

    struct Case {
        const char* what;
        const char* name;
        std::vector<uint8_t> file;
        std::string message;
        // Most rows can leave off the exit code, and those refused by default leave off the
        // options too.
        std::vector<std::string> options = {};
        int exit_code = 9;
    };
    // Transparency and sides over 4095 are refused only where a classic
    // format is asked for; by default such files take format 2.0.
    const std::vector<Case> cases = {
        {"PNG with tRNS", "t.png", test::make_png(clear),
         "no support transparent PNG file (formats 1.0 to 1.2 store no alpha).\n", {"--format=1.2"}},
        {"PNG with alpha", "t.png", test::make_png(rgba),
         "no support transparent PNG file (formats 1.0 to 1.2 store no alpha).\n", {"--format=1.1"}},
        {"GIF with a transparent index", "t.gif", gif,
         "no support transparent GIF file (formats 1.0 to 1.2 store no alpha).\n", {"--format=1.0"}},
        {"PNG of 300 colours", "t.png", test::make_png(many), "no support PNG file of more than 256 colours.\n"},
        {"PNG with a bad checksum", "t.png", good_png, "invalid PNG file.\n"},
        {"PNG of width 4098", "t.png", big_png, "too large PNG file.\n", {"--format=1.2"}},
        {"GIF cut short", "t.gif", std::vector<uint8_t>(gif.begin(), gif.begin() + 20), "invalid GIF file.\n"},
        {"BMP of damaged RLE", "t.bmp", test::make_bmp_file({40, 2, 2, 8, 1, {}, {}, {5, 1, 0, 1}}),
         "invalid BMP file.\n"},
        {"a BMP named .png", "t.png", test::make_bmp_file({40, 2, 2, 8, 1, {}, {}, {0, 1}}), "invalid PNG file.\n"},
        {"PNG beyond the memory limit", "t.png", bomb, "out of memory.\n", {"--memory-limit=64M"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.file(c.name), c.file);
        // The options go before the name, because the first argument that is no option ends the
        // options.
        std::vector<std::string> args = c.options;
        args.push_back(c.name);
        test::RunResult r = run_nuvolk(args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{c.name});
    }
}

TEST(ImageFiles, InputNames) {
    // Names of the three kinds are taken as they stand; any other gets
    // ".bmp", as before.
    const std::vector<uint8_t> png = [] {
        test::PngRecipe recipe;
        recipe.width = 5;
        recipe.bit_depth = 1;
        recipe.palette = test::sample_palette(2);
        // Five pixels of 1 bit: 0 1 0 0 0.
        recipe.rows = {0x40};
        return test::make_png(recipe);
    }();
    ScratchDir dir;
    write_file(dir.file("logo.png"), png);
    test::RunResult r = run_nuvolk({"logo.png"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("logo.png => logo.zqx  :   5 x 1   2 color (2.0-format)")) << r.err;
    // The file exists and holds a good PNG, but its name has no known extension. The program looks
    // for shot.bmp instead, so the contents are never considered and the message speaks of a BMP.
    write_file(dir.file("shot"), png);
    r = run_nuvolk({"shot"}, dir.path());
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_EQ(r.err, "input BMP file not found.\n");
}

}  // namespace
}  // namespace nuvolk
