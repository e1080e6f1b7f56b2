// The built program: messages, exit codes, naming, overwriting and the
// removal of outputs of failed files. Every case here ends before the
// encoding stages or is independent of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "coder/arith_coder.h"
#include "common/output_stream.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::coded_file;
using test::file_exists;
using test::read_file;
using test::run_nuvolk;
using test::ScratchDir;
using test::write_file;

// A 16-colour BMP with the grey-level palette, so that the palette line is
// known: "palette   24.00" in format 1.2, the adaptive line otherwise.
std::vector<uint8_t> grey_bmp(int32_t width, int32_t height) {
    // Widening width before the multiplication makes the product a size_t instead of a 32-bit int.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    // 7 and 16 share no factor, so any sixteen consecutive pixels use every colour once: 0, 7, 14,
    // 5, 12 and so on. An 8 x 2 image therefore contains the whole palette.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 % 16);
    Image image = test::make_image(width, height, 16, pixels);
    // The 48 entries are 16 colours of three components. Integer division gives the three entries
    // of a colour the same value: entries 3, 4 and 5 are 17, and the last colour is 17 * 15 = 255.
    for (int32_t i = 0; i < 48; ++i) image.palette[i] = 17 * (i / 3);
    return test::make_bmp(image);
}

// The same with the last byte of the pixel rows missing: it fails after the
// output has been created, whatever the later stages do.
std::vector<uint8_t> cut_bmp(int32_t width, int32_t height) {
    // Only the data gets shorter; the header still describes the complete image, so the loss shows
    // up when the rows are read.
    std::vector<uint8_t> file = grey_bmp(width, height);
    file.pop_back();
    return file;
}

// The braces select the iterator-range constructor, since string iterators do not convert to
// uint8_t elements. No terminating zero is added, so "Zq" gives exactly two bytes.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Expected palette lines: the first for 1.2-format runs, the second for the 1.1 and 1.0 runs of
// the same grey palette. The spacing counts, because the console text is compared whole.
const std::string GREY_12 = "palette   24.00\n";
const std::string GREY_OTHER = "palette   36.78  <   48.00\n";
const std::string NARROW = "warning: too small BMP file. use version-1.1 format.\n";

TEST(Program, UsageText) {
    ScratchDir dir;
    test::RunResult r = run_nuvolk({}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    const std::string& u = r.err;
    // Sizes and offsets in this test are in bytes, and a kanji takes two of them in Shift_JIS, so
    // the total is not a count of characters.
    EXPECT_EQ(u.size(), 904u);
    // Shift_JIS: the title begins with the three kanji of "ultra-low speed".
    EXPECT_EQ(u.substr(0, 6), "\x92\xb4\x92\xe1\x91\xac");
    EXPECT_NE(u.find("\nNuvolk   version 1.2\n"), std::string::npos);
    EXPECT_NE(u.find("\x81\x46nuvolk    {"), std::string::npos);   // fullwidth colon
    // The literal is split after \x60 because a hex escape swallows every hex digit that follows;
    // unsplit, the "2" would become part of the escape.
    EXPECT_NE(u.find("    -c <0\x81\x60" "2> \x81\x63 version 1.x "), std::string::npos);  // wave dash, ellipsis
    EXPECT_NE(u.find("     :        \x81\x63     :     (default -6)\n"), std::string::npos);
    size_t ellipses = 0;
    // The search resumes two bytes after each hit, past both bytes of the ellipsis; without that
    // step it would find the same one forever.
    for (size_t at = 0; (at = u.find("\x81\x63", at)) != std::string::npos; at += 2) ++ellipses;
    EXPECT_EQ(ellipses, 15u);
    // The last line ends in "shitei suru" and then the separate line end.
    EXPECT_EQ(u.substr(u.size() - 9), "\x8e\x77\x92\xe8\x82\xb7\x82\xe9\n");
    // Lines must end in a bare line feed, with no carriage return anywhere in the text.
    EXPECT_EQ(u.find('\r'), std::string::npos);
}

// One run of the program. The last two members have defaults, so a row that has nothing to say
// about files afterwards can end at err; the count of leftover files is checked for it all the
// same.
struct Case {
    const char* what;
    std::map<std::string, std::vector<uint8_t>> files;  // created before the run
    std::vector<std::string> args;
    int exit_code;
    std::string err;
    std::map<std::string, std::vector<uint8_t>> kept = {};  // must exist with this content afterwards
    // A name listed here need not have been created by the case: an output that never appeared
    // passes as well as one that was removed.
    std::vector<std::string> absent = {};                   // must not exist afterwards
};

TEST(Program, MessagesExitCodesAndNames) {
    // The two limits are probed from both sides: 4091 + 4 = 4095 bytes is still looked up and
    // reported as not found, while one more letter makes 4096 and is refused as an invalid
    // filename.
    const std::string long_base(4091, 'n');  // with ".bmp" exactly 4095 bytes
    // The input name is short here and only the output name is too long: 4089 + "/" + "pic.zqx" is
    // 4089 + 1 + 7 = 4097 bytes.
    const std::string long_dir(4089, 'd');
    const std::vector<uint8_t> old = bytes("old contents");
    // Failures exit with 9, except for damaged compressed files: 2 when the first two bytes are
    // wrong and 3 when the data ends too early. "ZQ and more" thus gives 2, while a bare "Zq"
    // gives 3. A name line in err shows that the run got past opening its input, and a palette
    // line after it that the failure came later still.
    const std::vector<Case> cases = {
        {"bad option", {}, {"-x", "pic"}, 9, "invalid option -x.\n"},
        {"bad value", {{"pic.bmp", grey_bmp(8, 2)}}, {"-c", "3", "pic"}, 9, "invalid -c value.\n", {}, {"pic.zqx"}},
        {"value option at the end", {}, {"-v", "-t"}, 9, "invalid filename.\n"},
        {"nothing to compress", {}, {"a", "b", "c"}, 9, "input BMP file not found.\n"},
        {"nothing to decompress", {{"a.bmp", grey_bmp(8, 2)}}, {"-d", "a"}, 9, "input ZQX file not found.\n"},
        {"longest name is looked for", {}, {long_base}, 9, "input BMP file not found.\n"},
        {"name too long", {}, {long_base + "n"}, 9, "invalid filename.\n"},
        {"output name too long", {{"pic.bmp", grey_bmp(8, 2)}}, {"-o", long_dir, "pic"}, 9, "invalid filename.\n"},

        // Names: the name line comes before the failure of the cut file.
        {"plain name",
         {{"pic.bmp", cut_bmp(8, 2)}},
         {"pic"},
         9,
         "pic.bmp => pic.zqx  :   8 x 2   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n",
         {},
         {"pic.zqx"}},
        {"extension in any case",
         {{"PIC.BMP", cut_bmp(8, 2)}},
         {"PIC.BMP"},
         9,
         "PIC.BMP => PIC.zqx  :   8 x 2   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n",
         {},
         {"PIC.zqx"}},
        {"beside the input",
         {{"dir/pic.bmp", cut_bmp(8, 2)}},
         {"dir/pic.bmp"},
         9,
         "dir/pic.bmp => dir/pic.zqx  :   8 x 2   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n",
         {},
         {"dir/pic.zqx"}},
        {"output directory",
         {{"dir/pic.bmp", cut_bmp(8, 2)}, {"out/keep", {}}},
         {"-o", "out", "dir/pic"},
         9,
         "dir/pic.bmp => out/pic.zqx  :   8 x 2   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n",
         {},
         {"out/pic.zqx", "dir/pic.zqx"}},
        {"drive-like directory",
         {{"dir/pic.bmp", cut_bmp(8, 2)}},
         {"-o", "c:", "dir/pic"},
         9,
         "dir/pic.bmp => c:pic.zqx  :   8 x 2   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n",
         {},
         {"c:pic.zqx"}},
        {"unopenable names are skipped",
         {{"b.bmp", cut_bmp(8, 2)}},
         {"a", "b", "c"},
         9,
         "b.bmp => b.zqx  :   8 x 2   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n",
         {},
         {"b.zqx"}},
        {"a dash after the first name is a name",
         {{"-x.bmp", cut_bmp(8, 2)}},
         {"missing", "-x"},
         9,
         "-x.bmp => -x.zqx  :   8 x 2   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n",
         {},
         {"-x.zqx"}},

        // Format lowering.
        {"width 4 lowers the format",
         {{"pic.bmp", cut_bmp(4, 2)}},
         {"pic"},
         9,
         NARROW + "pic.bmp => pic.zqx  :   4 x 2   16 color (1.1-format)\n" + GREY_OTHER + "invalid BMP file.\n"},
        {"width 5 keeps it",
         {{"pic.bmp", cut_bmp(5, 1)}},
         {"pic"},
         9,
         "pic.bmp => pic.zqx  :   5 x 1   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n"},
        {"format 1.0 is never changed",
         {{"pic.bmp", cut_bmp(3, 9)}},
         {"-c", "0", "pic"},
         9,
         "pic.bmp => pic.zqx  :   3 x 9   16 color (1.0-format)\n" + GREY_OTHER + "invalid BMP file.\n"},

        // BMP refusals before the output exists.
        {"not a BMP", {{"pic.bmp", bytes("BMx")}}, {"pic"}, 9, "invalid BMP file.\n", {}, {"pic.zqx"}},
        {"16 bits",
         {{"pic.bmp",
           [] {
               auto f = grey_bmp(8, 2);
               // Offset 28 is the low byte of the bits-per-pixel field in a BMP header, so the
               // file claims 16 bits per pixel while the rest stays as it was.
               f[28] = 16;
               return f;
           }()}},
         {"pic"},
         9,
         "no support BMP format.\n",
         {},
         {"pic.zqx"}},

        // Existing outputs.
        {"compressed output exists",
         {{"pic.bmp", grey_bmp(8, 2)}, {"pic.zqx", old}},
         {"pic"},
         9,
         "pic.bmp => pic.zqx  :   8 x 2   16 color (1.2-format)\nZQX file pic.zqx already exist.\n",
         {{"pic.zqx", old}}},
        {"a failed -f run keeps the old compressed file",
         {{"pic.bmp", cut_bmp(8, 2)}, {"pic.zqx", old}},
         {"-f", "pic"},
         9,
         "pic.bmp => pic.zqx  :   8 x 2   16 color (1.2-format)\n" + GREY_12 + "invalid BMP file.\n",
         {{"pic.zqx", old}}},
        {"compressed output cannot be created",
         {{"pic.bmp", grey_bmp(8, 2)}},
         {"-o", "nowhere", "pic"},
         9,
         "pic.bmp => nowhere/pic.zqx  :   8 x 2   16 color (1.2-format)\nZQX file nowhere/pic.zqx cannot open.\n"},
        {"decompressed output exists",
         {{"x.zqx", bytes("Zq")}, {"x.bmp", old}},
         {"-d", "x"},
         9,
         "BMP file x.bmp already exist.\n",
         {{"x.bmp", old}}},
        {"a failed -f run keeps the old BMP",
         {{"x.zqx", bytes("Zq")}, {"x.bmp", old}},
         {"-f", "-d", "x"},
         3,
         "x.zqx => x.bmp  :   invalid ZQX file.\n",
         {{"x.bmp", old}}},
        {"decompressed output cannot be created",
         {{"x.zqx", bytes("Zq")}},
         {"-d", "-o", "nowhere", "x"},
         9,
         "BMP file nowhere/x.bmp cannot open.\n"},

        // Damaged compressed files: the output is removed.
        {"wrong magic",
         {{"dir/x.ZQX", bytes("ZQ and more")}, {"out/keep", {}}},
         {"-D", "-o", "out/", "dir/x.ZQX"},
         2,
         "dir/x.ZQX => out/x.bmp  :   invalid ZQX file.\n",
         {},
         {"out/x.bmp"}},
        {"magic only", {{"x.zqx", bytes("Zq")}}, {"-d", "x"}, 3, "x.zqx => x.bmp  :   invalid ZQX file.\n", {}, {"x.bmp"}},
        {"later format",
         {{"x.zqx", coded_file({{8, 4096}, {8, 4096}, {1, 2}, {1, 2}, {1, 2}, {0, 2}})}},
         {"-d", "x"},
         9,
         "x.zqx => x.bmp  :   no support ZQX format.\n",
         {},
         {"x.bmp"}},
        {"cut after the header",
         {{"x.zqx", coded_file({{8, 4096}, {2, 4096}, {1, 2}, {0, 2}, {1, 2}, {0, 2}})}},
         {"-d", "x"},
         3,
         "x.zqx => x.bmp  :   8 x 2   16 color (1.2-format)\ninvalid ZQX file.\n",
         {},
         {"x.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row keeps the outputs of one case from counting as existing
        // files in the next, as many rows use the name pic.bmp.
        ScratchDir dir;
        for (const auto& [name, content] : c.files) {
            // Names may contain a directory: "dir/pic.bmp" needs "dir" first. For a plain name the
            // parent is the scratch directory itself, and creating an existing directory is not an
            // error. The "out/keep" files are there to bring the output directory into being this
            // way.
            std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
            write_file(dir.file(name), content);
        }
        test::RunResult r = run_nuvolk(c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code);
        // The whole text is compared, so an additional, missing or reordered message fails the
        // row.
        EXPECT_EQ(r.err, c.err);
        // Existence is checked apart from content, so a deleted file is reported as such and not
        // just as a mismatch.
        for (const auto& [name, content] : c.kept) {
            EXPECT_TRUE(file_exists(dir.file(name))) << name;
            EXPECT_EQ(read_file(dir.file(name)), content) << name;
        }
        for (const auto& name : c.absent) EXPECT_FALSE(file_exists(dir.file(name))) << name;
        // Nothing but what the case made is left behind.
        size_t expected_left = 0;
        // Only files the case created can raise the count; absent names that were never created
        // change nothing. "output directory" expects 2: dir/pic.bmp and out/keep.
        for (const auto& [name, content] : c.files)
            if (std::find(c.absent.begin(), c.absent.end(), name) == c.absent.end()) ++expected_left;
        size_t left = 0;
        // The walk descends into subdirectories but counts regular files only, so "out" itself
        // does not matter, while a temporary file left beside an output makes the count too high.
        for (auto it = std::filesystem::recursive_directory_iterator(dir.path());
             it != std::filesystem::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) ++left;
        EXPECT_EQ(left, expected_left);
    }
}

}  // namespace
}  // namespace nuvolk
