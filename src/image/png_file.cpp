/*
 * Converts PNG data in memory to a PaletteImage and back through libspng. Reading checks the
 * header against the limits, then either takes the file's own samples as indices or has the
 * library expand the pixels to RGBA and numbers the colours with a ColourMapper. Writing picks a
 * bit depth from the indices, packs the rows and copies the library's finished buffer into a
 * vector. Failures are thrown, and the owning Context frees the library state on those paths too.
 * Options and chunks must be set before the image call that uses them.
 */
#include "image/png_file.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/memory.h"
#include "image/colour_mapping.h"
#include "image/image_reading.h"

namespace nuvolk {

namespace {

constexpr int COLOUR_GREY = 0;
constexpr int COLOUR_PALETTE = 3;
// Ancillary chunks the library keeps (text, profiles) may take this much.
constexpr size_t CHUNK_CACHE_LIMIT = size_t{16} << 20;

struct ContextFree {
    void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

[[noreturn]] void invalid() { refuse("invalid PNG file.\n"); }

// Ends the read on any nonzero library status, so a call that may fail in a normal file, such as
// the tRNS lookup, must not go through here.
void check(int status) {
    if (status != 0) invalid();
}

// Rows of packed samples of bits each (1, 2, 4 or 8) to one byte per pixel.
void unpack_rows(const uint8_t* rows, size_t row_bytes, int bits, PaletteImage& image) {
    const size_t width = image.width;
    const unsigned mask = (1u << bits) - 1;
    for (uint32_t y = 0; y < image.height; ++y) {
        // Each row starts on a fresh byte; unused bits at the end of the previous row are never
        // looked at.
        const uint8_t* row = rows + static_cast<size_t>(y) * row_bytes;
        uint8_t* out = image.indices.data() + static_cast<size_t>(y) * width;
        if (bits == 8) {
            std::memcpy(out, row, width);
            continue;
        }
        // The leftmost pixel sits in the highest bits. With 2 bits and x = 5, the sample is in
        // byte 5 / 4 = 1 at shift 8 - 2 * (1 + 1) = 4.
        const int per_byte = 8 / bits;
        for (size_t x = 0; x < width; ++x) {
            int shift = 8 - bits * (1 + static_cast<int>(x % per_byte));
            out[x] = static_cast<uint8_t>((row[x / per_byte] >> shift) & mask);
        }
    }
}

// Palette and grey images of at most 8 bits: their samples are the indices.
void read_indexed(spng_ctx* ctx, const spng_ihdr& ihdr, const ImageReadLimits& limits, PaletteImage& image) {
    spng_trns trns{};
    // A nonzero status here just means the image is treated as opaque.
    const bool has_trns = spng_get_trns(ctx, &trns) == 0;
    if (ihdr.color_type == COLOUR_PALETTE) {
        spng_plte plte{};
        check(spng_get_plte(ctx, &plte));
        if (plte.n_entries == 0) invalid();
        image.palette.resize(plte.n_entries);
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            image.palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, 255};
        // The tRNS chunk may be shorter than the palette; entries beyond it keep alpha 255.
        if (has_trns)
            for (uint32_t i = 0; i < trns.n_type3_entries && i < plte.n_entries; ++i)
                image.palette[i].alpha = trns.type3_alpha[i];
    } else {
        // One entry for each possible sample, spread evenly over 0 to 255: 2 bits give 4 levels,
        // 0, 85, 170 and 255.
        const uint32_t levels = 1u << ihdr.bit_depth;
        image.palette.resize(levels);
        for (uint32_t i = 0; i < levels; ++i) {
            uint8_t grey = static_cast<uint8_t>(i * 255 / (levels - 1));
            image.palette[i] = {grey, grey, grey, 255};
        }
        // For grey images tRNS names a single sample value that is fully transparent. It is a
        // 16-bit field, so the comparison keeps it inside the palette.
        if (has_trns && trns.gray < levels) image.palette[trns.gray].alpha = 0;
    }

    size_t decoded = 0;
    // SPNG_FMT_PNG keeps the file's own packed layout, so the size is that of packed rows, not one
    // byte per pixel.
    check(spng_decoded_image_size(ctx, SPNG_FMT_PNG, &decoded));
    // The packed rows and the unpacked indices exist at the same time, so the budget is held
    // against their sum.
    check_declared_size(ihdr.width, ihdr.height, static_cast<uint64_t>(decoded) + image.pixel_count(), limits,
                        "PNG");
    std::vector<uint8_t> rows;
    if (!try_resize(rows, decoded) || !try_resize(image.indices, image.pixel_count())) refuse("out of memory.\n");
    check(spng_decode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, 0));
    unpack_rows(rows.data(), decoded / ihdr.height, ihdr.bit_depth, image);
    // A packed sample can exceed a short palette, for example 3 at 2 bits with only 3 entries.
    // Grey images pass by construction, since their palette covers the whole sample range.
    for (uint8_t v : image.indices)
        if (v >= image.palette.size()) invalid();
}

// Grey of 16 bits, grey with alpha, RGB and RGBA: colour by colour.
void read_direct(spng_ctx* ctx, const spng_ihdr& ihdr, const ImageReadLimits& limits, PaletteImage& image) {
    const bool wide = ihdr.bit_depth == 16;
    // The library expands grey to RGBA as well, so the loop below has just two pixel layouts to
    // handle, 8 or 4 bytes each.
    const int format = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    size_t decoded = 0;
    check(spng_decoded_image_size(ctx, format, &decoded));
    check_declared_size(ihdr.width, ihdr.height, static_cast<uint64_t>(decoded) + image.pixel_count(), limits,
                        "PNG");
    std::vector<uint8_t> pixels;
    if (!try_resize(pixels, decoded) || !try_resize(image.indices, image.pixel_count())) refuse("out of memory.\n");
    // SPNG_DECODE_TRNS turns a tRNS colour key into alpha, so such pixels become a palette colour
    // of their own, distinct from the opaque one.
    check(spng_decode_image(ctx, pixels.data(), pixels.size(), format, SPNG_DECODE_TRNS));

    ColourMapper mapper;
    const size_t count = image.pixel_count();
    for (size_t i = 0; i < count; ++i) {
        uint32_t colour = 0;
        if (wide) {
            uint16_t s[4];
            std::memcpy(s, pixels.data() + 8 * i, 8);
            for (int c = 0; c < 4; ++c) {
                // Multiples of 257 are the values whose two bytes are equal: 0x8080 = 128 * 257
                // becomes 128, while 0x1234 leaves a remainder of 34 and is refused.
                if (s[c] % 257 != 0) refuse("no support PNG file of 16-bit samples that are not 8-bit values.\n");
                colour |= static_cast<uint32_t>(s[c] / 257) << (8 * c);
            }
        } else {
            const uint8_t* p = pixels.data() + 4 * i;
            // Red goes in the lowest byte and alpha in the highest, the same packing as in the
            // 16-bit branch.
            colour = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
        int index = mapper.index_of(colour);
        if (index < 0) refuse("no support PNG file of more than 256 colours.\n");
        image.indices[i] = static_cast<uint8_t>(index);
    }
    bool transparent = false;
    image.palette = mapper.palette(&transparent);
}

}  // namespace

PaletteImage read_png_file(const uint8_t* data, size_t size, const ImageReadLimits& limits) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) refuse("out of memory.\n");
    // A checksum error anywhere is a damaged file, not a chunk to skip.
    check(spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR));
    // No chunk can be longer than the whole input, so its size serves as the limit for a single
    // chunk.
    check(spng_set_chunk_limits(ctx.get(), size, CHUNK_CACHE_LIMIT));
    check(spng_set_png_buffer(ctx.get(), data, size));
    spng_ihdr ihdr{};
    check(spng_get_ihdr(ctx.get(), &ihdr));
    // Only the dimensions are tested here, with 0 bytes; each reader calls the check again once it
    // knows its buffer sizes.
    check_declared_size(ihdr.width, ihdr.height, 0, limits, "PNG");

    PaletteImage image;
    image.width = ihdr.width;
    image.height = ihdr.height;
    image.source = SourceKind::png;
    // Grey of 16 bits could need 65536 levels, more than a byte index can hold, so it is mapped by
    // the colours that occur.
    if (ihdr.color_type == COLOUR_PALETTE || (ihdr.color_type == COLOUR_GREY && ihdr.bit_depth <= 8))
        read_indexed(ctx.get(), ihdr, limits, image);
    else
        read_direct(ctx.get(), ihdr, limits, image);
    // The chunks after the pixels up to the end marker must be whole too.
    check(spng_decode_chunks(ctx.get()));
    for (const PaletteEntry& entry : image.palette)
        if (entry.alpha != 255) image.has_alpha = true;
    return image;
}

// The OR of all indices has the same highest bit as the largest one, which is all the thresholds
// depend on: indices 1 and 2 give 3, hence 2 bits. An image without indices gives 1.
int index_bits(const PaletteImage& image) {
    uint8_t top = 0;
    for (uint8_t v : image.indices) top |= v;
    if (top >= 16) return 8;
    if (top >= 4) return 4;
    if (top >= 2) return 2;
    return 1;
}

std::vector<uint8_t> write_png_file(const PaletteImage& image) {
    if (image.width == 0 || image.height == 0) refuse("an empty picture cannot be written as PNG file.\n");
    const int bits = index_bits(image);
    // Indices fit in the chosen bits, so entries past 1 << bits are unreachable: 200 colours with
    // indices up to 3 leave 4 entries.
    const size_t entries = std::min(image.palette.size(), size_t{1} << bits);

    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw Failure{4, "out of memory.\n"};
    // Keeps memory exhaustion apart from other encoder errors: the first throws code 4, the others
    // go through refuse with code 9.
    auto ok = [](int status) {
        if (status == SPNG_EMEM) throw Failure{4, "out of memory.\n"};
        if (status != 0) refuse("PNG file cannot be written.\n");
    };
    ok(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1));
    ok(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 9));
    ok(spng_set_option(ctx.get(), SPNG_IMG_MEM_LEVEL, 9));
    // Filters help smooth photographs, not palette indices.
    ok(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING));

    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = static_cast<uint8_t>(bits);
    ihdr.color_type = COLOUR_PALETTE;
    ok(spng_set_ihdr(ctx.get(), &ihdr));

    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(entries);
    // The chunk must reach the last entry that is not opaque, including opaque ones before it:
    // alphas 255, 0, 255 give 2 entries, 255 and 0.
    size_t last_translucent = 0;  // entries of the tRNS chunk
    for (size_t i = 0; i < entries; ++i) {
        const PaletteEntry& e = image.palette[i];
        plte.entries[i] = {e.red, e.green, e.blue, 255};
        if (e.alpha != 255) last_translucent = i + 1;
    }
    ok(spng_set_plte(ctx.get(), &plte));
    if (last_translucent > 0) {
        spng_trns trns{};
        trns.n_type3_entries = static_cast<uint32_t>(last_translucent);
        for (size_t i = 0; i < last_translucent; ++i) trns.type3_alpha[i] = image.palette[i].alpha;
        ok(spng_set_trns(ctx.get(), &trns));
    }

    const size_t width = image.width;
    // Rounded up to whole bytes: 5 pixels of 2 bits are 10 bits and take 2 bytes.
    const size_t row_bytes = (width * static_cast<size_t>(bits) + 7) / 8;
    std::vector<uint8_t> rows;
    if (!try_resize(rows, row_bytes * image.height)) throw Failure{4, "out of memory.\n"};
    const int per_byte = 8 / bits;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.indices.data() + static_cast<size_t>(y) * width;
        uint8_t* row = rows.data() + static_cast<size_t>(y) * row_bytes;
        if (bits == 8) {
            std::memcpy(row, in, width);
            continue;
        }
        // Samples are ORed in from the high bits down, the reverse of unpack_rows. This needs rows
        // to start as zeros and each index to fit in bits.
        for (size_t x = 0; x < width; ++x)
            row[x / per_byte] |= static_cast<uint8_t>(in[x] << (8 - bits * (1 + static_cast<int>(x % per_byte))));
    }
    ok(spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));

    size_t length = 0;
    int error = 0;
    // libspng passes ownership of the buffer to the caller, so it is wrapped before the error is
    // examined and is freed even if that throws.
    std::unique_ptr<void, FreeDeleter> buffer(spng_get_png_buffer(ctx.get(), &length, &error));
    ok(error);
    if (!buffer) refuse("PNG file cannot be written.\n");
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer.get());
    std::vector<uint8_t> file;
    if (!try_resize(file, length)) throw Failure{4, "out of memory.\n"};
    std::memcpy(file.data(), bytes, length);
    return file;
}

}  // namespace nuvolk
