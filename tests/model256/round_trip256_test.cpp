/*
 * Checks that the 256-colour pixel coder gives back the image it was fed, for the three Coder256
 * values listed here. encode chains an arithmetic encoder, an output stream and a byte sink;
 * decode starts from a filler image of the stated size and lets the decoder overwrite it. The
 * size, the weights and the coder choice are handed to decode again by the caller, so a test has
 * to pass matching values for a faithful round trip. Further tests look at compressed size, at the
 * progress text, and at how decoding ends on damaged input.
 */
#include <gtest/gtest.h>

#include "common/output_stream.h"

#include "support/test_support.h"

#include <string>
#include <vector>

#include "coder/arith_coder.h"
#include "common/failure.h"
#include "fixtures256.h"
#include "model256/pixel_coder256.h"

namespace nuvolk {
namespace {

using test::Pattern;

// The closing order matters: the encoder finishes into the stream, the stream is flushed into the
// sink, and the bytes are read last. Reading them earlier could lose the end of the code.
std::vector<uint8_t> encode(const Image& image, const InterpolationWeights& weights, Coder256 coder,
                            Reporter& console) {
    MemorySink out_sink;
    OutputStream out(out_sink);
    ArithEncoder encoder(out);
    encode_pixels_256(encoder, image, weights, coder, console);
    encoder.finish();
    out.flush();
    return out_sink.bytes;
}

// Each pixel starts as 77, so one that the decoder never writes shows up as a mismatch unless the
// original happens to be 77 there. A Failure thrown while decoding passes straight through to the
// caller.
Image decode(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, const InterpolationWeights& weights,
             Coder256 coder, Reporter& console) {
    Image image = test::make_image(width, height, 256, std::vector<uint8_t>(static_cast<size_t>(width) * height, 77));
    ArithDecoder decoder(bytes.data(), bytes.size(), 0);
    decode_pixels_256(decoder, image, weights, coder, console);
    return image;
}

// The order counts in PredictableImagesCompress, which compares the output of neighbouring entries
// by index.
const Coder256 CODERS[] = {Coder256::plain, Coder256::mode_first, Coder256::block_search};

TEST(RoundTrip256, SmallImagesInEveryFormat) {
    const Pattern patterns[] = {Pattern::NOISE, Pattern::FEW_COLOURS, Pattern::GRADIENT, Pattern::TILES,
                                Pattern::HIGH_MODE, Pattern::CONSTANT};
    int32_t seed = 0;
    for (Coder256 coder : CODERS) {
        for (Pattern pattern : patterns) {
            // In images this small most pixels touch a border, where some neighbours fall outside
            // the picture.
            for (int32_t width = 1; width <= 9; ++width) {
                for (int32_t height = 1; height <= 3; ++height) {
                    // Raised before use, so the seeds run from 1 to 486 (3 coders, 6 patterns, 27
                    // sizes) and two coders never get the same seed.
                    ++seed;
                    Image image = test::make_pattern(pattern, width, height, seed);
                    InterpolationWeights weights = test::make_weights(seed);
                    test::TextReporter console;
                    std::vector<uint8_t> bytes = encode(image, weights, coder, console);
                    Image back = decode(bytes, width, height, weights, coder, console);
                    ASSERT_EQ(back.pixels, image.pixels) << "coder " << static_cast<int>(coder) << " "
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
    for (Coder256 coder : CODERS) {
        for (Pattern pattern : patterns) {
            for (const auto& size : sizes) {
                // The failure message leaves out the seed, but the loop position gives it: 24 per
                // coder and 4 per pattern, starting at 101. The second coder's first image
                // therefore uses 125.
                ++seed;
                Image image = test::make_pattern(pattern, size[0], size[1], seed);
                InterpolationWeights weights = test::make_weights(seed);
                test::TextReporter console;
                std::vector<uint8_t> bytes = encode(image, weights, coder, console);
                Image back = decode(bytes, size[0], size[1], weights, coder, console);
                ASSERT_EQ(back.pixels, image.pixels) << "coder " << static_cast<int>(coder) << " " << test::pattern_name(pattern)
                                                     << " " << size[0] << "x" << size[1];
            }
        }
    }
}

TEST(RoundTrip256, PredictableImagesCompress) {
    // A sanity check that the model predicts: a tiled picture codes in far
    // fewer bytes than its pixels, the coders differ in their bytes.
    Image image = test::make_pattern(Pattern::TILES, 60, 45);
    InterpolationWeights weights = test::make_weights(5);
    std::vector<std::vector<uint8_t>> coded;
    for (Coder256 coder : CODERS) {
        test::TextReporter console;
        coded.push_back(encode(image, weights, coder, console));
        // 60 by 45 is 2700 pixels, so each stream must stay below 675 bytes.
        EXPECT_LT(coded.back().size(), image.pixel_count() / 4) << "coder " << static_cast<int>(coder);
    }
    // Equal streams here would suggest that the coder argument had no effect.
    EXPECT_NE(coded[0], coded[1]);
    EXPECT_NE(coded[1], coded[2]);
}

TEST(RoundTrip256, RowProgressInBothDirections) {
    Image image = test::make_pattern(Pattern::GRADIENT, 2, 61);
    InterpolationWeights weights = test::make_weights(3);
    // One dot stands for one row, with a space after ten and a new line after fifty, labelled with
    // its first row number. The 61 rows give 50 dots and then 11.
    const std::string expected = "   0 .......... .......... .......... .......... .......... \n"
                                 "  50 .......... .";
    for (Coder256 coder : CODERS) {
        test::TextReporter encoding;
        std::vector<uint8_t> bytes = encode(image, weights, coder, encoding);
        EXPECT_EQ(encoding.captured, expected) << "coder " << static_cast<int>(coder);
        test::TextReporter decoding;
        // The decoded image is dropped, as just the progress text matters here.
        decode(bytes, 2, 61, weights, coder, decoding);
        EXPECT_EQ(decoding.captured, expected) << "coder " << static_cast<int>(coder);
    }
}

TEST(RoundTrip256, DamagedDataOrWeightsEndWithoutFault) {
    // Whatever the bytes and weights, a decoder ends with some image or with
    // the coder's exhaustion failure; run under the sanitizers this also
    // shows that nothing undefined happens on the way.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        // Between 40 and 439 bytes. The fixed seed makes a failing case repeatable.
        std::vector<uint8_t> bytes(40 + rng() % 400);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        // Seeds 3, 6, 9 and 12 pair random bytes with well-formed weights; the other eight use
        // damaged ones.
        InterpolationWeights weights = seed % 3 == 0 ? test::make_weights(seed) : test::make_damaged_weights(seed);
        for (Coder256 coder : CODERS) {
            test::TextReporter console;
            try {
                decode(bytes, 23, 17, weights, coder, console);
            } catch (const Failure& f) {
                EXPECT_EQ(f.code, exit_code::DATA_EXHAUSTED);
            }
        }
    }
    // A valid stream decoded with damaged weights.
    Image image = test::make_pattern(Pattern::HIGH_MODE, 30, 20);
    test::TextReporter console;
    // Encoded by the plain coder, so two of the three decoding passes below have the wrong coder
    // as well as the wrong weights.
    std::vector<uint8_t> bytes = encode(image, test::make_weights(9), Coder256::plain, console);
    for (uint32_t seed = 20; seed < 24; ++seed) {
        for (Coder256 coder : CODERS) {
            try {
                decode(bytes, 30, 20, test::make_damaged_weights(seed), coder, console);
            } catch (const Failure& f) {
                EXPECT_EQ(f.code, exit_code::DATA_EXHAUSTED);
            }
        }
    }
}

}  // namespace
}  // namespace nuvolk
