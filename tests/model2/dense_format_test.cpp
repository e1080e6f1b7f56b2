// The dense format's own layout: round trips over the shapes and palettes
// that take different paths through the model, the copies of the hot code
// against each other, and damaged or impossible input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/crc32c.h"
#include "common/failure.h"
#include "model2/format2.h"
#include "support/test_rng.h"

namespace {

using namespace nuvolk;
using namespace nuvolk::model2;

using nuvolk::test::Rng;

// Runs, repeats of the row above, a repeating tile and noise, so that the
// flag, the tree, the match model and the tile contexts all take part.
PaletteImage make_image(uint32_t width, uint32_t height, int palette_size, int used, uint64_t seed,
                        bool alpha = false) {
    Rng rng{seed};
    PaletteImage image;
    image.width = width;
    image.height = height;
    image.palette.resize(static_cast<size_t>(palette_size));
    for (PaletteEntry& e : image.palette) {
        uint32_t v = rng.next();
        e = PaletteEntry{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                         alpha ? static_cast<uint8_t>(v >> 24) : uint8_t{255}};
    }
    image.has_alpha = alpha;
    image.indices.resize(image.pixel_count());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            size_t at = static_cast<size_t>(y) * width + x;
            uint32_t r = rng.next() % 16;
            uint8_t v;
            if (r < 3 || (x == 0 && y == 0))
                v = static_cast<uint8_t>(rng.next() % static_cast<uint32_t>(used));
            else if (r < 8 && x > 0)
                v = image.indices[at - 1];
            else if (r < 12 && y > 0)
                v = image.indices[at - width];
            else
                v = static_cast<uint8_t>(((x / 3) % 5 + (y / 2) % 3) % static_cast<uint32_t>(used));
            image.indices[at] = v;
        }
    return image;
}

std::vector<uint8_t> encode(const PaletteImage& image, int level = 6, Kernels kernels = Kernels::automatic,
                            Scan scan = Scan::choose, TreeShape tree = TreeShape::choose) {
    std::vector<uint8_t> out;
    Encode2Options options;
    options.level = level;
    options.kernels = kernels;
    options.scan = scan;
    options.tree = tree;
    encode_v2(image, options, out);
    return out;
}

void expect_same(const PaletteImage& a, const PaletteImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.has_alpha, b.has_alpha);
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.source_extra, b.source_extra);
    EXPECT_TRUE(a.indices == b.indices);
}

void expect_round_trip(const PaletteImage& image, Scan scan = Scan::choose, TreeShape tree = TreeShape::choose) {
    std::vector<uint8_t> bytes = encode(image, 6, Kernels::automatic, scan, tree);
    expect_same(decode_v2(bytes.data(), bytes.size(), {}), image);
}

int failure_code(const std::vector<uint8_t>& bytes, Decode2Options options = {}) {
    try {
        decode_v2(bytes.data(), bytes.size(), options);
    } catch (const Failure& f) {
        return f.code;
    }
    return 0;
}

TEST(DenseFormat, RoundTripsEveryNarrowWidth) {
    for (Scan scan : {Scan::raster, Scan::serpentine})
        for (uint32_t width = 1; width <= 9; ++width)
            for (uint32_t height : {1u, 2u, 7u}) {
                SCOPED_TRACE(testing::Message() << width << " x " << height << ", scan " << static_cast<int>(scan));
                expect_round_trip(make_image(width, height, 6, 6, width * 31 + height), scan);
            }
}

TEST(DenseFormat, RoundTripsEveryPaletteSize) {
    // Full use and partial use (unused entries are stored but not in the tree).
    for (int size : {1, 2, 3, 16, 17, 256})
        for (int used : {size, (size + 1) / 2}) {
            SCOPED_TRACE(testing::Message() << size << " entries, " << used << " used");
            expect_round_trip(make_image(37, 23, size, used, static_cast<uint64_t>(size * 7 + used)));
        }
}

// Colour tables as tools write them: the palette coder treats repeats of the
// entry before apart, and predicts from earlier entries.
TEST(DenseFormat, RoundTripsColourTablesOfEveryShape) {
    using Table = std::vector<PaletteEntry>;
    auto ramp = [](int n, int r, int g, int b, int dr, int dg, int db) {
        Table t;
        for (int i = 0; i < n; ++i)
            t.push_back({static_cast<uint8_t>(r + dr * i), static_cast<uint8_t>(g + dg * i),
                         static_cast<uint8_t>(b + db * i), 255});
        return t;
    };
    auto with_tail = [](Table t, size_t size, PaletteEntry fill) {
        t.resize(size, fill);
        return t;
    };
    Table repeats;  // runs of repeated entries inside the table, used ones too
    for (int i = 0; i < 40; ++i) repeats.push_back({static_cast<uint8_t>(i / 4 * 20), 7, static_cast<uint8_t>(i / 3), 255});
    Table alpha = ramp(24, 10, 200, 30, 9, -5, 3);  // neighbours that differ only in alpha
    for (size_t i = 0; i < alpha.size(); ++i) {
        if (i % 2) alpha[i] = alpha[i - 1];
        alpha[i].alpha = static_cast<uint8_t>(i < 12 ? 255 : 255 - 20 * (i % 3));
    }
    struct Case {
        const char* name;
        Table table;
        int used;
        bool alpha;
    };
    const Case cases[] = {
        {"grey ramp", ramp(256, 0, 0, 0, 1, 1, 1), 256, false},
        {"ramps by steps", with_tail(ramp(16, 20, 60, 200, 28, 17, -21), 32, PaletteEntry{9, 9, 9, 255}), 12, false},
        {"zero tail", with_tail(ramp(7, 30, 80, 130, 33, -11, 5), 256, PaletteEntry{0, 0, 0, 255}), 7, false},
        {"repeat tail, all used", with_tail(ramp(3, 1, 2, 3, 50, 60, 70), 17, PaletteEntry{5, 6, 7, 255}), 17, false},
        {"repeats inside", repeats, 30, false},
        {"one entry", ramp(1, 40, 50, 60, 0, 0, 0), 1, false},
        {"alpha", alpha, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaletteImage image = make_image(23, 11, static_cast<int>(c.table.size()), c.used, c.table.size());
        image.palette = c.table;
        image.has_alpha = c.alpha;
        expect_round_trip(image);
        // Without pixels no entry is used: the repeats are coded apart from it.
        PaletteImage empty = image;
        empty.width = empty.height = 0;
        empty.indices.clear();
        expect_round_trip(empty);
    }
}

TEST(DenseFormat, ZeroEntriesAfterTheUsedOnesCostLittle) {
    // The unused tail of a 256-entry table (zeros) against the same image
    // with only its used entries: the bitmap and the repeats, a few bytes.
    PaletteImage image = make_image(16, 16, 8, 8, 3);
    const size_t few = encode(image).size();
    image.palette.resize(256, PaletteEntry{0, 0, 0, 255});
    const size_t full = encode(image).size();
    EXPECT_LE(full, few + 8);
}

TEST(DenseFormat, RoundTripsTreesSplitByFrequency) {
    // One colour on most pixels pulls the top splits away from the median
    // (sent in the tree section); the rest of the tree stays median.
    for (int size : {4, 17, 150}) {
        SCOPED_TRACE(testing::Message() << size << " colours");
        PaletteImage image = make_image(41, 29, size, size, static_cast<uint64_t>(size));
        for (size_t i = 0; i < image.indices.size(); ++i)
            if (i % 7 != 0) image.indices[i] = static_cast<uint8_t>(size - 1);
        expect_round_trip(image);
    }
}

// Colour k on about 1/(k + 1) of the pixels (log-uniform), in short runs,
// so that a tree split by frequency puts the rare colours below depth 8.
PaletteImage skewed(uint32_t width, uint32_t height, int size, uint64_t seed) {
    PaletteImage image = make_image(width, height, size, size, seed);
    Rng rng{seed};
    const double top = std::log2(static_cast<double>(size));
    for (size_t i = 0; i < image.indices.size(); ++i) {
        if (i % width != 0 && rng.next() % 4 == 0) {
            image.indices[i] = image.indices[i - 1];
            continue;
        }
        const double u = (rng.next() % 4096) / 4096.0;
        image.indices[i] = static_cast<uint8_t>(std::min(size - 1, static_cast<int>(std::exp2(u * top)) - 1));
    }
    return image;
}

// The depth of the deepest leaf of the deep tree balanced by the image's
// colour counts (about what the encoder builds).
int deepest_leaf(const PaletteImage& image) {
    std::array<uint64_t, 256> count{};
    for (uint8_t v : image.indices) ++count[v];
    std::array<bool, 256> used{};
    for (int c = 0; c < 256; ++c) used[static_cast<size_t>(c)] = count[static_cast<size_t>(c)] > 0;
    auto choose = [&](const ChosenSplit& split, const int* colours, int n) {
        uint64_t total = 0, left = 0;
        for (int i = 0; i < n; ++i) total += count[static_cast<size_t>(colours[i])];
        int m = 0;
        while (m < split.lo || (m < split.hi && 2 * (left + count[static_cast<size_t>(colours[m])]) <= total))
            left += count[static_cast<size_t>(colours[m++])];
        return m;
    };
    const ColourTree tree = build_colour_tree(image.palette, used, false, choose, false, true);
    return *std::max_element(tree.depth_of.begin(), tree.depth_of.end());
}

TEST(DenseFormat, RoundTripsDeepTrees) {
    // Either shape on the same images: a skewed full palette (decisions at
    // depths 8 to 11, in the third bucket), a skewed small one, and one
    // colour on most pixels (a chain down one side).
    PaletteImage full = skewed(67, 59, 256, 5);
    ASSERT_GT(deepest_leaf(full), 9);
    PaletteImage few = skewed(40, 31, 17, 6);
    PaletteImage dominant = make_image(41, 29, 150, 150, 7);
    for (size_t i = 0; i < dominant.indices.size(); ++i)
        if (i % 7 != 0) dominant.indices[i] = 149;
    for (TreeShape shape : {TreeShape::shallow, TreeShape::deep})
        for (const PaletteImage* image : {&full, &few, &dominant}) {
            SCOPED_TRACE(testing::Message() << image->palette.size() << " colours, shape " << static_cast<int>(shape));
            expect_round_trip(*image, Scan::choose, shape);
        }
}

// Sheets of 24 x 16 cells: each cell takes, within its columns [x0, x1) and
// rows [y0, y1), the pixels of the first cell of from (of the same width;
// it may be image itself, whose first cell then stays as it is).
constexpr uint32_t CELL_WIDTH = 24, CELL_HEIGHT = 16;

void repeat_first_cell(PaletteImage& image, const PaletteImage& from, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint32_t cx = x % CELL_WIDTH, cy = y % CELL_HEIGHT;
            if (cx >= x0 && cx < x1 && cy >= y0 && cy < y1)
                image.indices[static_cast<size_t>(y) * image.width + x] =
                    from.indices[static_cast<size_t>(cy) * image.width + cx];
        }
}

void expect_cells_found(const PaletteImage& image) {
    uint16_t px = 0, py = 0;
    detect_periods(image, px, py);
    EXPECT_EQ(px, CELL_WIDTH);
    EXPECT_EQ(py, CELL_HEIGHT);
}

TEST(DenseFormat, RoundTripsTallEmptyAndLargeImages) {
    expect_round_trip(make_image(1, 5000, 16, 16, 1));
    expect_round_trip(make_image(0, 0, 4, 4, 2));
    expect_round_trip(make_image(0, 9, 4, 4, 3));
    expect_round_trip(make_image(9, 0, 4, 4, 4));
    expect_round_trip(make_image(65535, 2, 200, 200, 5));
    // A tiled image large enough for the period search.
    PaletteImage tiled = make_image(320, 200, 12, 12, 6);
    repeat_first_cell(tiled, tiled, 0, 20, 0, 12);
    expect_cells_found(tiled);
    expect_round_trip(tiled, Scan::raster);
    // Coded serpentine, the tile contexts look back along the row the other way.
    expect_round_trip(tiled, Scan::serpentine);
}

TEST(DenseFormat, FindsTheCellsOfASheetThatIsMostlyBackground) {
    // Small sprites on a plain background, one per 24 x 16 cell: the
    // background's own repeats (at every lag) must not hide the cells.
    PaletteImage noise = make_image(320, 200, 12, 12, 7);
    PaletteImage sheet = noise;
    std::fill(sheet.indices.begin(), sheet.indices.end(), uint8_t{0});
    repeat_first_cell(sheet, noise, 8, 14, 5, 10);
    expect_cells_found(sheet);
}

TEST(DenseFormat, KeepsAlphaAndSourceBytes) {
    PaletteImage image = make_image(40, 30, 20, 20, 7, true);
    image.source = SourceKind::png;
    image.source_extra.assign(300, 0);
    for (size_t i = 0; i < image.source_extra.size(); ++i) image.source_extra[i] = static_cast<uint8_t>(i * 13);
    expect_round_trip(image);
    // Without alpha, whatever alpha the entries carry is not stored.
    PaletteImage opaque = make_image(40, 30, 20, 20, 7, false);
    std::vector<uint8_t> bytes = encode(opaque);
    expect_same(decode_v2(bytes.data(), bytes.size(), {}), opaque);
}

TEST(DenseFormat, HigherLevelsNeverCostMore) {
    PaletteImage image = make_image(200, 120, 30, 30, 8);
    std::vector<uint8_t> quick = encode(image, 1), thorough = encode(image, 9);
    EXPECT_LE(thorough.size(), quick.size());
    expect_same(decode_v2(thorough.data(), thorough.size(), {}), image);
}

// The configuration byte sits after the header fields and an empty extra.
constexpr size_t CONFIG_AT = 8;

TEST(DenseFormat, NoiseIsCodedWithoutTheModel) {
    // Uniform noise over 3 of 5 entries (uneven shares at the root) and
    // over 256: the coding without a model wins and costs log2(used) bits a
    // pixel, and damage is still reported.
    for (int used : {3, 256}) {
        SCOPED_TRACE(testing::Message() << used << " used");
        PaletteImage image = make_image(100, 80, used == 3 ? 5 : 256, used, static_cast<uint64_t>(used));
        Rng rng{static_cast<uint64_t>(used) * 77};
        for (uint8_t& v : image.indices) v = static_cast<uint8_t>(rng.next() % static_cast<uint32_t>(used));
        const std::vector<uint8_t> bytes = encode(image);
        ASSERT_GT(bytes.size(), CONFIG_AT);
        EXPECT_EQ(bytes[CONFIG_AT], 0);
        expect_same(decode_v2(bytes.data(), bytes.size(), {}), image);
        const double bound = (used == 3 ? 1.585 : 8.0) * 8000 / 8 + 4 * image.palette.size() + 16;
        EXPECT_LT(static_cast<double>(bytes.size()), bound);
        for (size_t size : {bytes.size() / 2, bytes.size() - 5}) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
            EXPECT_EQ(failure_code(cut), exit_code::DATA_EXHAUSTED) << "size " << size;
        }
    }
}

TEST(DenseFormat, AModelBehindOnlyAtTheStartKeepsGoing) {
    // Noise on the top quarter, then what the model codes far better than
    // the plain coding: runs, or the band of noise again and again (whose
    // neighbours are as unlike as noise's). The model runs behind the plain
    // coding's share for the first rows; it must not give up there.
    for (const bool repeated : {false, true}) {
        SCOPED_TRACE(repeated ? "noise repeated" : "noise, then runs");
        PaletteImage image = make_image(160, 160, 256, 256, 5);
        Rng rng{91};
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) {
                const size_t at = static_cast<size_t>(y) * image.width + x;
                uint8_t& v = image.indices[at];
                if (y < 40) v = static_cast<uint8_t>(rng.next());
                else v = repeated ? image.indices[at - 40 * image.width] : static_cast<uint8_t>((x / 16 + y / 8) % 7);
            }
        const std::vector<uint8_t> bytes = encode(image);
        ASSERT_GT(bytes.size(), CONFIG_AT);
        EXPECT_NE(bytes[CONFIG_AT], 0);
        EXPECT_LT(bytes.size(), 160 * 160 / 2);  // the plain coding needs 160 x 160
        expect_same(decode_v2(bytes.data(), bytes.size(), {}), image);
    }
}

TEST(DenseFormat, EveryCopyOfTheHotCodeGivesTheSameBits) {
    std::vector<Kernels> kernels = {Kernels::generic, Kernels::scalar};
    if (avx2_available()) kernels.push_back(Kernels::avx2);
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        // Random streams: noise-heavy images over several palette sizes.
        Rng rng{seed};
        int size = 2 + static_cast<int>(rng.next() % 255);
        PaletteImage image = make_image(61 + seed * 10, 47, size, size, seed * 1000);
        for (uint8_t& v : image.indices)
            if (rng.next() % 3 == 0) v = static_cast<uint8_t>(rng.next() % static_cast<uint32_t>(size));
        // Odd seeds coded serpentine; seeds 3 and 4 on a deep tree.
        const Scan scan = seed & 1 ? Scan::serpentine : Scan::raster;
        const TreeShape shape = seed >= 3 ? TreeShape::deep : TreeShape::shallow;
        if (seed >= 3) image = skewed(image.width, image.height, size, seed);
        std::vector<uint8_t> reference = encode(image, 6, Kernels::generic, scan, shape);
        ASSERT_NE(reference[CONFIG_AT], 0);  // the model ran
        EXPECT_EQ((reference[CONFIG_AT] & 16) != 0, scan == Scan::serpentine);
        for (Kernels k : kernels) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", kernels " << static_cast<int>(k));
            EXPECT_EQ(encode(image, 6, k, scan, shape), reference);
            Decode2Options options;
            options.kernels = k;
            expect_same(decode_v2(reference.data(), reference.size(), options), image);
        }
    }
}

// Smooth hills dithered to 16 levels of a red-green ramp by
// error diffusion, left to right on every row or serpentine.
PaletteImage dithered(bool serpentine) {
    const uint32_t w = 256, h = 256;
    PaletteImage image;
    image.width = w;
    image.height = h;
    for (int i = 0; i < 16; ++i)
        image.palette.push_back(PaletteEntry{static_cast<uint8_t>(i * 17), static_cast<uint8_t>(i * 16), 40, 255});
    image.indices.resize(image.pixel_count());
    std::vector<int32_t> err(static_cast<size_t>(w + 2) * 2, 0);
    for (uint32_t y = 0; y < h; ++y) {
        int32_t* cur = &err[(y & 1) * (w + 2) + 1];
        int32_t* next = &err[((y + 1) & 1) * (w + 2) + 1];
        std::fill(next - 1, next + w + 1, 0);
        const bool back = serpentine && (y & 1);
        const int step = back ? -1 : 1;
        for (uint32_t i = 0; i < w; ++i) {
            const int x = static_cast<int>(back ? w - 1 - i : i);
            // Smooth hills over 0 .. 15 levels, in 1/16 of a level.
            const int hx = (x % 96) - 48, hy = (static_cast<int>(y) % 80) - 40;
            const int32_t want = 24 + (hx * hx + hy * hy) * 200 / (48 * 48 + 40 * 40) + cur[x] / 16;
            const int32_t level = std::clamp((want + 8) / 16, 0, 15);
            image.indices[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = static_cast<uint8_t>(level);
            const int32_t e = want - level * 16;
            cur[x + step] += 7 * e;
            next[x - step] += 3 * e;
            next[x] += 5 * e;
            next[x + step] += e;
        }
    }
    return image;
}

TEST(DenseFormat, ChoosesSerpentineForSerpentineDithering) {
    for (bool serpentine : {false, true}) {
        SCOPED_TRACE(serpentine ? "serpentine dithering" : "raster dithering");
        const PaletteImage image = dithered(serpentine);
        const std::vector<uint8_t> bytes = encode(image);
        EXPECT_EQ((bytes[CONFIG_AT] & 16) != 0, serpentine);
        expect_same(decode_v2(bytes.data(), bytes.size(), {}), image);
    }
}

// The coded bytes of fixed images, so that work meant to leave the stream
// alone (speed, refactoring) cannot change it on both sides unnoticed: a
// round trip stays green when the encoder and the decoder change alike.
// A deliberate model change updates these figures.
TEST(DenseFormat, CodesFixedImagesToTheSameBytes) {
    struct Case {
        const char* name;
        PaletteImage image;
        Scan scan;
        TreeShape tree;
        int level;
        size_t size;
        uint32_t crc;
    };
    const Case cases[] = {
        {"256 entries, 200 used", make_image(64, 48, 256, 200, 11), Scan::raster, TreeShape::shallow, 6, 2457, 0xee706ba9u},
        {"full palette, deep tree", make_image(72, 40, 256, 256, 12), Scan::raster, TreeShape::deep, 6, 2438, 0x59c98cfbu},
        {"16 colours, serpentine", dithered(true), Scan::serpentine, TreeShape::shallow, 6, 2200, 0xdcfcb4b2u},
        {"alpha, encoder's choices", make_image(33, 30, 40, 37, 13, true), Scan::choose, TreeShape::choose, 9, 603, 0xf4a93278u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = encode(c.image, c.level, Kernels::automatic, c.scan, c.tree);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(crc32c(0, bytes.data(), bytes.size()), c.crc);
    }
}

TEST(DenseFormat, DamageIsReportedNeverDecodedWrongly) {
    PaletteImage image = make_image(20, 16, 16, 16, 9);
    const std::vector<uint8_t> bytes = encode(image);
    // Every truncation, and a byte changed at every position.
    for (size_t size = 0; size < bytes.size(); ++size) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
        int code = failure_code(cut);
        EXPECT_TRUE(code == exit_code::DATA_EXHAUSTED || code == exit_code::GENERAL) << "size " << size << ": " << code;
    }
    // A changed byte is reported, or (the closing byte of the coded stream
    // need not be read in full) changes nothing.
    size_t reported = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] ^= 0x21;
        try {
            expect_same(decode_v2(damaged.data(), damaged.size(), {}), image);
        } catch (const Failure& f) {
            EXPECT_NE(f.code, 0);
            ++reported;
        }
    }
    EXPECT_GE(reported, bytes.size() - 1);
    // Bytes added after the end move the checksum.
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(failure_code(longer), exit_code::DATA_EXHAUSTED);
}

TEST(DenseFormat, RefusesWhatItCannotHoldOrAfford) {
    PaletteImage wide = make_image(65536, 1, 2, 2, 10);
    std::vector<uint8_t> out;
    EXPECT_THROW(encode_v2(wide, {}, out), Failure);
    PaletteImage stray = make_image(4, 4, 3, 3, 11);
    stray.indices[5] = 7;
    EXPECT_THROW(encode_v2(stray, {}, out), Failure);

    const std::vector<uint8_t> bytes = encode(make_image(64, 64, 8, 8, 12));
    Decode2Options small;
    small.memory_budget = 1 << 20;
    EXPECT_EQ(failure_code(bytes, small), exit_code::NO_MEMORY);
    Decode2Options few;
    few.max_pixels = 4095;
    EXPECT_EQ(failure_code(bytes, few), exit_code::GENERAL);
    Encode2Options tight;
    tight.memory_budget = 1 << 20;
    EXPECT_THROW(encode_v2(make_image(64, 64, 8, 8, 12), tight, out), Failure);
}

}  // namespace
