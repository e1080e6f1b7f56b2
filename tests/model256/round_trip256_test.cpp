#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coder/arith_coder.h"
#include "common/failure.h"
#include "common/settings.h"
#include "fixtures256.h"
#include "model256/pixel_coder256_v10.h"
#include "model256/pixel_coder256_v12.h"

namespace nuvolk {
namespace {

using test::Pattern;

std::vector<uint8_t> encode(const Image& image, const InterpolationWeights& weights, int32_t format,
                            Console& console) {
    OutputStream out(console);
    ArithEncoder encoder(out);
    if (format == FORMAT_1_2) encode_pixels_256_v12(encoder, image, weights, console);
    else encode_pixels_256_v10(encoder, image, weights, format, console);
    encoder.finish();
    out.flush();
    return out.memory();
}

Image decode(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, const InterpolationWeights& weights,
             int32_t format, Console& console) {
    Image image = test::make_image(width, height, 256, std::vector<uint8_t>(static_cast<size_t>(width) * height, 77));
    ArithDecoder decoder(console, bytes.data(), bytes.size(), 0);
    if (format == FORMAT_1_2) decode_pixels_256_v12(decoder, image, weights, console);
    else decode_pixels_256_v10(decoder, image, weights, format, console);
    return image;
}

const int32_t FORMATS[] = {FORMAT_1_0, FORMAT_1_1, FORMAT_1_2};

TEST(RoundTrip256, SmallImagesInEveryFormat) {
    const Pattern patterns[] = {Pattern::NOISE, Pattern::FEW_COLOURS, Pattern::GRADIENT, Pattern::TILES,
                                Pattern::HIGH_MODE, Pattern::CONSTANT};
    int32_t seed = 0;
    for (int32_t format : FORMATS) {
        for (Pattern pattern : patterns) {
            for (int32_t width = 1; width <= 9; ++width) {
                for (int32_t height = 1; height <= 3; ++height) {
                    ++seed;
                    Image image = test::make_pattern(pattern, width, height, seed);
                    InterpolationWeights weights = test::make_weights(seed);
                    Console console;
                    std::vector<uint8_t> bytes = encode(image, weights, format, console);
                    Image back = decode(bytes, width, height, weights, format, console);
                    ASSERT_EQ(back.pixels, image.pixels) << "format 1." << format << " "
                                                         << test::pattern_name(pattern) << " " << width << "x"
                                                         << height;
                }
            }
        }
    }
}

TEST(RoundTrip256, LargerImagesReachTableFormAndEveryOrder) {
    const Pattern patterns[] = {Pattern::NOISE, Pattern::SPARSE_NOISE, Pattern::GRADIENT, Pattern::TILES,
                                Pattern::HIGH_MODE, Pattern::FEW_COLOURS};
    const int32_t sizes[][2] = {{64, 48}, {5, 200}, {1, 300}, {300, 2}};
    int32_t seed = 100;
    for (int32_t format : FORMATS) {
        for (Pattern pattern : patterns) {
            for (const auto& size : sizes) {
                ++seed;
                Image image = test::make_pattern(pattern, size[0], size[1], seed);
                InterpolationWeights weights = test::make_weights(seed);
                Console console;
                std::vector<uint8_t> bytes = encode(image, weights, format, console);
                Image back = decode(bytes, size[0], size[1], weights, format, console);
                ASSERT_EQ(back.pixels, image.pixels) << "format 1." << format << " " << test::pattern_name(pattern)
                                                     << " " << size[0] << "x" << size[1];
            }
        }
    }
}

TEST(RoundTrip256, PredictableImagesCompress) {
    // A sanity check that the model predicts: a tiled picture codes in far
    // fewer bytes than its pixels, the formats differ in their bytes.
    Image image = test::make_pattern(Pattern::TILES, 60, 45);
    InterpolationWeights weights = test::make_weights(5);
    std::vector<std::vector<uint8_t>> coded;
    for (int32_t format : FORMATS) {
        Console console;
        coded.push_back(encode(image, weights, format, console));
        EXPECT_LT(coded.back().size(), image.pixel_count() / 4) << "format 1." << format;
    }
    EXPECT_NE(coded[0], coded[1]);
    EXPECT_NE(coded[1], coded[2]);
}

TEST(RoundTrip256, RowProgressInBothDirections) {
    Image image = test::make_pattern(Pattern::GRADIENT, 2, 61);
    InterpolationWeights weights = test::make_weights(3);
    const std::string expected = "   0 .......... .......... .......... .......... .......... \n"
                                 "  50 .......... .";
    for (int32_t format : FORMATS) {
        Console encoding;
        std::vector<uint8_t> bytes = encode(image, weights, format, encoding);
        EXPECT_EQ(encoding.captured(), expected) << "format 1." << format;
        Console decoding;
        decode(bytes, 2, 61, weights, format, decoding);
        EXPECT_EQ(decoding.captured(), expected) << "format 1." << format;
    }
}

TEST(RoundTrip256, DamagedDataOrWeightsEndWithoutFault) {
    // Whatever the bytes and weights, a decoder ends with some image or with
    // the coder's exhaustion failure; run under the sanitizers this also
    // shows that nothing undefined happens on the way.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> bytes(40 + rng() % 400);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        InterpolationWeights weights = seed % 3 == 0 ? test::make_weights(seed) : test::make_damaged_weights(seed);
        for (int32_t format : FORMATS) {
            Console console;
            try {
                decode(bytes, 23, 17, weights, format, console);
            } catch (const Failure& f) {
                EXPECT_EQ(f.code, exit_code::DATA_EXHAUSTED);
            }
        }
    }
    // A valid stream decoded with damaged weights.
    Image image = test::make_pattern(Pattern::HIGH_MODE, 30, 20);
    Console console;
    std::vector<uint8_t> bytes = encode(image, test::make_weights(9), FORMAT_1_0, console);
    for (uint32_t seed = 20; seed < 24; ++seed) {
        for (int32_t format : FORMATS) {
            try {
                decode(bytes, 30, 20, test::make_damaged_weights(seed), format, console);
            } catch (const Failure& f) {
                EXPECT_EQ(f.code, exit_code::DATA_EXHAUSTED);
            }
        }
    }
}

}  // namespace
}  // namespace nuvolk
