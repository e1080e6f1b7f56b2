// The drivers called in process, where the run's options can be watched
// across files: a file's own choices never carry over to the next.
#include "app/drivers.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failure.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

// Runs one compression; a failure is cleaned up as the program does.
int compress(const std::string& output, const std::string& input, const RunOptions& settings, Console& console) {
    CleanupRegistry registry;
    try {
        PreparedOutput prepared = compress_file({input}, {output}, settings, console, registry);
        finish_output(prepared, false, console);
        return 0;
    } catch (const Failure& failure) {
        registry.run_cleanup();
        return failure.code;
    }
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

TEST(CompressDriver, NarrowImageLowersTheFormatOfThatFileOnly) {
    test::ScratchDir dir;
    test::write_file(dir.file("narrow.bmp"), test::make_bmp(test::make_image(4, 6, 16, std::vector<uint8_t>(24, 3))));
    test::write_file(dir.file("wide.bmp"), test::make_bmp(test::make_image(40, 6, 256, std::vector<uint8_t>(240, 9))));
    RunOptions settings;
    Console console;
    EXPECT_EQ(compress(dir.file("narrow.zqx"), dir.file("narrow.bmp"), settings, console), 0);
    EXPECT_EQ(settings.encode.format, FormatVersion::v1_2);
    const std::string first = console.captured();
    EXPECT_EQ(first.find("warning: too small BMP file. use version-1.1 format.\n" + dir.file("narrow.bmp")), 0u);
    EXPECT_NE(first.find("  :   4 x 6   16 color (1.1-format)\n"), std::string::npos);

    console.clear();
    EXPECT_EQ(compress(dir.file("wide.zqx"), dir.file("wide.bmp"), settings, console), 0);
    const std::string second = console.captured();
    EXPECT_EQ(second.find(dir.file("wide.bmp") + " => " + dir.file("wide.zqx") + "  :   40 x 6   256 color (1.2-format)\n"),
              0u);
    EXPECT_EQ(count(second, "warning"), 0u);

    // The next narrow file is lowered again, with its own warning.
    console.clear();
    EXPECT_EQ(compress(dir.file("narrow2.zqx"), dir.file("narrow.bmp"), settings, console), 0);
    EXPECT_EQ(count(console.captured(), "warning: too small BMP file."), 1u);
    EXPECT_EQ(test::read_file(dir.file("narrow2.zqx")), test::read_file(dir.file("narrow.zqx")));

    // An explicit older format is left alone.
    RunOptions old;
    old.encode.format = FormatVersion::v1_0;
    console.clear();
    compress(dir.file("narrow0.zqx"), dir.file("narrow.bmp"), old, console);
    EXPECT_EQ(old.encode.format, FormatVersion::v1_0);
    EXPECT_EQ(count(console.captured(), "warning"), 0u);
    EXPECT_NE(console.captured().find("(1.0-format)\n"), std::string::npos);
}

}  // namespace
}  // namespace nuvolk
