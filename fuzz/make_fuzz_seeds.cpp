// Writes seed corpora for the fuzz targets: small valid compressed files of
// every format and colour count, their BMP files, and round-trip inputs; PNG,
// GIF and BMP-variant files for the image readers.
// usage: make_fuzz_seeds DIR   (creates DIR/decode, DIR/bmp, DIR/roundtrip,
//                               DIR/png, DIR/gif, DIR/bmp_variants)
#include <spng.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/dense_container.h"
#include "model2/format2.h"
#include "common/failure.h"
#include "fuzz_support.h"
#include "image/bmp.h"
#include "image/gif_file.h"
#include "image/png_file.h"

namespace {
// Mode wb truncates, so a second run into the same directory replaces the seeds of the same names.
// An empty vector gives a file of no bytes.
void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The result depends on the arguments alone, so every run makes the same picture. colours must lie
// between 1 and 256: it is the divisor for the indices, and an index has to fit one byte. Entries
// differ at least in their second component, which is i itself. The palette is built first because
// it needs the seed as passed in, before the pixel loop advances it.
nuvolk::PaletteImage sample_image(uint32_t width, uint32_t height, size_t colours, uint32_t seed) {
    nuvolk::PaletteImage image;
    image.width = width;
    image.height = height;
    for (size_t i = 0; i < colours; ++i)
        image.palette.push_back({static_cast<uint8_t>(i * 37 + seed), static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 255});
    for (size_t i = 0; i < image.pixel_count(); ++i) {
        // A linear congruential step; the unsigned product wraps modulo 2^32. The low bits of such
        // a generator repeat after short periods, so the next line uses only bits 16 and up.
        seed = seed * 1103515245u + 12345u;
        // About a third of the pixels take a pseudo-random index, the others the repeating
        // sequence i % colours, so the picture has both regular structure and noise. Both forms
        // stay below colours.
        image.indices.push_back(static_cast<uint8_t>((seed >> 16) % 3 == 0 ? (seed >> 20) % colours : i % colours));
    }
    return image;
}

// A PNG of another colour type than the writer's, packed rows given.
std::vector<uint8_t> other_png(uint32_t width, uint32_t height, uint8_t colour_type, uint8_t depth, bool interlaced,
                               const std::vector<uint8_t>& rows) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{width, height, depth, colour_type, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)};
    spng_set_ihdr(ctx, &ihdr);
    // A PNG of colour type 3 must carry a PLTE chunk. Its 16 entries cover all values a 4-bit
    // index can take, so no pixel can point past the table.
    if (colour_type == 3) {
        spng_plte plte{};
        plte.n_entries = 16;
        for (int i = 0; i < 16; ++i) plte.entries[i] = {static_cast<uint8_t>(i * 16), 7, static_cast<uint8_t>(i), 255};
        spng_set_plte(ctx, &plte);
    }
    size_t length = 0;
    // SPNG_FMT_PNG means the rows are already in the file's own sample layout, so rows must hold
    // exactly height times the packed row size, each row rounded up to whole bytes. This holds for
    // interlaced output too: the library splits the passes itself.
    int error = spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    // The buffer now belongs to this function and outlives the context, which is why the context
    // can go first and free() comes after the copy. After an error the buffer stays null and the
    // result is an empty vector.
    void* buffer = error ? nullptr : spng_get_png_buffer(ctx, &length, &error);
    spng_ctx_free(ctx);
    std::vector<uint8_t> file;
    if (buffer) file.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    std::free(buffer);
    return file;
}

// A BMP of a 40-byte (or OS/2 12-byte) header, table entries of 4 (3) bytes.
std::vector<uint8_t> variant_bmp(uint32_t info_size, uint16_t width, uint16_t height, uint16_t bits,
                                 uint32_t compression, size_t entries, const std::vector<uint8_t>& pixels) {
    const size_t entry = info_size == 12 ? 3 : 4;
    const size_t masks = compression == 3 ? 12 : 0;
    // Where the pixels start: file header, info header, colour masks, table. A 40-byte header with
    // 256 entries gives 14 + 40 + 0 + 4 * 256 = 1078; a 12-byte one gives 14 + 12 + 3 * 256 = 794.
    const size_t offset = 14 + info_size + masks + entry * entries;
    std::vector<uint8_t> b(offset, 0);
    // Stores the low n bytes of v in little-endian order, as BMP requires. It does not grow b, so
    // it may only write below offset.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, static_cast<uint32_t>(offset + pixels.size()), 4);
    put(10, static_cast<uint32_t>(offset), 4);
    put(14, info_size, 4);
    // The 12-byte header has 16-bit sides, the 40-byte one 32-bit sides, which moves the plane
    // count and the bit depth. Header fields not set here stay 0. A colours-used field of 0 means
    // a full table, so entries must be 2 to the power of bits for the indexed depths.
    if (info_size == 12) {
        put(18, width, 2);
        put(20, height, 2);
        put(22, 1, 2);
        put(24, bits, 2);
    } else {
        put(18, width, 4);
        put(22, height, 4);
        put(26, 1, 2);
        put(28, bits, 2);
        put(30, compression, 4);
        // The masks follow the 40-byte header directly, at 14 + 40 = 54, and are needed only for
        // compression 3.
        if (masks) {
            put(54, 0xFF0000, 4);
            put(58, 0xFF00, 4);
            put(62, 0xFF, 4);
        }
    }
    // Three bytes are written for either entry size, so 3-byte entries do not overlap and the
    // fourth byte of a 4-byte entry stays 0. Entry 1 becomes 3, 2, 1.
    for (size_t i = 0; i < entries; ++i) put(14 + info_size + masks + entry * i, static_cast<uint32_t>(i * 0x010203), 3);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

void image_seeds(const std::string& dir) {
    using nuvolk::PaletteImage;
    int n = 0;
    // One counter serves all subdirectories and advances on each call, so a number occurs only
    // once among the image seeds.
    auto name = [&](const char* sub, const char* ext) { return dir + "/" + sub + "/" + std::to_string(n++) + ext; };
    for (size_t colours : {2, 3, 16, 40, 256}) {
        for (uint32_t side : {1u, 7u, 16u}) {
            PaletteImage image = sample_image(side, side + 2, colours, static_cast<uint32_t>(colours + side));
            save(name("png", ".png"), nuvolk::write_png_file(image));
            // The PNG above was saved while the palette was still opaque. A GIF can mark an entry
            // only as fully transparent, hence 0 here; the partial value 90 further down goes to a
            // PNG alone.
            if (colours == 16 && side == 7) image.palette[3].alpha = 0;
            save(name("gif", ".gif"), nuvolk::write_gif_file(image));
            if (colours == 16 && side == 7) {
                image.palette[3].alpha = 90;
                save(name("png", ".png"), nuvolk::write_png_file(image));
            }
        }
    }
    std::vector<uint8_t> rows(9 * 4, 0);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 53);
    // Nine 4-bit pixels take 5 bytes a row. 0x3C holds the indices 3 and 12, both inside the
    // 16-entry palette.
    save(name("png", ".png"), other_png(9, 9, 3, 4, true, std::vector<uint8_t>(5 * 9, 0x3C)));
    // Nine 2-bit grey samples are 18 bits, so a row takes 3 bytes.
    save(name("png", ".png"), other_png(9, 4, 0, 2, false, std::vector<uint8_t>(rows.begin(), rows.begin() + 3 * 4)));
    save(name("png", ".png"), other_png(3, 4, 2, 8, false, std::vector<uint8_t>(rows.begin(), rows.begin() + 9 * 4)));
    std::vector<uint8_t> wide(2 * 3 * 8, 0);  // 2 x 3 RGBA of 16 bits, every sample v * 257
    // Both bytes of a sample get the same value, so byte order does not matter: bytes 2 and 3 are
    // 40, which makes the sample 40 * 257 = 10280.
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i / 2 * 40);
    save(name("png", ".png"), other_png(2, 3, 6, 16, true, wide));

    // RLE8 and RLE4 with every escape: runs, absolute runs, delta, end of
    // line, end of picture.
    save(name("bmp_variants", ".bmp"),
         variant_bmp(40, 6, 4, 8, 1, 256, {3, 7, 3, 9, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 2, 5, 0, 0, 0, 4, 4, 3, 2, 1, 0, 1}));
    // Row one is a run of five alternating 1 and 15, then a delta of two to the right. Row two is
    // five literal pixels in three bytes plus a padding byte, then a run of two 7s. The picture
    // ends there, leaving the third row uncoded.
    save(name("bmp_variants", ".bmp"),
         variant_bmp(40, 7, 3, 4, 2, 16, {5, 0x1F, 0, 2, 2, 0, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 2, 0x77, 0, 1}));
    // Rows coded with their padding, as some writers do.
    save(name("bmp_variants", ".bmp"), variant_bmp(40, 6, 2, 8, 1, 256, {8, 3, 0, 0, 8, 4, 0, 1}));
    // Uncompressed rows are padded to a multiple of 4 bytes: 13 one-bit pixels need 2 bytes and
    // get 2 more.
    save(name("bmp_variants", ".bmp"), variant_bmp(40, 13, 2, 1, 0, 2, {0xA5, 0x0F, 0, 0, 0x5A, 0xF0, 0, 0}));
    save(name("bmp_variants", ".bmp"), variant_bmp(12, 3, 2, 8, 0, 256, {1, 2, 3, 0, 4, 5, 6, 0}));
    save(name("bmp_variants", ".bmp"), variant_bmp(12, 2, 1, 4, 0, 16, {0x12, 0, 0, 0}));
    save(name("bmp_variants", ".bmp"), variant_bmp(40, 2, 2, 24, 0, 0, {1, 2, 3, 4, 5, 6, 0, 0, 1, 2, 3, 9, 9, 9, 0, 0}));
    save(name("bmp_variants", ".bmp"), variant_bmp(40, 2, 1, 32, 3, 0, {1, 2, 3, 0, 4, 5, 6, 0}));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nuvolk;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 1;
    }
    std::string dir = argv[1];
    // The empty name comes first because the subdirectories need their parent. A directory that
    // exists already is left as it is.
    for (const char* sub : {"", "/decode", "/bmp", "/roundtrip", "/png", "/gif", "/bmp_variants", "/decode_dense"})
        mkdir((dir + sub).c_str(), 0755);
    try {
        image_seeds(dir);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "image seed failed: %s", failure.message.c_str());
        return 1;
    }
    int n = 0;
    int failed = 0;
    // Turns one fuzzer input into three files that share a number. The number is taken only after
    // compression succeeds, so a failed compression leaves no gap.
    auto add = [&](const std::vector<uint8_t>& input) {
        fuzz::FuzzImage f = fuzz::image_from_bytes(input.data(), input.size());
        SilentReporter reporter;
        try {
            std::vector<uint8_t> zqx = fuzz::compress_to_memory(f.image, f.options, reporter);
            std::string name = std::to_string(n++);
            save(dir + "/decode/" + name + ".zqx", zqx);
            save(dir + "/bmp/" + name + ".bmp", write_bmp(f.image));
            save(dir + "/roundtrip/" + name, input);
        } catch (const Failure& failure) {
            std::fprintf(stderr, "seed failed (%d): %s", failure.code, failure.message.c_str());
            ++failed;
        }
    };
    for (int colours_bit = 0; colours_bit < 2; ++colours_bit) {
        for (int format = 0; format < 3; ++format) {
            // The low nibble is the width and the high one the height, and flag 8 adds one to
            // both: 0x00 is 1 x 1, 0xF4 is 5 wide and 16 high, 0x4F the reverse.
            for (uint8_t dims : {0x00, 0x11, 0x77, 0xF4, 0x4F, 0xFF}) {
                // Palette modes: grey levels, spread values, two values, from
                // the pixel bytes; the last also with a plain palette.
                for (int pattern = 0; pattern < 5; ++pattern) {
                    uint8_t flags = static_cast<uint8_t>(colours_bit | format << 1 | 8 | (pattern == 4 ? 0x80 : 0));
                    // Pattern 4 wraps to palette mode 0, the same as pattern 0, but with bit 0x80
                    // set in the flags.
                    std::vector<uint8_t> input = {flags, dims, static_cast<uint8_t>(pattern & 3)};
                    for (int i = 0; i < 40; ++i)
                        input.push_back(static_cast<uint8_t>(pattern == 0 ? i / 7 : pattern == 1 ? i * 29 : i % 3));
                    add(input);
                }
            }
            // A larger image with long repeats, so that every top order is
            // reached, and one with the other estimation settings.
            std::vector<uint8_t> big = {static_cast<uint8_t>(colours_bit | format << 1 | 8), 0xFF, 0x41};
            // 0xFF with bit 6 of 0x41 gives (15 + 1) * 3 = 48 pixels a side, so the 97 bytes
            // repeat almost 24 times over 2304 pixels.
            for (int i = 0; i < 97; ++i) big.push_back(static_cast<uint8_t>((i * i) % 5));
            add(big);
            // 0x58 turns acceleration off and sets the check interval to 2; 0x9C gives 13 x 10
            // pixels; 0x27 selects the palette from the pixel bytes, threshold 0.1 and loop limit
            // 5.
            std::vector<uint8_t> tuned = {static_cast<uint8_t>(colours_bit | format << 1 | 0x58), 0x9C, 0x27};
            for (int i = 0; i < 31; ++i) tuned.push_back(static_cast<uint8_t>(i * 13));
            add(tuned);
        }
    }
    // Two large images for the decoder alone: their stores grow past their
    // first blocks, which the small seeds never reach.
    for (size_t colours : {16, 256}) {
        SilentReporter reporter;
        EncodeOptions options;
        // Caps the weight fitting at two iterations, which bounds the work on 64000 pixels.
        options.loop_limit = 2;
        try {
            save(dir + "/decode/large" + std::to_string(colours) + ".zqx",
                 fuzz::compress_to_memory(sample_image(320, 200, colours, 5), options, reporter));
        } catch (const Failure& failure) {
            std::fprintf(stderr, "large seed failed (%d): %s", failure.code, failure.message.c_str());
            ++failed;
        }
    }
    // Format 2.0: the layout after the prefix, for the dense decoder's
    // target, and whole files for the general one.
    int dense = 0;
    for (size_t colours : {1, 2, 5, 16, 200}) {
        for (bool alpha : {false, true}) {
            PaletteImage image = sample_image(colours == 200 ? 90 : 23, 17, colours, static_cast<uint32_t>(colours));
            image.has_alpha = alpha;
            // Entry 0 is the one entry that exists even in the palette of one colour.
            if (alpha) image.palette[0].alpha = 40;
            image.source = alpha ? SourceKind::png : SourceKind::gif;
            image.source_extra = {9, 8, 7};
            SilentReporter reporter;
            EncodeOptions options;
            options.format = FormatVersion::v2_0;
            try {
                std::vector<uint8_t> zqx = fuzz::compress_to_memory(image, options, reporter);
                // The prefix depends on the image's sides, so its length is worked out for each
                // image before it is cut off.
                const size_t start = dense_prefix(image.width, image.height).size();
                std::string name = "dense" + std::to_string(dense++);
                save(dir + "/decode_dense/" + name, std::vector<uint8_t>(zqx.begin() + static_cast<long>(start), zqx.end()));
                save(dir + "/decode/" + name + ".zqx", zqx);
            } catch (const Failure& failure) {
                std::fprintf(stderr, "dense seed failed (%d): %s", failure.code, failure.message.c_str());
                ++failed;
            }
        }
        // Coded serpentine, and on a deep tree (the encoder picks either for
        // few images of this size).
        if (colours >= 5) {
            PaletteImage image = sample_image(colours == 200 ? 90 : 23, 17, colours, static_cast<uint32_t>(colours) + 1);
            for (bool deep : {false, true}) {
                // Each round forces one property and leaves the other to the encoder. encode_v2 is
                // called directly and its output is saved whole, with no prefix to cut. The dense
                // counter runs on from above, so names do not collide.
                model2::Encode2Options options;
                options.scan = deep ? model2::Scan::choose : model2::Scan::serpentine;
                options.tree = deep ? model2::TreeShape::deep : model2::TreeShape::choose;
                std::vector<uint8_t> layout;
                model2::encode_v2(image, options, layout);
                save(dir + "/decode_dense/dense" + std::to_string(dense++), layout);
            }
        }
    }
    std::printf("%d seeds in each of %s/{decode,bmp,roundtrip}, %d in decode_dense\n", n, dir.c_str(), dense);
    // Seeds that failed were skipped and counted, so a single failure still gives a non-zero exit
    // status after the rest are written.
    return failed == 0 ? 0 : 1;
}
