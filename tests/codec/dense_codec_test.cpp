// Format 2.0 through the codec's one way in and out: the classic prefix that
// every classic reader refuses, the header a reader sees first, and damage
// reported with its exit code.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/container.h"
#include "codec/dense_container.h"
#include "common/failure.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

PaletteImage sample_image(uint32_t width, uint32_t height, size_t colours, bool alpha) {
    PaletteImage image;
    image.width = width;
    image.height = height;
    image.palette = test::sample_palette(colours, 3);
    if (alpha)
        for (size_t i = 0; i < colours; ++i) image.palette[i].alpha = static_cast<uint8_t>(i * 37);
    image.has_alpha = alpha;
    image.indices = test::sample_indices(image.pixel_count(), static_cast<uint32_t>(colours), 4);
    image.source = SourceKind::gif;
    image.source_extra = {1, 2, 3};
    return image;
}

std::vector<uint8_t> encode_dense_file(const PaletteImage& image) {
    EncodeOptions options;
    options.format = FormatVersion::v2_0;
    MemorySink sink;
    test::TextReporter reporter;
    encode_image(image, options, sink, reporter);
    return sink.bytes;
}

TEST(DenseCodec, RoundTripWithAnnouncedLineAndHeader) {
    // Sides above 4095 and an odd palette size: what the classic formats
    // cannot hold.
    const PaletteImage image = sample_image(4100, 3, 5, true);
    const std::vector<uint8_t> file = encode_dense_file(image);
    test::TextReporter reporter;
    const PaletteImage back = decode_image(file.data(), file.size(), {}, reporter);
    EXPECT_EQ(reporter.captured, "4100 x 3   5 color (2.0-format)\n");
    EXPECT_EQ(back.palette, image.palette);
    EXPECT_EQ(back.indices, image.indices);
    EXPECT_EQ(back.source_extra, image.source_extra);
    const ImageInfo info = read_image_info(file.data(), std::min<size_t>(file.size(), 256));
    EXPECT_EQ(info.width, 4100u);
    EXPECT_EQ(info.height, 3u);
    EXPECT_EQ(info.colour_count, 5u);
    EXPECT_EQ(info.format, FormatVersion::v2_0);
    EXPECT_EQ(info.source, SourceKind::gif);
    verify_image(file.data(), file.size(), image, {}, reporter);
    PaletteImage other = image;
    other.palette[2].alpha ^= 1;
    EXPECT_THROW(verify_image(file.data(), file.size(), other, {}, reporter), Failure);
}

TEST(DenseCodec, ClassicReadersStopAtVersionBitTwo) {
    // The classic decoder reads width and height below 4096, then version
    // bits 1 and 2; bit 2 set is a later format, which no classic row reads.
    const std::vector<uint8_t> file = encode_dense_file(sample_image(4097 + 30, 20, 16, false));
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file[0], 'Z');
    EXPECT_EQ(file[1], 'q');
    ArithDecoder decoder(file.data(), file.size(), 2);
    const ContainerHeader header = read_container_header(decoder);
    EXPECT_EQ(header.width, 31u);
    EXPECT_EQ(header.height, 20u);
    EXPECT_EQ(header.version_bits & 0b101, 0b101);
    EXPECT_EQ(header.colour_count, 0u);
    for (uint8_t bits : {uint8_t{0b101}, uint8_t{0b111}})
        for (uint32_t colours : {16u, 256u}) EXPECT_EQ(find_stored_format(bits, colours), nullptr);
    // After the prefix comes the dense layout, from the first byte on.
    EXPECT_EQ(dense_prefix(4127, 20), std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(dense_prefix(31, 20).size())));
}

TEST(DenseCodec, DamageEndsWithItsExitCode) {
    const std::vector<uint8_t> file = encode_dense_file(sample_image(30, 20, 16, false));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
        const char* message;
    };
    std::vector<uint8_t> flipped = file;
    flipped[file.size() / 2] ^= 0x10;
    std::vector<uint8_t> crc = file;
    crc.back() ^= 1;
    std::vector<uint8_t> prefix = file;
    prefix[3] ^= 0x80;
    const Case cases[] = {
        // Decoding runs past the end ("invalid") or ends with the wrong sum.
        {"pixel byte", flipped, 3, nullptr},
        {"checksum", crc, 3, "damaged ZQX file.\n"},
        {"cut after the prefix", std::vector<uint8_t>(file.begin(), file.begin() + 12), 3, "invalid ZQX file.\n"},
        {"cut in the body", std::vector<uint8_t>(file.begin(), file.end() - 9), 3, nullptr},
        // Either no longer the prefix of a 2.0 file (9), or one of other
        // sides, which the layout contradicts (3).
        {"prefix", prefix, -1, nullptr},
    };
    for (const Case& c : cases) {
        test::TextReporter reporter;
        try {
            decode_image(c.bytes.data(), c.bytes.size(), {}, reporter);
            ADD_FAILURE() << c.what << " decoded";
        } catch (const Failure& f) {
            if (c.code < 0) {
                EXPECT_TRUE(f.code == 3 || f.code == 9) << c.what << ": " << f.code;
            } else {
                EXPECT_EQ(f.code, c.code) << c.what;
            }
            if (c.message != nullptr) {
                EXPECT_EQ(f.message, c.message) << c.what;
            }
            EXPECT_FALSE(f.message.empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace nuvolk
