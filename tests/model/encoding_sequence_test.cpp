/*
 * Encodes small generated 16-colour images with encode_body and checks the result by decoding it,
 * by its console text and by comparing normal with low-memory runs. run_body is the common path:
 * it gathers the bytes, the console text and the image as coded, which the tests hold against the
 * source. The temporary statistics file is also exercised on its own, through writing, reading
 * back, failure and cleanup. Tests that involve it change the process's current directory while
 * they run and look at the CleanupRegistry it shares with them.
 */
#include "model/encoding_sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "common/failure.h"
#include "image/container.h"
#include "model/temp_statistics.h"
#include "model16/pixel_coder16.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

// Runs the test body in a scratch directory (the temporary statistics file
// goes to the current directory).
class InScratchDirectory {
public:
    InScratchDirectory() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    // The destructor body runs before the members are destroyed, so the process has already left
    // the directory when dir_ goes.
    ~InScratchDirectory() { std::filesystem::current_path(previous_); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
        return names;
    }

private:
    test::ScratchDir dir_;
    std::filesystem::path previous_;
};

struct Body {
    std::vector<uint8_t> bytes;
    std::string console;
    Image coded;  // the image as encode_body left it
};

// encode_body works on body.coded, a copy, so the caller's source keeps its pixels and can be
// compared afterwards.
Body run_body(const Image& source, const Settings& settings, CleanupRegistry* registry = nullptr) {
    Body body{{}, {}, source};
    Console console;
    OutputStream out(console);
    ArithEncoder encoder(out);
    encode_body(encoder, body.coded, settings, console, registry);
    body.bytes = out.memory();
    body.console = console.captured();
    return body;
}

// About one pixel in eleven is a random index from 0 to 15; the rest form blocks 3 wide and 2 high
// with the indices 0, 3, 6, 9 and 12. For x = 4, y = 3 the block value is (1 + 1) % 5 * 3 = 6. A
// size of 0 x 0 gives no pixels.
Image pattern(int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint8_t> pixels;
    uint32_t r = seed;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            r = r * 1103515245u + 12345u;
            pixels.push_back(static_cast<uint8_t>((r >> 16) % 11 == 0 ? (r >> 20) % 16 : ((x / 3 + y / 2) % 5) * 3));
        }
    return test::make_image(width, height, 16, pixels);
}

// The weight section, the renumbering section where the format has one, and
// the pixel body read back in sequence give the coded indices, and through
// colour_order the source's.
TEST(EncodeBody, SectionsAndBodyReadBackInEveryFormat) {
    const Image images[] = {pattern(40, 30, 1), pattern(5, 9, 2), pattern(1, 6, 3), pattern(0, 0, 4)};
    for (const Image& source : images) {
        for (int32_t format : {FORMAT_1_0, FORMAT_1_1, FORMAT_1_2}) {
            SCOPED_TRACE(std::to_string(source.width) + "x" + std::to_string(source.height) + " format " +
                         std::to_string(format));
            Settings settings;
            settings.format_version = format;
            const Body body = run_body(source, settings);
            Console console;
            // One decoder serves the weights, the renumbering and the pixels in turn. Its state
            // carries over, so the reads must follow the order of coding.
            ArithDecoder decoder(console, body.bytes.data(), body.bytes.size(), 0);
            const InterpolationWeights weights = read_weight_section(decoder);
            std::array<uint8_t, 16> order{};
            // The identity order lets the restoring loop below serve format 1.0 too, which has no
            // renumbering section.
            for (int i = 0; i < 16; ++i) order[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
            if (format != FORMAT_1_0) order = read_renumbering_section(decoder);
            Image decoded = test::make_image(source.width, source.height, 16, {});
            if (format == FORMAT_1_0) decode_pixels_16_v10(decoder, decoded, weights, console);
            if (format == FORMAT_1_1) decode_pixels_16_v11(decoder, decoded, weights, console);
            if (format == FORMAT_1_2) decode_pixels_16_v12(decoder, decoded, weights, console);
            EXPECT_EQ(decoded.pixels, body.coded.pixels);
            std::vector<uint8_t> restored;
            for (uint8_t p : decoded.pixels) restored.push_back(order[p]);
            EXPECT_EQ(restored, source.pixels);
            if (format == FORMAT_1_0) {
                EXPECT_EQ(body.coded.pixels, source.pixels);
            }
        }
    }
}

TEST(EncodeBody, ConsoleShowsThePhasesInOrder) {
    Settings settings;
    const Body body = run_body(pattern(3, 25, 5), settings);
    const std::string& text = body.console;
    ASSERT_EQ(text.rfind("===== creating Markov model =====\n..\n===== interpolation =====\n0-gram : 1 dot\n", 0), 0u)
        << text;
    // 23 characters are the heading's 20, its newline and two dots. The ASSERT above has shown the
    // text to be longer than that, so the subtraction cannot wrap.
    EXPECT_EQ(text.substr(text.size() - 23), "===== encoding =====\n..");
}

TEST(EncodeBody, LowMemoryModeGivesTheSameFileAndLeavesNoTemporaryFile) {
    InScratchDirectory dir;
    for (int32_t format : {FORMAT_1_0, FORMAT_1_2}) {
        Settings settings;
        settings.format_version = format;
        const Image source = pattern(33, 21, 7);
        const Body normal = run_body(source, settings);
        // Settings are built anew for each format, so the normal run never sees this flag.
        settings.low_memory = true;
        CleanupRegistry registry;
        const Body low = run_body(source, settings, &registry);
        EXPECT_EQ(low.bytes, normal.bytes);
        EXPECT_EQ(low.console, normal.console);
        EXPECT_EQ(low.coded.pixels, normal.coded.pixels);
        EXPECT_EQ(registry.temp_named, 0);
        EXPECT_EQ(registry.temp_fd, -1);
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(TempStatisticsFile, CreatesAFreshNameAndRegistersIt) {
    InScratchDirectory dir;
    Console console;
    CleanupRegistry registry;
    // A file with a similar name and known contents is there first; the checks below show that
    // neither new file takes its name or alters its bytes.
    test::write_file("zq)temp(.tmp", {1, 2, 3});
    TempStatisticsFile first(console, registry);
    TempStatisticsFile second(console, registry);
    EXPECT_EQ(first.name().rfind("zq)temp(", 0), 0u);
    EXPECT_NE(first.name(), second.name());
    EXPECT_NE(first.name(), "zq)temp(.tmp");
    EXPECT_EQ(test::read_file("zq)temp(.tmp"), (std::vector<uint8_t>{1, 2, 3}));
    // The registry holds the name registered last, so the second file has replaced the first
    // there.
    EXPECT_EQ(std::string(registry.temp_name), second.name());
    EXPECT_EQ(registry.temp_named, 1);
}

TEST(TempStatisticsFile, RecordsComeBackAndAShortFileFails) {
    InScratchDirectory dir;
    Console console;
    CleanupRegistry registry;
    TempStatisticsFile temp(console, registry);
    std::vector<StatRecord> records(3);
    for (int i = 0; i < 3; ++i) records[static_cast<size_t>(i)] = StatRecord{i, {0.5f * i, 0.25f, 0, 0, 0, 0, 1.0f}};
    temp.stream().write(records.data(), 3 * sizeof(StatRecord));
    temp.finish_writing();
    EXPECT_EQ(registry.temp_fd, -1);
    // A record takes 32 bytes, a 4-byte top order and seven 4-byte floats, so three make 96. With
    // no padding between them, memcmp can compare whole records.
    EXPECT_EQ(std::filesystem::file_size(temp.name()), 96u);
    std::vector<StatRecord> back(3);
    temp.read_back(back.data(), 3);
    EXPECT_EQ(std::memcmp(back.data(), records.data(), 96), 0);

    // One byte less cuts the last record short, and read_back must fail rather than accept part of
    // a record.
    std::filesystem::resize_file(temp.name(), 95);
    try {
        temp.read_back(back.data(), 3);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code, 9);
        EXPECT_EQ(console.captured(), "TEMP file cannot open.\n");
    }
    // The failed read leaves the registration in place, so the cleanup still finds the file by
    // name.
    registry.run_cleanup();
    EXPECT_TRUE(dir.entries().empty());
}

TEST(TempStatisticsFile, AMissingFileCannotBeReadBack) {
    InScratchDirectory dir;
    Console console;
    CleanupRegistry registry;
    TempStatisticsFile temp(console, registry);
    temp.finish_writing();
    std::filesystem::remove(temp.name());
    StatRecord record;
    EXPECT_THROW(temp.read_back(&record, 1), Failure);
    EXPECT_EQ(console.captured(), "TEMP file cannot open.\n");
}

}  // namespace
}  // namespace nuvolk
