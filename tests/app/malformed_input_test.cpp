// Malformed inputs run through the built program: each ends with its message
// and exit code, or with a readable picture, and a failure leaves no output
// behind. (Wrong magic, magic only, version bits 1 1, a file that is no BMP
// and a 16-bit BMP are rows of the table in program_test.cpp; the other
// image files are in image_files_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "image/bmp.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::files_in;
using test::read_file;
using test::run_nuvolk;
using test::ScratchDir;
using test::write_file;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Image picture(int32_t width, int32_t height, int32_t colours) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint32_t seed = 3;
    for (size_t i = 0; i < pixels.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        pixels[i] = static_cast<uint8_t>((seed >> 16) % 8 == 0 ? (seed >> 20) % static_cast<uint32_t>(colours) : i % 3);
    }
    Image image = test::make_image(width, height, colours, pixels);
    // Few distinct palette values keep the compressed file short.
    for (int32_t i = 0; i < 3 * colours; ++i) image.palette[i] = i < 24 ? 85 * (i % 4) : 0;
    return image;
}

// True when path holds a BMP file that the program's own reader accepts.
bool readable_bmp(const std::string& path) {
    std::vector<uint8_t> file = read_file(path);
    try {
        read_bmp(file.data(), file.size());
    } catch (const Failure&) {
        return false;
    }
    return true;
}

// A damaged compressed file x.zqx decompressed: it restores some picture, or
// fails with a described message and leaves only its input.
void expect_picture_or_described_failure(const std::vector<uint8_t>& file, const std::string& what) {
    ScratchDir dir;
    write_file(dir.file("x.zqx"), file);
    test::RunResult r = run_nuvolk({"-d", "x"}, dir.path());
    ASSERT_TRUE(r.err.starts_with("x.zqx => x.bmp  :   ")) << what << ": " << r.err;
    if (r.exit_code == 0) {
        EXPECT_TRUE(r.err.ends_with("\ncomplete.\n")) << what << ": " << r.err;
        EXPECT_TRUE(readable_bmp(dir.file("x.bmp"))) << what;
        return;
    }
    bool described = false;
    switch (r.exit_code) {
        case 2:
        case 3: described = r.err.ends_with("invalid ZQX file.\n"); break;
        case 4: described = r.err.ends_with("out of memory.\n"); break;
        case 8:
            described = r.err.ends_with("out of hash space.\n") || r.err.ends_with("out of table space.\n");
            break;
        case 9: described = r.err.ends_with("no support ZQX format.\n"); break;
    }
    EXPECT_TRUE(described) << what << ": exit " << r.exit_code << ", " << r.err;
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"x.zqx"}) << what;
}

TEST(MalformedInput, RefusedFilesAndTheirMessages) {
    const std::vector<uint8_t> bmp16 = test::make_bmp(picture(8, 2, 16));  // 54 + 64 + 8 bytes
    const std::vector<uint8_t> bmp256 = test::make_bmp(picture(5, 3, 256));
    auto with32 = [](std::vector<uint8_t> file, size_t at, uint32_t value) {
        put32(file, at, value);
        return file;
    };
    auto with_byte = [](std::vector<uint8_t> file, size_t at, uint8_t value) {
        file[at] = value;
        return file;
    };
    auto cut = [](const std::vector<uint8_t>& file, size_t size) {
        return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
    };
    const std::string name16 = "x.bmp => x.zqx  :   8 x 2   16 color (1.2-format)\n";
    const std::string name256 = "x.bmp => x.zqx  :   5 x 3   256 color (1.2-format)\n";
    struct Case {
        const char* what;
        const char* input;  // "x.zqx" (decompressed) or "x.bmp" (compressed)
        std::vector<uint8_t> file;
        int exit_code;
        std::string first;  // the console begins with this ...
        std::string last;   // ... and ends with this (the whole console when first is empty)
    };
    const std::vector<Case> cases = {
        {"empty compressed file", "x.zqx", {}, 2, "", "x.zqx => x.bmp  :   invalid ZQX file.\n"},
        {"one byte", "x.zqx", {'Z'}, 2, "", "x.zqx => x.bmp  :   invalid ZQX file.\n"},

        {"BMP shorter than its header", "x.bmp", cut(bmp16, 37), 9, "", "invalid BMP file.\n"},
        {"BMP signature", "x.bmp", with_byte(bmp16, 1, 'A'), 9, "", "invalid BMP file.\n"},
        {"embedded JPEG", "x.bmp", with_byte(bmp16, 30, 4), 9, "", "no support BMP format.\n"},
        {"run-length compression of 8 bits on 4-bit pixels", "x.bmp", with_byte(bmp16, 30, 1), 9, "",
         "no support BMP format.\n"},
        {"16 bits per pixel", "x.bmp", with_byte(bmp16, 28, 16), 9, "", "no support BMP format.\n"},
        {"information header of 16 bytes", "x.bmp", with32(bmp16, 14, 16), 9, "", "no support BMP format.\n"},
        {"RLE4 data that runs past a row", "x.bmp", with_byte(bmp16, 30, 2), 9, "", "invalid BMP file.\n"},
        {"width 4096", "x.bmp", with32(bmp16, 18, 4096), 9, "", "too large BMP file.\n"},
        {"height 70000", "x.bmp", with32(bmp256, 22, 70000), 9, "", "too large BMP file.\n"},
        {"top-down rows", "x.bmp", with32(bmp16, 22, static_cast<uint32_t>(-2)), 9, "", "no support BMP format.\n"},
        {"negative width", "x.bmp", with32(bmp256, 18, static_cast<uint32_t>(-5)), 9, "",
         "no support BMP format.\n"},
        // Failures after the output exists: it is removed again.
        {"colour table cut short", "x.bmp", cut(bmp16, 54 + 30), 9, name16, "invalid BMP file.\n"},
        {"256-colour table cut short", "x.bmp", cut(bmp256, 54 + 1000), 9, name256, "invalid BMP file.\n"},
        {"pixel offset inside the header", "x.bmp", with32(bmp16, 10, 40), 9, name16, "invalid BMP file.\n"},
        {"pixel offset past the end", "x.bmp", with32(bmp16, 10, static_cast<uint32_t>(bmp16.size() + 4)), 9,
         name16, "invalid BMP file.\n"},
        // The palette is coded before the pixels are read: its line comes
        // before the failure.
        {"pixel rows past the end", "x.bmp", with32(bmp16, 10, 54 + 64 + 4), 9, "",
         name16 + "palette   24.00\ninvalid BMP file.\n"},
        {"256-colour pixel rows cut short", "x.bmp", cut(bmp256, bmp256.size() - 5), 9, "",
         name256 + "palette   27.15  <  768.00\ninvalid BMP file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.file(c.input), c.file);
        const bool decompress = std::string(c.input) == "x.zqx";
        test::RunResult r = run_nuvolk(decompress ? std::vector<std::string>{"-d", "x"} : std::vector<std::string>{"x"},
                                       dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code);
        if (c.first.empty()) {
            EXPECT_EQ(r.err, c.last);
        } else {
            EXPECT_TRUE(r.err.starts_with(c.first)) << r.err;
            EXPECT_TRUE(r.err.ends_with(c.last)) << r.err;
        }
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{c.input});
    }
}

TEST(MalformedInput, CompressedFileCutAtEveryLength) {
    struct Kind {
        int32_t colours;
        FormatVersion format;
    };
    using enum FormatVersion;
    for (Kind kind : {Kind{16, v1_0}, Kind{16, v1_1}, Kind{16, v1_2}, Kind{256, v1_0}, Kind{256, v1_1},
                      Kind{256, v1_2}}) {
        SCOPED_TRACE(std::to_string(kind.colours) + " colours, format 1." +
                     std::to_string(static_cast<int>(kind.format)));
        const std::vector<uint8_t> full = test::compress_image(picture(7, 5, kind.colours), kind.format);
        for (size_t size = 2; size <= full.size(); ++size)
            expect_picture_or_described_failure(std::vector<uint8_t>(full.begin(), full.begin() + size),
                                                "cut at " + std::to_string(size));
    }
}

TEST(MalformedInput, CompressedFileWithFlippedBits) {
    // Bits after the header fields, so that a picture keeps its small size.
    uint32_t seed = 11;
    for (int32_t colours : {16, 256}) {
        const std::vector<uint8_t> good = test::compress_image(picture(30, 20, colours));
        for (int round = 0; round < 20; ++round) {
            std::vector<uint8_t> file = good;
            for (int flips = 0; flips <= round % 3; ++flips) {
                seed = seed * 1664525u + 1013904223u;
                const size_t bit = 8 * 6 + (seed >> 8) % (8 * (file.size() - 6));
                file[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            }
            expect_picture_or_described_failure(file, std::to_string(colours) + " colours, round " +
                                                          std::to_string(round));
        }
    }
}

}  // namespace
}  // namespace nuvolk
