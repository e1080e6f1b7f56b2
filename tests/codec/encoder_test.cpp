// encode_image and decode_image together: every format and colour count
// gives the source back, the console shows the phases in order, and
// low-memory mode changes nothing but where the records wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "codec/codec.h"
#include "codec/temp_statistics.h"
#include "common/failure.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

// Builds a repeatable picture: the same seed gives the same pixels, since the unsigned generator
// wraps. About one pixel in eleven is noise; the others come in small blocks of equal value, for
// example x = 7, y = 3 gives ((2 + 1) % 5) * 3 = 9. The last modulus keeps every index below
// colours, which turns all the block values into 0 when there are three colours.
Image pattern(int32_t width, int32_t height, int32_t colours, uint32_t seed) {
    std::vector<uint8_t> pixels;
    uint32_t r = seed;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            r = r * 1103515245u + 12345u;
            const uint32_t v = (r >> 16) % 11 == 0 ? (r >> 20) : ((x / 3 + y / 2) % 5) * 3;
            pixels.push_back(static_cast<uint8_t>(v % static_cast<uint32_t>(colours)));
        }
    return test::make_image(width, height, colours, pixels);
}

// A temporary storage in an unnamed file of the scratch directory, which
// counts what it is asked.
class CountingStorage final : public TempStorage {
public:
    explicit CountingStorage(const std::string& dir) : dir_(dir) {}
    int create() override {
        ++created;
        // mkstemp writes the chosen name over the X characters, so it needs a fresh, writable
        // string on each call.
        std::string pattern = dir_ + "/tXXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) fail("TEMP file cannot open.\n", 9);
        ::unlink(pattern.c_str());
        // The name is already unlinked, so the descriptor alone keeps the file alive, and closing
        // it in release() frees the space.
        return fd;
    }
    void release(int fd) override {
        ++released;
        ::close(fd);
    }
    int created = 0;
    int released = 0;

private:
    std::string dir_;
};

TEST(Codec, EveryFormatAndColourCountGivesTheSourceBack) {
    using enum FormatVersion;
    for (int32_t colours : {16, 256}) {
        // The sizes cover both sides of the width limit at which 1.2 falls back to 1.1, and an
        // image with no pixels at all.
        const Image images[] = {pattern(40, 30, colours, 1), pattern(5, 9, colours, 2), pattern(1, 6, colours, 3),
                                pattern(0, 0, colours, 4)};
        for (const Image& source : images) {
            for (FormatVersion format : {v1_0, v1_1, v1_2}) {
                SCOPED_TRACE(std::to_string(colours) + " colours, " + std::to_string(source.width) + "x" +
                             std::to_string(source.height) + " format " + std::to_string(static_cast<int>(format)));
                const std::vector<uint8_t> file = test::compress_image(source, format);
                test::TextReporter reporter;
                const PaletteImage back = decode_image(file.data(), file.size(), DecodeOptions{}, reporter);
                const PaletteImage expected = test::palette_image_of(source);
                EXPECT_EQ(back.width, expected.width);
                EXPECT_EQ(back.height, expected.height);
                EXPECT_EQ(back.palette, expected.palette);
                EXPECT_EQ(back.indices, expected.indices);
                // Throws on a difference, so a plain return is the check.
                verify_image(file.data(), file.size(), expected, DecodeOptions{}, reporter);

                const ImageInfo info = read_image_info(file.data(), file.size());
                EXPECT_EQ(info.width, expected.width);
                EXPECT_EQ(info.colour_count, static_cast<uint32_t>(colours));
                // Widths 1 and 0 are stored as 1.1 when 1.2 is asked for; widths 40 and 5 keep
                // 1.2.
                EXPECT_EQ(info.format, source.width <= 4 && format == v1_2 ? v1_1 : format);
            }
        }
    }
}

TEST(Codec, SmallPalettesGoToTheSixteenColourModel) {
    // Three entries are padded with black: the same file as the padded
    // palette gives, and 16 entries back.
    Image image = pattern(12, 9, 3, 6);
    PaletteImage three = test::palette_image_of(image);
    three.palette.resize(3);
    // The flat palette holds three values per entry: i = 3 clears elements 9 to 11 and i = 15
    // clears 45 to 47.
    for (size_t i = 3; i < 16; ++i) image.palette[3 * i] = image.palette[3 * i + 1] = image.palette[3 * i + 2] = 0;
    test::TextReporter reporter;
    MemorySink sink;
    encode_image(three, EncodeOptions{}, sink, reporter);
    EXPECT_EQ(sink.bytes, test::compress_image(image));
    const PaletteImage back = decode_image(sink.bytes.data(), sink.bytes.size(), DecodeOptions{}, reporter);
    EXPECT_EQ(back.palette.size(), 16u);
    // The decoded palette has 16 entries and the source three, so the comparison must accept the
    // padding.
    verify_image(sink.bytes.data(), sink.bytes.size(), three, DecodeOptions{}, reporter);
}

TEST(Codec, RefusedImagesAndFormats) {
    // Away from the noise, columns 3 to 5 of the first two rows hold index 3, from (3 / 3 + 0) *
    // 3, so a palette cut to two entries leaves indices beyond its end.
    const PaletteImage good = test::palette_image_of(pattern(6, 4, 16, 8));
    struct Case {
        const char* what;
        PaletteImage image;
        FormatVersion format;
        const char* message;
    };
    // Each case changes its own copy, so the message it expects belongs to a single cause.
    auto changed = [&](auto change) {
        PaletteImage image = good;
        change(image);
        return image;
    };
    const Case cases[] = {
        {"no palette", changed([](PaletteImage& i) { i.palette.clear(); }), FormatVersion::v1_2, "invalid palette.\n"},
        {"index beyond the palette", changed([](PaletteImage& i) { i.palette.resize(2); }), FormatVersion::v1_2,
         "invalid image.\n"},
        {"indices short", changed([](PaletteImage& i) { i.indices.pop_back(); }), FormatVersion::v1_2,
         "invalid image.\n"},
        {"width 4096", changed([](PaletteImage& i) {
             // Height 0 with no indices keeps the index count equal to the pixel count, so the
             // width is left as the only reason to refuse.
             i.width = 4096;
             i.height = 0;
             i.indices.clear();
         }),
         FormatVersion::v1_2, "too large image.\n"},
        {"2.0 width 65536", changed([](PaletteImage& i) {
             // Format 2.0 takes sides above 4095, so its limit needs a larger width of its own.
             i.width = 65536;
             i.height = 0;
             i.indices.clear();
         }),
         FormatVersion::v2_0, "too large image.\n"},
    };
    for (const Case& c : cases) {
        test::TextReporter reporter;
        MemorySink sink;
        EncodeOptions options;
        options.format = c.format;
        try {
            encode_image(c.image, options, sink, reporter);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code, 9) << c.what;
            EXPECT_EQ(failure.message, c.message) << c.what;
        }
        // A refusal comes before the first console line and the first output byte, so nothing half
        // written is left behind.
        EXPECT_EQ(reporter.captured, "") << c.what;
        EXPECT_TRUE(sink.bytes.empty()) << c.what;
    }
}

TEST(Codec, VerificationFindsADifference) {
    const Image source = pattern(20, 10, 256, 9);
    const std::vector<uint8_t> file = test::compress_image(source);
    PaletteImage other = test::palette_image_of(source);
    // Pixel 57 is row 2, column 17 of the 20-wide image (2 * 20 + 17). This copy differs only in
    // its indices and the next one only in its palette, so each part of the comparison is tested
    // alone.
    other.indices[57] ^= 1;
    PaletteImage recoloured = test::palette_image_of(source);
    recoloured.palette[3].green ^= 4;
    for (const PaletteImage& wrong : {other, recoloured}) {
        test::TextReporter reporter;
        try {
            verify_image(file.data(), file.size(), wrong, DecodeOptions{}, reporter);
            ADD_FAILURE() << "no difference found";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code, 9);
            EXPECT_EQ(failure.message, "verify error.\n");
        }
        // No format line while verifying.
        EXPECT_EQ(reporter.captured.find("color"), std::string::npos);
    }
}

// The verification of bytes that arrive while it runs: the same result and
// the same console as over the whole file, for a good file, a wrong source,
// a cut file and a damaged one; a producer that gives up stops it.
TEST(Codec, VerificationOfArrivingBytesMatchesTheWholeFile) {
    const Image source = pattern(120, 90, 256, 5);
    const std::vector<uint8_t> file = test::compress_image(source);
    const PaletteImage right = test::palette_image_of(source);
    PaletteImage wrong = right;
    wrong.indices[4000] ^= 1;
    std::vector<uint8_t> damaged = file;
    damaged[damaged.size() / 2] ^= 0x10;
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 3));
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        const PaletteImage& against;
    };
    for (const Case& c : {Case{"good", file, right}, Case{"wrong source", file, wrong}, Case{"damaged", damaged, right},
                          Case{"cut", cut, right}}) {
        SCOPED_TRACE(c.what);
        test::TextReporter whole_console, stream_console;
        // The word "none" stands for a normal return, so comparing the two strings also catches
        // one call failing where the other succeeds.
        std::string whole_failure = "none", stream_failure = "none";
        try {
            verify_image(c.bytes.data(), c.bytes.size(), c.against, DecodeOptions{}, whole_console);
        } catch (const Failure& failure) {
            whole_failure = failure.message;
        }
        ByteStream stream(c.bytes.size() + 16);
        // Checked before the producer starts: a failed ASSERT returns from the test, and
        // destroying a joinable thread on that way out would terminate the program.
        ASSERT_TRUE(stream.valid());
        // Small pieces with pauses, so that the decoder keeps catching up.
        std::thread producer([&] {
            for (size_t at = 0; at < c.bytes.size(); at += 97) {
                stream.append(c.bytes.data() + at, std::min<size_t>(97, c.bytes.size() - at));
                // Pauses after every tenth piece, at offsets 0, 970, 1940 and so on.
                if (at % 970 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // Marks the end of the bytes, which tells a cut file from a producer that is merely
            // slow.
            stream.close();
        });
        try {
            verify_image_stream(stream, c.against, DecodeOptions{}, stream_console);
        } catch (const Failure& failure) {
            stream_failure = failure.message;
        }
        // Reached after a Failure too, because the catch above absorbs it. The join has to come
        // before stream goes out of scope, since the thread works on it by reference.
        producer.join();
        EXPECT_EQ(stream_failure, whole_failure);
        EXPECT_EQ(stream_console.captured, whole_console.captured);
    }

    ByteStream abandoned(file.size());
    abandoned.append(file.data(), file.size() / 2);
    // The call may land before the verifier starts or while it waits for the missing half; either
    // way the verification must end in a Failure, not wait forever.
    std::thread producer([&] { abandoned.abandon(); });
    test::TextReporter reporter;
    EXPECT_THROW(verify_image_stream(abandoned, right, DecodeOptions{}, reporter), Failure);
    producer.join();
}

TEST(Codec, ConsoleShowsThePhasesInOrder) {
    std::string text;
    test::compress_image(pattern(3, 25, 16, 5), FormatVersion::v1_2, &text);
    const std::string phases = "===== creating Markov model =====\n..\n===== interpolation =====\n0-gram : 1 dot\n";
    ASSERT_EQ(text.rfind("palette  ", 0), 0u) << text;
    // The phases must start right after the first newline, so the palette line is the only one
    // before them.
    EXPECT_EQ(text.find(phases), text.find('\n') + 1) << text;
    // The heading has 20 characters, then come a newline and two dots, 23 in all: nothing may be
    // printed after the encoding phase.
    EXPECT_EQ(text.substr(text.size() - 23), "===== encoding =====\n..");

    // The width lowers 1.2 to 1.1 here without the warning; effective_format
    // gives it.
    EXPECT_EQ(text.find("warning"), std::string::npos);
    test::TextReporter reporter;
    // Width 4 is the widest that is lowered. The request for 1.0 stays as it is and adds no text,
    // so the two calls together leave exactly one warning.
    const PaletteImage narrow = test::palette_image_of(pattern(4, 2, 16, 5));
    EXPECT_EQ(effective_format(narrow, FormatVersion::v1_2, reporter), FormatVersion::v1_1);
    EXPECT_EQ(effective_format(narrow, FormatVersion::v1_0, reporter), FormatVersion::v1_0);
    EXPECT_EQ(reporter.captured, "warning: too small BMP file. use version-1.1 format.\n");
}

TEST(Codec, LowMemoryModeGivesTheSameFile) {
    test::ScratchDir dir;
    for (int32_t colours : {16, 256}) {
        for (FormatVersion format : {FormatVersion::v1_0, FormatVersion::v1_2}) {
            const Image source = pattern(33, 21, colours, 7);
            EncodeOptions options;
            options.format = format;
            std::string normal_text;
            const std::vector<uint8_t> normal = test::compress_image(source, options, &normal_text);
            CountingStorage storage(dir.path());
            // The same options are used again with only the low-memory settings changed, so a
            // difference in bytes or console text can come from nothing else.
            options.low_memory = true;
            options.temp_storage = &storage;
            std::string low_text;
            EXPECT_EQ(test::compress_image(source, options, &low_text), normal);
            EXPECT_EQ(low_text, normal_text);
            // The storage is new on each pass, so the counts show one file per encoding, handed
            // back before the call returns.
            EXPECT_EQ(storage.created, 1);
            EXPECT_EQ(storage.released, 1);
        }
    }
    // Without storage low-memory mode cannot run.
    EncodeOptions options;
    options.low_memory = true;
    EXPECT_THROW(test::compress_image(pattern(5, 5, 16, 1), options), Failure);
}

TEST(TempStatisticsFile, RecordsComeBackAndAShortFileFails) {
    test::ScratchDir dir;
    // Declared before temp, so it outlives the object that is built on it.
    CountingStorage storage(dir.path());
    TempStatisticsFile temp(storage);
    std::vector<StatRecord> records(3);
    for (int i = 0; i < 3; ++i) records[static_cast<size_t>(i)] = StatRecord{i, {0.5f * i, 0.25f, 0, 0, 0, 0, 1.0f}};
    temp.stream().write(records.data(), 3 * sizeof(StatRecord));
    temp.finish_writing();
    std::vector<StatRecord> back(3);
    temp.read_back(back.data(), 3);
    // Each record is one integer and seven floats, 32 bytes, so three make the 96 compared here.
    // Comparing raw bytes demands an exact copy, not just nearly equal floats.
    EXPECT_EQ(std::memcmp(back.data(), records.data(), 96), 0);
    try {
        // Four records would need 128 bytes and the file holds 96, so the short read must be
        // reported as a Failure.
        temp.read_back(back.data(), 4);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code, 9);
        EXPECT_EQ(f.message, "TEMP file cannot open.\n");
    }
    // The release is expected from remove() itself, even after a failed read, and is counted
    // before temp is destroyed.
    temp.remove();
    EXPECT_EQ(storage.released, 1);
}

}  // namespace
}  // namespace nuvolk
