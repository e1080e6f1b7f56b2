/*
 * Checks that encode_pixels_16 and decode_pixels_16 undo each other for the three Coder16 values
 * used here, and that the encoder sends exactly the intervals expected of it. encode() and
 * decode() wrap the two calls with in-memory data and hand back bytes or pixels, plus the console
 * text on request. Two tests feed hand-computed intervals to a second ArithEncoder and compare the
 * bytes, which catches a change made to both directions alike that a round trip would miss. Image
 * size, weights and coder reach decode() only as arguments, so a round trip must pass the same
 * ones to both sides.
 */
#include "model16/pixel_coder16.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/output_stream.h"
#include "support/test_support.h"

#include "common/failure.h"
#include "model16/sample_images16.h"

namespace nuvolk {
namespace {

using test::NamedImage;

std::vector<uint8_t> encode(const Image& image, const InterpolationWeights& weights, Coder16 coder,
                            std::string* console_text = nullptr) {
    test::TextReporter console;
    MemorySink out_sink;
    OutputStream out(out_sink);
    ArithEncoder encoder(out);
    encode_pixels_16(encoder, image, weights, coder, console);
    // The bytes are complete only after finish() has ended the arithmetic code and flush() has
    // passed the buffered output to the sink, in that order.
    encoder.finish();
    out.flush();
    if (console_text != nullptr) *console_text = console.captured;
    return out_sink.bytes;
}

Image decode(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, const InterpolationWeights& weights,
             Coder16 coder, std::string* console_text = nullptr) {
    test::TextReporter console;
    Image image = test::make_image(width, height, 16, {});
    // 0xAA is 170, which is no 16-colour index, so a pixel the decoder failed to write shows up in
    // the comparisons.
    std::fill(image.pixels.begin(), image.pixels.end(), 0xAA);
    ArithDecoder decoder(bytes.data(), bytes.size(), 0);
    decode_pixels_16(decoder, image, weights, coder, console);
    if (console_text != nullptr) *console_text = console.captured;
    return image;
}

// The samples include images with no pixels at all, one of them with 25 rows of width 0, so the
// row loops are also tried without columns.
TEST(PixelCoder16, RoundTripsEveryImageInEveryFormat) {
    const std::vector<InterpolationWeights> weight_tables = test::sample_weights();
    for (const NamedImage& sample : test::sample_images16()) {
        for (Coder16 coder : {Coder16::index_order, Coder16::predicted_first, Coder16::predicted_fixed}) {
            for (size_t t = 0; t < weight_tables.size(); ++t) {
                SCOPED_TRACE(sample.name + " coder " + std::to_string(static_cast<int>(coder)) + " weights " + std::to_string(t));
                const Image& image = sample.image;
                const std::vector<uint8_t> bytes = encode(image, weight_tables[t], coder);
                const Image decoded = decode(bytes, image.width, image.height, weight_tables[t], coder);
                EXPECT_EQ(decoded.pixels, image.pixels);
            }
        }
    }
}

// Nothing has been counted before the first pixel, so the 16 indices share the total of 2^24
// equally, 2^20 each. Index 15, for example, gets [15728640, 16777216), which ends exactly at the
// total.
TEST(PixelCoder16, FirstPixelTakesOneSixteenthOfTheInterval) {
    const InterpolationWeights weights = test::sample_weights()[1];
    for (Coder16 coder : {Coder16::index_order, Coder16::predicted_first, Coder16::predicted_fixed}) {
        for (int index : {0, 1, 7, 8, 15}) {
            SCOPED_TRACE("coder " + std::to_string(static_cast<int>(coder)) + " index " + std::to_string(index));
            const Image image = test::make_image(1, 1, 16, {static_cast<uint8_t>(index)});
            MemorySink out_sink;
    OutputStream out(out_sink);
            ArithEncoder expected(out);
            if (coder == Coder16::predicted_fixed) {
                expected.encode_interval_fixed(index << 20, (index + 1) << 20);
            } else {
                expected.encode_interval(index << 20, (index + 1) << 20, FIXED_TOTAL);
            }
            expected.finish();
            out.flush();
            EXPECT_EQ(encode(image, weights, coder), out_sink.bytes);
        }
    }
}

// In a flat image every pixel after the first has the full context of the
// first (top order 7, predicted index 0), and every other index keeps only
// its uniform share W[0] / 16: the interval of index 0 is [0, 2^24 - 15 x
// 16 x q0).
TEST(PixelCoder16, FlatImageLeavesOtherIndicesTheirUniformShare) {
    const InterpolationWeights weights = test::sample_weights()[0];
    // 8192 / 65536 is a weight of 1/8, and a sixteenth of that share of 2^24 is 16 x 8192 = 131072
    // for each index. The other 15 take 1966080 together, so index 0 ends at 14811136.
    const int32_t q0 = 8192;  // set 7 of the equal weights
    const Image image = test::make_image(5, 2, 16, std::vector<uint8_t>(10, 0));
    for (Coder16 coder : {Coder16::index_order, Coder16::predicted_first, Coder16::predicted_fixed}) {
        MemorySink out_sink;
    OutputStream out(out_sink);
        ArithEncoder expected(out);
        for (int p = 0; p < 10; ++p) {
            // The interval stays the same from the second pixel on: index 0 has all the counts in
            // every order, so its probability there is 1 however many pixels were seen.
            const int32_t high = p == 0 ? 1 << 20 : FIXED_TOTAL - 15 * 16 * q0;
            if (coder == Coder16::predicted_fixed) {
                expected.encode_interval_fixed(0, high);
            } else {
                expected.encode_interval(0, high, FIXED_TOTAL);
            }
        }
        expected.finish();
        out.flush();
        EXPECT_EQ(encode(image, weights, coder), out_sink.bytes) << "coder " << static_cast<int>(coder);
    }
}

// With 60 rows the short form gives one dot per ten rows, six in all. The long form gives one dot
// per row in groups of ten, and starts a new line with the row number after 50 rows. The encoder
// is checked with one coder, the decoder with all three.
TEST(PixelCoder16, ProgressForms) {
    const InterpolationWeights weights = test::sample_weights()[0];
    const Image image = test::image16(3, 60, [](int32_t x, int32_t y, uint32_t&) -> uint32_t { return x + y; });
    std::string encoder_text;
    const std::vector<uint8_t> v11 = encode(image, weights, Coder16::predicted_first, &encoder_text);
    EXPECT_EQ(encoder_text, "......");
    std::string text;
    decode(v11, 3, 60, weights, Coder16::predicted_first, &text);
    EXPECT_EQ(text, "   0 .......... .......... .......... .......... .......... \n  50 .......... ");
    decode(encode(image, weights, Coder16::index_order), 3, 60, weights, Coder16::index_order, &text);
    EXPECT_EQ(text, "   0 .......... .......... .......... .......... .......... \n  50 .......... ");
    decode(encode(image, weights, Coder16::predicted_fixed), 3, 60, weights, Coder16::predicted_fixed, &text);
    EXPECT_EQ(text, "......");
}

// Damaged data decodes to some image of valid indices without failing
// (until the data runs out) and without undefined behaviour.
TEST(PixelCoder16, DamagedDataDecodesToValidIndices) {
    // Relies on the large image being the last of the samples.
    const Image image = test::sample_images16().back().image;
    const InterpolationWeights weights = test::sample_weights()[1];
    // Weights whose last entries are negative, as a damaged weight section
    // can give them.
    const int32_t wild_q[8][8] = {{}, {65535}, {0, 65535}, {65535, 65535, 65535}, {0, 0, 0, 0},
                                  {65535, 1, 65535, 1, 65535}, {9, 65535, 9, 65535, 9, 65535},
                                  {65535, 65535, 65535, 65535, 65535, 65535, 65535}};
    // The last entry of each set is what is left of 65536, so three entries of 65535 leave
    // -131069, a weight of about -2. The set of four zeros also gives entry 0 no share at all.
    const InterpolationWeights wild = test::weights_from(wild_q);
    for (Coder16 coder : {Coder16::index_order, Coder16::predicted_first, Coder16::predicted_fixed}) {
        std::vector<uint8_t> bytes = encode(image, weights, coder);
        uint32_t rng = 5;
        // Only every seventh byte is altered, and the fixed seed makes a failure repeatable.
        for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] ^= static_cast<uint8_t>(test::next_random(rng));
        bytes.resize(bytes.size() + 100000, 0x5A);  // enough data not to run out
        // The data was encoded with the first weights, so the wild ones also make the decoder's
        // intervals differ from the encoder's.
        for (const InterpolationWeights& w : {weights, wild}) {
            const Image decoded = decode(bytes, image.width, image.height, w, coder);
            for (uint8_t p : decoded.pixels) ASSERT_LT(p, 16);
        }
    }
}

}  // namespace
}  // namespace nuvolk
