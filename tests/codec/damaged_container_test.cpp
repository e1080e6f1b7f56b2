// Real compressed files of every format and colour count, damaged bit by bit:
// each damaged file must decode to some image or end with a described
// failure, the same way for decompression and for verification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec.h"
#include "common/failure.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

struct Kind {
    int32_t colours;
    FormatVersion format;
};
using enum FormatVersion;
const Kind KINDS[] = {{16, v1_0}, {16, v1_1}, {16, v1_2}, {256, v1_0}, {256, v1_1}, {256, v1_2}};

std::string kind_name(const Kind& kind) {
    return std::to_string(kind.colours) + " colours, format 1." + std::to_string(static_cast<int>(kind.format));
}

// A small picture with repeats and noise, coded completely in memory. Its
// palette holds few distinct values and ends in zeros, so that the file
// stays short.
std::vector<uint8_t> valid_file(const Kind& kind, int32_t width, int32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    image.set_colour_count(kind.colours);
    image.pixels.resize(image.pixel_count());
    uint32_t seed = 77;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 16;
        image.pixels[i] = static_cast<uint8_t>(r % 8 == 0 ? r % static_cast<uint32_t>(kind.colours) : (i / 3) % 5);
    }
    for (int32_t i = 0; i < 48; ++i) image.palette[i] = 51 * ((i * 7) % 6);
    return test::compress_image(image, kind.format);
}

struct Outcome {
    int code = 0;
    std::string console;
};

Outcome decode(const std::vector<uint8_t>& file, bool verify) {
    Outcome outcome;
    test::TextReporter reporter;
    DecodeOptions options;
    options.max_pixels = 1 << 16;
    options.announce = !verify;
    try {
        PaletteImage decoded = decode_image(file.data(), file.size(), options, reporter);
        EXPECT_EQ(decoded.indices.size(), decoded.pixel_count());
    } catch (const Failure& failure) {
        outcome.code = failure.code;
        reporter.captured += failure.message;
    }
    outcome.console = reporter.captured;
    return outcome;
}

// A failure must carry its own message as the last console line.
bool described(const Outcome& o) {
    switch (o.code) {
        case 0: return true;
        case 2:
        case 3: return o.console.ends_with("invalid ZQX file.\n");
        case 4: return o.console.ends_with("out of memory.\n");
        case 8: return o.console.ends_with("out of hash space.\n") || o.console.ends_with("out of table space.\n");
        case 9: return o.console.ends_with("no support ZQX format.\n");
        default: return false;
    }
}

void check_damaged(const std::vector<uint8_t>& file, const std::string& what) {
    const Outcome restored = decode(file, false);
    const Outcome verified = decode(file, true);
    EXPECT_TRUE(described(restored)) << what << ": code " << restored.code << ", " << restored.console;
    EXPECT_EQ(verified.code, restored.code) << what;
}

TEST(DamagedContainer, EverySingleBitFlip) {
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind_name(kind));
        const std::vector<uint8_t> good = valid_file(kind, 9, 7);
        ASSERT_EQ(decode(good, true).code, 0);
        for (size_t bit = 0; bit < 8 * good.size(); ++bit) {
            std::vector<uint8_t> file = good;
            file[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            check_damaged(file, "bit " + std::to_string(bit));
        }
    }
}

TEST(DamagedContainer, RandomDamageAndCutsOfLargerFiles) {
    uint32_t seed = 5;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind_name(kind));
        const std::vector<uint8_t> good = valid_file(kind, 40, 30);
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> file = good;
            // A few flipped bits, a run of overwritten bytes, or both, some
            // of them with the file cut after the damage.
            const int flips = static_cast<int>(next() % 4);
            for (int i = 0; i < flips; ++i) file[2 + next() % (file.size() - 2)] ^= static_cast<uint8_t>(1 << next() % 8);
            if (round % 2) {
                const size_t at = 2 + next() % (file.size() - 2);
                for (size_t i = at; i < file.size() && i < at + 6; ++i) file[i] = static_cast<uint8_t>(next());
            }
            if (round % 3 == 0) file.resize(2 + next() % (file.size() - 2));
            check_damaged(file, "round " + std::to_string(round));
        }
    }
}

}  // namespace
}  // namespace nuvolk
