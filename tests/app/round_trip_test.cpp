// Whole runs of the built program: compression with verification,
// decompression and batches (interrupts: faults_test.cpp).
#include <sched.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::file_exists;
using test::noise_bmp;
using test::noise_pixels;
using test::read_file;
using test::run_nuvolk;
using test::ScratchDir;
using test::write_file;


// Each combination is compressed, its source deleted, and the picture restored from the compressed
// file alone.
TEST(RoundTrip, ConsoleOrderAndExactRestoration) {
    struct Case {
        int32_t width, height, colours;
        std::vector<std::string> options;
        const char* format;
    };
    // Both widths are above 4, so no run is lowered to format 1.1 with a warning. They also leave
    // BMP rows that need padding to a multiple of four bytes: 9 pixels of one byte are stored in
    // 12. The byte-for-byte comparison covers that padding too.
    for (const Case& c : {Case{13, 7, 16, {}, "1.2"}, Case{13, 7, 16, {"-c", "1"}, "1.1"},
                          Case{13, 7, 16, {"-c", "0"}, "1.0"}, Case{9, 5, 256, {}, "1.2"},
                          Case{9, 5, 256, {"-c", "1"}, "1.1"}, Case{9, 5, 256, {"-c", "0"}, "1.0"}}) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours, format " + c.format);
        ScratchDir dir;
        const std::vector<uint8_t> source = noise_bmp(c.width, c.height, c.colours, 5);
        write_file(dir.file("pic.bmp"), source);
        // Options have to come before the name, because an argument after the first name is taken
        // as a name even when it starts with a dash.
        std::vector<std::string> args = c.options;
        args.push_back("pic");
        test::RunResult r = run_nuvolk(args, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The expected text stops after "palette  ", since the figures that follow depend on the
        // noise image.
        const std::string name_line = "pic.bmp => pic.zqx  :   " + std::to_string(c.width) + " x " +
                                      std::to_string(c.height) + "   " + std::to_string(c.colours) + " color (" +
                                      c.format + "-format)\npalette  ";
        EXPECT_TRUE(r.err.starts_with(name_line)) << r.err;
        size_t model = r.err.find("===== creating Markov model =====\n");
        size_t verifying = r.err.find("\n===== verifying =====\n");
        // Both searches need their own check: npos is the largest size_t, so the comparison below
        // would pass if the verifying heading were missing.
        EXPECT_NE(model, std::string::npos);
        EXPECT_NE(verifying, std::string::npos);
        EXPECT_LT(model, verifying);
        EXPECT_TRUE(r.err.ends_with("\ncomplete.\n"));
        ASSERT_TRUE(file_exists(dir.file("pic.zqx")));
        EXPECT_EQ(read_file(dir.file("pic.zqx"))[0], 'Z');

        // Decompression writes the BMP layout of the source, byte for byte.
        std::filesystem::remove(dir.file("pic.bmp"));
        // The source had to go first: without -f an existing pic.bmp makes the run fail, and a
        // leftover copy would satisfy the comparison below without any decoding.
        r = run_nuvolk({"-d", "pic"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.err.starts_with("pic.zqx => pic.bmp  :   " + std::to_string(c.width) + " x " +
                                           std::to_string(c.height) + "   " + std::to_string(c.colours) +
                                           " color (" + c.format + "-format)\n"));
        EXPECT_TRUE(r.err.ends_with("\ncomplete.\n"));
        EXPECT_EQ(read_file(dir.file("pic.bmp")), source);

        // With -f an existing BMP is overwritten in place.
        write_file(dir.file("pic.bmp"), {'o', 'l', 'd'});
        r = run_nuvolk({"-d", "-f", "pic"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("pic.bmp")), source);
    }
}

// Files whose weights the Newton fitter chose pass the verifying decode and
// decompress to the source in every format; the console has its lines in
// place of EM's.
TEST(RoundTrip, NewtonFittedFilesDecodeInEveryFormat) {
    struct Case {
        int32_t colours;
        const char* format;
    };
    for (const Case& c : {Case{16, "0"}, Case{16, "1"}, Case{16, "2"}, Case{256, "0"}, Case{256, "1"}, Case{256, "2"}}) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours, -c " + c.format);
        ScratchDir dir;
        std::vector<uint8_t> pixels = noise_pixels(40 * 30, c.colours, 9);
        // Columns 0 to 24 of each 40-pixel row become a regular pattern of three colours in blocks
        // 5 wide and 4 high; columns 25 to 39 keep their noise. For i = 212, row 5 and column 12,
        // the value is (5 / 4 + 12 / 5) % 3 = (1 + 2) % 3 = 0.
        for (size_t i = 0; i < pixels.size(); ++i)
            if (i % 40 < 25) pixels[i] = static_cast<uint8_t>((i / 40 / 4 + i % 40 / 5) % 3);
        const std::vector<uint8_t> source = test::make_bmp(test::make_image(40, 30, c.colours, pixels));
        write_file(dir.file("pic.bmp"), source);
        test::RunResult r = run_nuvolk({"--fit=newton", "-c", c.format, "pic"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // A correct restoration would not tell which fitter chose the weights, so the console text
        // is searched for the Newton lines and for the absence of a skipped size.
        EXPECT_NE(r.err.find("7-gram : "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" newton "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(") size: skip"), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("\ncomplete.\n"));
        std::filesystem::remove(dir.file("pic.bmp"));
        r = run_nuvolk({"-d", "pic"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("pic.bmp")), source);
    }
}

// With two or more processors the verification decodes the bytes while the
// encoder writes them; the console and the file are those of a run on one
// processor, which verifies afterwards.
TEST(RoundTrip, VerificationBesideTheEncodingReadsAsAfterIt) {
    cpu_set_t all;
    // Process id 0 means the calling thread. The mask is kept for the whole test, as it is both
    // the source of the single processor chosen below and what is restored afterwards.
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // The count covers the processors this thread may use, not those installed, so a restricted
    // environment also skips.
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: nothing runs beside";
    for (int32_t colours : {16, 256}) {
        SCOPED_TRACE(std::to_string(colours) + " colours");
        // Two directories let both runs use the same file name, which the comparison of the
        // console texts needs. In a single one, the second run would stop at the existing pic.zqx.
        ScratchDir beside, after;
        const std::vector<uint8_t> source = noise_bmp(300, 200, colours, 21);
        write_file(beside.file("pic.bmp"), source);
        write_file(after.file("pic.bmp"), source);
        const test::RunResult a = run_nuvolk({"pic"}, beside.path());
        // The program inherits this process's processors.
        cpu_set_t one;
        // The set is an uninitialised local, so it must be cleared before one bit is added.
        CPU_ZERO(&one);
        // Finds the lowest permitted processor; with a mask of 2 and 5 it stops at 2. The loop
        // ends because at least two bits are known to be set, and taking a permitted one keeps the
        // call below from being refused.
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const test::RunResult b = run_nuvolk({"pic"}, after.path());
        // The full mask comes back before the results are checked. An ASSERT that failed earlier
        // would leave this thread on one processor for later tests, and the next colour count
        // needs several for its first run.
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_EQ(a.exit_code, 0) << a.err;
        EXPECT_EQ(b.exit_code, 0) << b.err;
        EXPECT_EQ(a.err, b.err);
        EXPECT_NE(a.err.find("===== verifying =====\n"), std::string::npos);
        EXPECT_EQ(read_file(beside.file("pic.zqx")), read_file(after.file("pic.zqx")));
    }
}

TEST(RoundTrip, NoVerifyOption) {
    ScratchDir dir;
    write_file(dir.file("pic.bmp"), noise_bmp(10, 10, 16));
    test::RunResult r = run_nuvolk({"-v", "pic"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("verifying"), std::string::npos);
    EXPECT_TRUE(r.err.ends_with("\ncomplete.\n"));
    // -f replaces the existing compressed file.
    write_file(dir.file("pic.zqx"), {'x'});
    // Short options can share one dash. Without the f, the one-byte pic.zqx would be reported as
    // already existing.
    r = run_nuvolk({"-fv", "pic"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The placeholder was one byte long, so a larger file shows that it was replaced.
    EXPECT_GT(read_file(dir.file("pic.zqx")).size(), 1u);
}

TEST(RoundTrip, Batches) {
    ScratchDir dir;
    // A width of 3 lowers the format to 1.1, while 30 does not.
    write_file(dir.file("narrow.bmp"), noise_bmp(3, 20, 16));
    write_file(dir.file("wide.bmp"), noise_bmp(30, 4, 256));
    // The narrow image lowers the format for itself only.
    test::RunResult r = run_nuvolk({"missing", "narrow", "wide"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("warning: too small BMP file. use version-1.1 format.\nnarrow.bmp => narrow.zqx"));
    // The preceding "complete." shows that the narrow file was finished before the wide one began,
    // and "1.2-format" that the lowering did not carry over.
    EXPECT_NE(r.err.find("\ncomplete.\nwide.bmp => wide.zqx  :   30 x 4   256 color (1.2-format)\n"), std::string::npos);
    // The only permitted warning starts at offset 0; searching from 10 passes over it and would
    // find a second one.
    EXPECT_EQ(r.err.find("warning", 10), std::string::npos);
    EXPECT_TRUE(file_exists(dir.file("narrow.zqx")));
    EXPECT_TRUE(file_exists(dir.file("wide.zqx")));

    // The second of three fails: the first output stays, the second is
    // removed and the third is not touched.
    ScratchDir three;
    write_file(three.file("a.bmp"), noise_bmp(8, 8, 16));
    std::vector<uint8_t> cut = noise_bmp(8, 8, 16);
    // One missing byte lets the file open normally and fail while it is being read, in the middle
    // of the batch.
    cut.pop_back();
    write_file(three.file("b.bmp"), cut);
    write_file(three.file("c.bmp"), noise_bmp(8, 8, 16));
    r = run_nuvolk({"a", "b", "c"}, three.path());
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_TRUE(r.err.ends_with("invalid BMP file.\n"));
    EXPECT_TRUE(file_exists(three.file("a.zqx")));
    EXPECT_FALSE(file_exists(three.file("b.zqx")));
    EXPECT_FALSE(file_exists(three.file("c.zqx")));
    // Its name must not even be printed: the batch ends at the failure instead of moving on to the
    // next input.
    EXPECT_EQ(r.err.find("c.bmp"), std::string::npos);
}

}  // namespace
}  // namespace nuvolk
