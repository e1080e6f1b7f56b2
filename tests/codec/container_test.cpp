#include "codec/container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/palette_section.h"
#include "common/failure.h"
#include "common/output_stream.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

// Runs the decoder on a file and returns the exit code it failed with, or 0.
// The console text is what the program would print: the decoder's lines,
// then the failure's message.
int decode_code(const std::vector<uint8_t>& file, std::string* console_text = nullptr, uint64_t max_pixels = UINT64_MAX,
                bool verify = false) {
    test::TextReporter reporter;
    DecodeOptions options;
    options.max_pixels = max_pixels;
    options.announce = !verify;
    int code = 0;
    try {
        decode_image(file.data(), file.size(), options, reporter);
    } catch (const Failure& failure) {
        code = failure.code;
        reporter.captured += failure.message;
    }
    if (console_text) *console_text = reporter.captured;
    return code;
}

// A file holding the magic, the header and the palette section of image in
// the given format, closed right after them.
std::vector<uint8_t> header_file(const Image& image, int32_t format) {
    const FormatDescriptor& row =
        *find_format(static_cast<FormatVersion>(format), static_cast<uint32_t>(image.colour_count));
    MemorySink sink;
    OutputStream out(sink);
    out.put('Z');
    out.put('q');
    ArithEncoder encoder(out);
    write_container_header(encoder, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), row);
    code_palette(encoder, image, plan_palette(image, row, false));
    encoder.finish();
    out.flush();
    return sink.bytes;
}

TEST(Container, HeaderRoundTripPerFormatAndColourCount) {
    struct Case {
        int32_t width, height, colours, format;
    };
    for (Case c : {Case{1, 1, 16, 0}, Case{4095, 3, 16, 1}, Case{7, 4095, 16, 2},
                   Case{0, 9, 256, 0}, Case{300, 0, 256, 1}, Case{5, 6, 256, 2}}) {
        Image image;
        image.width = c.width;
        image.height = c.height;
        image.set_colour_count(c.colours);
        for (int32_t i = 0; i < 3 * c.colours; ++i) image.palette[i] = (i * 31) % 256;
        std::string text;
        decode_code(header_file(image, c.format), &text);
        // The format line comes from the decoded header; what follows it
        // depends on the (absent) pixel body.
        std::string line = std::to_string(c.width) + " x " + std::to_string(c.height) + "   " +
                           std::to_string(c.colours) + " color (1." + std::to_string(c.format) + "-format)\n";
        EXPECT_EQ(text.substr(0, line.size()), line);
    }
}

TEST(Container, VersionFieldCodings) {
    Image image;
    image.width = 2;
    image.height = 3;
    image.set_colour_count(256);
    // width, height, the version bits, the colour bit.
    const std::vector<std::vector<std::pair<int32_t, int32_t>>> expected = {
        {{2, 4096}, {3, 4096}, {0, 2}, {1, 2}},
        {{2, 4096}, {3, 4096}, {1, 2}, {0, 2}, {0, 2}, {1, 2}},
        {{2, 4096}, {3, 4096}, {1, 2}, {0, 2}, {1, 2}, {1, 2}},
    };
    for (int32_t format : {0, 1, 2}) {
        MemorySink sink;
        OutputStream out(sink);
        out.put('Z');
        out.put('q');
        ArithEncoder encoder(out);
        write_container_header(encoder, 2, 3, *find_format(static_cast<FormatVersion>(format), 256));
        encoder.finish();
        out.flush();
        EXPECT_EQ(sink.bytes, test::coded_file(expected[static_cast<size_t>(format)])) << "format " << format;
    }
}

TEST(Container, Failures) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int code;
        const char* console;
    };
    std::vector<uint8_t> bad_first = test::coded_file({{1, 4096}, {1, 4096}, {0, 2}, {0, 2}});
    bad_first[0] = 'z';
    std::vector<uint8_t> bad_second = test::coded_file({{1, 4096}});
    bad_second[1] = 'Q';
    const Case cases[] = {
        {"empty", {}, 2, "invalid ZQX file.\n"},
        {"one byte", {'Z'}, 2, "invalid ZQX file.\n"},
        {"first byte", bad_first, 2, "invalid ZQX file.\n"},
        {"second byte", bad_second, 2, "invalid ZQX file.\n"},
        // The width needs more than the four zero bytes supplied past the end.
        {"magic only", {'Z', 'q'}, 3, "invalid ZQX file.\n"},
        // Version bits 1 1 (the third bit is read before the test), but not
        // the prefix of a 2.0 file.
        {"later format", test::coded_file({{8, 4096}, {8, 4096}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}), 9,
         "no support ZQX format.\n"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(decode_code(c.file, &text), c.code) << c.what;
        EXPECT_EQ(text, c.console) << c.what;
    }
}

TEST(Container, PixelLimitIsOutOfMemory) {
    Image image;
    image.width = 100;
    image.height = 100;
    image.set_colour_count(16);
    std::string text;
    EXPECT_EQ(decode_code(header_file(image, 2), &text, 9999, true), 4);
    EXPECT_EQ(text, "out of memory.\n");
}

TEST(Container, WeightSectionIsExact) {
    QuantizedWeights q{};
    for (int k = 0; k < 8; ++k) {
        int32_t sum = 0;
        for (int j = 0; j < k; ++j) {
            q.q[k][j] = 1 + (k * 7919 + j * 104729) % (65535 / 8);
            sum += q.q[k][j];
        }
        q.q[k][k] = 65536 - sum;
    }
    for (int32_t first : {1, 300, 65535}) {
        q.q[1][0] = first;
        q.q[1][1] = 65536 - first;
        MemorySink sink;
        OutputStream out(sink);
        out.put('Z');
        out.put('q');
        ArithEncoder encoder(out);
        write_weight_section(encoder, q);
        encoder.finish();
        out.flush();

        // 28 values of total 65536, in the order (1,0), (2,0), (2,1), ...
        std::vector<std::pair<int32_t, int32_t>> values;
        for (int k = 1; k < 8; ++k)
            for (int j = 0; j < k; ++j) values.push_back({q.q[k][j], 65536});
        EXPECT_EQ(values.size(), 28u);
        EXPECT_EQ(sink.bytes, test::coded_file(values));

        ArithDecoder decoder(sink.bytes.data(), sink.bytes.size(), 2);
        InterpolationWeights w = read_weight_section(decoder);
        EXPECT_EQ(w.w[0][0], 1.0);
        EXPECT_EQ(w.w[1][0], first / 65536.0);
        EXPECT_EQ(w.w[1][1], (65536 - first) / 65536.0);
        for (int k = 1; k < 8; ++k)
            for (int j = 0; j <= k; ++j) EXPECT_EQ(w.w[k][j], q.q[k][j] / 65536.0) << k << "," << j;
    }
}

TEST(Container, RenumberingSection) {
    auto coded = [&](const std::array<uint8_t, 16>& order) {
        MemorySink sink;
        OutputStream out(sink);
        out.put('Z');
        out.put('q');
        ArithEncoder encoder(out);
        write_renumbering_section(encoder, order);
        encoder.finish();
        out.flush();
        return sink.bytes;
    };
    // The identity codes fifteen zeros of totals 16 down to 2.
    std::array<uint8_t, 16> identity;
    for (int i = 0; i < 16; ++i) identity[i] = static_cast<uint8_t>(i);
    std::vector<std::pair<int32_t, int32_t>> zeros;
    for (int i = 0; i < 15; ++i) zeros.push_back({0, 16 - i});
    EXPECT_EQ(coded(identity), test::coded_file(zeros));

    // Reversed: always the last of the remaining list.
    std::array<uint8_t, 16> reversed;
    for (int i = 0; i < 16; ++i) reversed[i] = static_cast<uint8_t>(15 - i);
    std::vector<std::pair<int32_t, int32_t>> lasts;
    for (int i = 0; i < 15; ++i) lasts.push_back({15 - i, 16 - i});
    EXPECT_EQ(coded(reversed), test::coded_file(lasts));

    std::array<uint8_t, 16> mixed = {3, 0, 15, 7, 1, 2, 14, 4, 5, 13, 6, 12, 8, 11, 9, 10};
    for (const auto& order : {identity, reversed, mixed}) {
        std::vector<uint8_t> bytes = coded(order);
        ArithDecoder decoder(bytes.data(), bytes.size(), 2);
        EXPECT_EQ(read_renumbering_section(decoder), order);
    }
}

TEST(Container, DamagedFilesEndWithADescribedFailureOrAnImage) {
    // Headers of every kind followed by noise; a small pixel cap keeps each
    // run short. Pixel decoders are involved, so any described exit code is
    // accepted; what must not happen is a crash or a hang.
    uint32_t seed = 99;
    for (int round = 0; round < 200; ++round) {
        Image image;
        image.width = 1 + round % 13;
        image.height = 1 + round % 7;
        image.set_colour_count(round % 2 ? 256 : 16);
        std::vector<uint8_t> file = header_file(image, round % 3);
        file.resize(file.size() - 1);
        for (int i = 0; i < 64; ++i) {
            seed = seed * 1664525u + 1013904223u;
            file.push_back(static_cast<uint8_t>(seed >> 24));
        }
        int code = decode_code(file, nullptr, 4096, round % 4 == 0);
        EXPECT_TRUE(code == 0 || code == 3 || code == 4 || code == 8 || code == 9) << code;
    }
}

}  // namespace
}  // namespace nuvolk
