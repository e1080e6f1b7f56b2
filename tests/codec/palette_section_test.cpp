/*
 * Codes palettes into memory and checks three views of the result: the size report on the console,
 * the raw symbols in the stream, and the palette read back. code runs planning, reporting and
 * coding in that order and returns both outputs; decode takes the bytes through the real reader,
 * while read_values looks at the same bytes without it. The remaining helpers build palettes that
 * steer the choice between level, adaptive and plain coding.
 */
#include "codec/palette_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "common/output_stream.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

struct Coded {
    std::string console;
    std::vector<uint8_t> bytes;  // "Zq" then the coded section, as in a file
};

// The lookup result is dereferenced without a check, so format and colour count must be a pair
// that find_format knows.
const FormatDescriptor& row(int32_t format, int32_t colours) {
    return *find_format(static_cast<FormatVersion>(format), static_cast<uint32_t>(colours));
}

Coded code(const Image& image, int32_t format, bool no_compression = false) {
    test::TextReporter reporter;
    MemorySink sink;
    OutputStream out(sink);
    out.put('Z');
    out.put('q');
    ArithEncoder encoder(out);
    const PalettePlan plan = plan_palette(image, row(format, image.colour_count), no_compression);
    report_palette_plan(plan, reporter);
    code_palette(encoder, image, plan);
    // finish has to come before flush: it puts the coder's last bits into the output stream, and
    // flush then passes the buffered bytes to the sink that is read below.
    encoder.finish();
    out.flush();
    return {reporter.captured, sink.bytes};
}

Palette decode(const Coded& coded, int32_t colours, int32_t format) {
    ArithDecoder decoder(coded.bytes.data(), coded.bytes.size(), 2);
    Image image;
    image.set_colour_count(colours);
    decode_palette(decoder, image, row(format, colours));
    return image.palette;
}

// The flag and the values as a plain reader of the given totals sees them.
std::vector<int32_t> read_values(const Coded& coded, int32_t count, int32_t total) {
    ArithDecoder decoder(coded.bytes.data(), coded.bytes.size(), 2);
    std::vector<int32_t> values;
    int32_t flag = decoder.decode_target(2);
    // A value v of a given total is the interval [v, v + 1). decode_target only finds it; this
    // call moves the decoder past it.
    decoder.decode_interval(flag, flag + 1, 2);
    values.push_back(flag);
    // A count of 0 leaves just the flag, which is how the tests ask which coding was chosen.
    for (int32_t i = 0; i < count; ++i) {
        int32_t v = decoder.decode_target(total);
        decoder.decode_interval(v, v + 1, total);
        values.push_back(v);
    }
    return values;
}

Image with_palette(int32_t colours, const std::vector<int32_t>& components) {
    Image image;
    image.set_colour_count(colours);
    for (size_t i = 0; i < components.size(); ++i) image.palette[i] = components[i];
    return image;
}

Image grey_levels() {
    std::vector<int32_t> c;
    // The levels are 0, 17, 34 and so on to 15 x 17 = 255, so each component divided by 17 gives a
    // value from 0 to 15.
    for (int32_t g = 0; g < 16; ++g) c.insert(c.end(), {17 * g, 17 * g, 17 * g});
    return with_palette(16, c);
}

// 256 entries alternating black and white: two distinct component values.
Image black_and_white() {
    std::vector<int32_t> c;
    for (int32_t i = 0; i < 256; ++i) c.insert(c.end(), 3, i % 2 ? 255 : 0);
    return with_palette(256, c);
}

Image scattered(int32_t colours) {
    std::vector<int32_t> c;
    // 97 is odd, so the remainders repeat only after 256 steps: with 256 colours each byte value
    // appears exactly three times in the 768 components.
    for (int32_t i = 0; i < 3 * colours; ++i) c.push_back((i * 97 + 13) % 256);
    return with_palette(colours, c);
}

void expect_round_trip(const Image& image, int32_t format, const Coded& coded) {
    Palette back = decode(coded, image.colour_count, format);
    for (int32_t i = 0; i < 3 * image.colour_count; ++i) ASSERT_EQ(back[i], image.palette[i]) << "component " << i;
}

TEST(PaletteSection, GreyLevelsUseTheLevelCodingOnlyInFormat12) {
    Image image = grey_levels();
    Coded levels = code(image, 2);
    // 48 components with 16 possible values take 4 bits each: 192 bits or 24 bytes, with the flag
    // left out of the figure.
    EXPECT_EQ(levels.console, "palette   24.00\n");
    std::vector<int32_t> expected = {1};
    for (int32_t g = 0; g < 16; ++g) expected.insert(expected.end(), {g, g, g});
    EXPECT_EQ(read_values(levels, 48, 16), expected);
    expect_round_trip(image, 2, levels);

    // The same palette in format 1.1 is adaptive (size from an independent reading).
    Coded adaptive = code(image, 1);
    EXPECT_EQ(adaptive.console, "palette   36.78  <   48.00\n");
    // Flag 0 means adaptive coding; flag 1 means values of equal width, either levels or full
    // bytes.
    EXPECT_EQ(read_values(adaptive, 0, 2)[0], 0);
    expect_round_trip(image, 1, adaptive);
}

TEST(PaletteSection, OneComponentOffTheLevelsIsNotLevelCoded) {
    Image image = grey_levels();
    // Component 20 is the third one of colour 6 and was 6 x 17 = 102; 128 lies between the levels
    // 119 and 136.
    image.palette[20] = 128;
    Coded coded = code(image, 2);
    EXPECT_EQ(coded.console.substr(0, 9), "palette  ");
    EXPECT_NE(coded.console.find("<"), std::string::npos);
    EXPECT_EQ(read_values(coded, 0, 2)[0], 0);
    expect_round_trip(image, 2, coded);
}

TEST(PaletteSection, NoCompressionOptionPerFormat) {
    Image image = grey_levels();
    for (int32_t format : {0, 1}) {
        Coded coded = code(image, format, true);
        // The sign tells which coding was taken, not how the numbers compare: 36.78 is the smaller
        // size, yet the option forces plain coding and prints >.
        EXPECT_EQ(coded.console, "palette   36.78  >   48.00\n") << "format " << format;
        std::vector<int32_t> expected = {1};
        for (int32_t g = 0; g < 16; ++g) expected.insert(expected.end(), {17 * g, 17 * g, 17 * g});
        EXPECT_EQ(read_values(coded, 48, 256), expected);
        expect_round_trip(image, format, coded);
    }
    // Format 1.2 only warns; the section is the one coded without the option.
    for (const Image& other : {grey_levels(), scattered(256)}) {
        Coded with = code(other, 2, true);
        Coded without = code(other, 2, false);
        EXPECT_EQ(with.console, "warning: version-1.2 format cannot use -p option.\n" + without.console);
        EXPECT_EQ(with.bytes, without.bytes);
    }
}

TEST(PaletteSection, PlainWhenAdaptiveIsNotSmallerInOlderFormats) {
    // Every component distinct in 48: a = 1, so the adaptive size exceeds the plain one.
    std::vector<int32_t> c;
    // The values run from 1 to 236 and fit a byte; 1 is no multiple of 17, so level coding is out
    // in format 1.2 as well.
    for (int32_t i = 0; i < 48; ++i) c.push_back(5 * i + 1);
    Image image = with_palette(16, c);
    for (int32_t format : {0, 1}) {
        Coded coded = code(image, format);
        EXPECT_NE(coded.console.find(">"), std::string::npos);
        EXPECT_EQ(read_values(coded, 0, 2)[0], 1);
        expect_round_trip(image, format, coded);
    }
    // Format 1.2 codes it adaptively all the same, with the parameter at 255.
    Coded coded = code(image, 2);
    EXPECT_NE(coded.console.find("<"), std::string::npos);
    std::vector<int32_t> head = read_values(coded, 1, 256);
    EXPECT_EQ(head[0], 0);
    EXPECT_EQ(head[1], 255);
    expect_round_trip(image, 2, coded);
}

TEST(PaletteSection, Format12With256ColoursIsAlwaysAdaptive) {
    // Black and white are both multiples of 17, yet with 256 colours format 1.2 still writes flag
    // 0.
    for (const Image& image : {scattered(256), black_and_white()}) {
        Coded coded = code(image, 2);
        EXPECT_EQ(read_values(coded, 0, 2)[0], 0);
        EXPECT_NE(coded.console.find("<"), std::string::npos) << coded.console;
        expect_round_trip(image, 2, coded);
    }
}

TEST(PaletteSection, BlackAndWhite256ColourPalette) {
    Image image = black_and_white();
    // Format 1.2 stores the parameter 1 instead of 0, which would leave the
    // second value no room; the size is the one of the stored parameter.
    Coded coded = code(image, 2);
    EXPECT_EQ(coded.console, "palette  100.65  <  768.00\n");
    EXPECT_EQ(read_values(coded, 1, 256)[1], 1);
    expect_round_trip(image, 2, coded);
    // Older formats see an infinite adaptive size and code it plainly.
    for (int32_t format : {0, 1}) {
        Coded plain = code(image, format);
        EXPECT_EQ(plain.console, "palette     inf  >  768.00\n");
        expect_round_trip(image, format, plain);
    }
}

TEST(PaletteSection, SingleValuePaletteKeepsParameterZero) {
    Image image = with_palette(256, std::vector<int32_t>(768, 7));
    for (int32_t format : {0, 2}) {
        Coded coded = code(image, format);
        // 2.00 bytes are what two values of total 256 take at 8 bits each, so repeating the 7 adds
        // nothing visible to the size.
        EXPECT_EQ(coded.console, "palette    2.00  <  768.00\n");
        EXPECT_EQ(read_values(coded, 1, 256)[1], 0);
        expect_round_trip(image, format, coded);
    }
}

TEST(PaletteSection, DamagedStreamsDecodeToSomePaletteOrRunOut) {
    // Arbitrary bytes after the magic: the reader ends with a palette or
    // with the data running out, never with anything else.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = {'Z', 'q'};
        size_t length = 2 + round % 900;
        for (size_t i = 0; i < length; ++i) {
            // Unsigned overflow wraps, which makes the bytes the same on each run; bits 16 to 23
            // are taken because the low bits of such a generator repeat quickly.
            seed = seed * 1103515245u + 12345u;
            bytes.push_back(static_cast<uint8_t>(seed >> 16));
        }
        for (int32_t colours : {16, 256}) {
            for (int32_t format : {0, 2}) {
                try {
                    Palette p = decode({"", bytes}, colours, format);
                    for (int32_t i = 0; i < 3 * colours; ++i) {
                        ASSERT_GE(p[i], 0);
                        ASSERT_LE(p[i], 255);
                    }
                } catch (const Failure& failure) {
                    // Code 3 is the failure the decoder raises when it runs out of data.
                    ASSERT_EQ(failure.code, 3);
                }
            }
        }
    }
}

}  // namespace
}  // namespace nuvolk
