/*
 * Builds PNG, GIF and BMP files in memory from small recipes, so that tests can feed readers with
 * files of known content. PNG goes through libspng and GIF through giflib, while BMP is laid out
 * byte by byte, which also permits unusual headers. The sample functions supply repeatable
 * palettes and indices, and pack_rows turns one-byte samples into packed rows. Separate helpers
 * build or repair single PNG chunks, and the last function assembles a set of BMP files whose
 * padding, reserved bytes, gaps or compression are out of the ordinary.
 */
#include "support/image_fixtures.h"

#include <gif_lib.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace nuvolk::test {

namespace {

// Overwrites bytes that must already exist in b, lowest first: 0x1234 in two bytes becomes 34 12.
// Higher bits that don't fit the field are dropped.
void put_le(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Highest byte first, the order PNG uses for lengths and checksums.
void append_be32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Output callback for giflib. UserData is the vector given to EGifOpen, and returning the full
// length reports a complete write.
int gif_write(GifFileType* gif, const GifByteType* bytes, int length) {
    auto& out = *static_cast<std::vector<uint8_t>*>(gif->UserData);
    out.insert(out.end(), bytes, bytes + length);
    return length;
}

// Null stands for "no table" and is accepted by the giflib calls below. giflib builds maps just
// for power-of-two sizes from 2 to 256 and returns null for others, so a recipe's table should
// have such a size. The caller frees the map.
ColorMapObject* gif_map(const std::vector<PaletteEntry>& table) {
    if (table.empty()) return nullptr;
    std::vector<GifColorType> colours;
    for (const PaletteEntry& e : table) colours.push_back({e.red, e.green, e.blue});
    return GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
}

}  // namespace

// The first error sticks in status: each later step runs only while it is 0, and the final message
// reports that first cause. Rows must already be packed to match the bit depth and colour type.
std::vector<uint8_t> make_png(const PngRecipe& recipe) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Has to be set before encoding, or there is no internal buffer to fetch at the end.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{recipe.width, recipe.height, recipe.bit_depth, recipe.colour_type, 0, 0,
                   static_cast<uint8_t>(recipe.interlaced ? 1 : 0)};
    int status = spng_set_ihdr(ctx, &ihdr);
    if (!recipe.palette.empty()) {
        // spng's array holds 256 entries, which is the limit for the recipe's palette.
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(recipe.palette.size());
        for (size_t i = 0; i < recipe.palette.size(); ++i)
            plte.entries[i] = {recipe.palette[i].red, recipe.palette[i].green, recipe.palette[i].blue, 255};
        status = status ? status : spng_set_plte(ctx, &plte);
    }
    if (!recipe.trns.empty()) {
        spng_trns trns{};
        const auto& t = recipe.trns;
        // The bytes mean different things per colour type: one alpha per palette entry for type 3,
        // one 16-bit grey for type 0, otherwise three 16-bit samples, so six bytes are needed.
        // Samples are high byte first: 01 02 gives 258.
        if (recipe.colour_type == 3) {
            trns.n_type3_entries = static_cast<uint32_t>(t.size());
            std::memcpy(trns.type3_alpha, t.data(), t.size());
        } else if (recipe.colour_type == 0) {
            trns.gray = static_cast<uint16_t>(t[0] << 8 | t[1]);
        } else {
            trns.red = static_cast<uint16_t>(t[0] << 8 | t[1]);
            trns.green = static_cast<uint16_t>(t[2] << 8 | t[3]);
            trns.blue = static_cast<uint16_t>(t[4] << 8 | t[5]);
        }
        status = status ? status : spng_set_trns(ctx, &trns);
    }
    status = status ? status
                    : spng_encode_image(ctx, recipe.rows.data(), recipe.rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    int error = 0;
    // Fetching the buffer passes its ownership to this function, so it outlives the context and is
    // released with free once copied.
    void* buffer = status ? nullptr : spng_get_png_buffer(ctx, &length, &error);
    // Released before the throw, so a failed recipe leaves no context behind.
    spng_ctx_free(ctx);
    if (!buffer) throw std::runtime_error("test PNG not written: " + std::string(spng_strerror(status ? status : error)));
    std::vector<uint8_t> file(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    std::free(buffer);
    return file;
}

// Takes one sample per byte and packs from the high bits down, padding each row to a multiple of
// row_align, which must be at least 1. Thirteen 1-bit samples need 2 bytes and take 4 with an
// alignment of 4. bits should be 1, 2, 4 or 8, so that no sample straddles two bytes.
std::vector<uint8_t> pack_rows(const std::vector<uint8_t>& samples, uint32_t width, uint32_t height, int bits,
                               size_t row_align) {
    size_t row_bytes = (static_cast<size_t>(width) * bits + 7) / 8;
    row_bytes = (row_bytes + row_align - 1) / row_align * row_align;
    std::vector<uint8_t> rows(row_bytes * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            size_t bit = static_cast<size_t>(x) * bits;
            uint8_t v = samples[static_cast<size_t>(y) * width + x];
            // With 4 bits, sample 0 shifts by 4 and sample 1 by 0. The OR relies on the zeroed
            // buffer, and a sample too large for its bits would spill into its left neighbour.
            rows[y * row_bytes + bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
        }
    return rows;
}

std::vector<uint8_t> png_chunk(const char type[4], const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    append_be32(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The checksum covers type and data but not the length field, hence the skip of 4 and the 4
    // extra bytes. Empty data still gets a checksum over its type.
    append_be32(chunk, static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))));
    return chunk;
}

// Recomputes the checksum of a chunk whose bytes were changed; at is the position of its length
// field. The stored length is trusted, so the chunk must lie wholly inside png. For a chunk at 8
// with 13 data bytes, the checksum goes to 29 through 32.
void fix_png_crc(std::vector<uint8_t>& png, size_t at) {
    uint32_t length = static_cast<uint32_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + at + 4, length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// After an error the remaining writes are skipped through ok, but the maps and the encoder are
// still released before the exception is thrown.
std::vector<uint8_t> make_gif(const GifRecipe& recipe) {
    std::vector<uint8_t> file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, gif_write, &error);
    // Transparency needs an extension block from the 89a version. The version is part of the
    // header, so the frames are scanned before the screen descriptor is written; a negative index
    // means no transparency.
    bool needs89 = false;
    for (const GifFrame& f : recipe.frames) needs89 = needs89 || f.transparent >= 0;
    EGifSetGifVersion(gif, needs89);
    ColorMapObject* global = gif_map(recipe.global_table);
    bool ok = EGifPutScreenDesc(gif, static_cast<int>(recipe.width), static_cast<int>(recipe.height), 8, 0, global) ==
              GIF_OK;
    for (const GifFrame& f : recipe.frames) {
        if (ok && f.transparent >= 0) {
            // The 1 flags a transparent colour, the two zeros are the delay, and the last byte is
            // the index. The block applies to the image that follows, so it must precede the image
            // descriptor.
            const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(f.transparent)};
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
        }
        ColorMapObject* local = gif_map(f.local_table);
        ok = ok && EGifPutImageDesc(gif, static_cast<int>(f.left), static_cast<int>(f.top), static_cast<int>(f.width),
                                    static_cast<int>(f.height), f.interlaced, local) == GIF_OK;
        // giflib keeps its own copy of the table, so this one can go at once, whether or not the
        // descriptor was written.
        GifFreeMapObject(local);
        // An interlaced image is written in its pass order.
        std::vector<uint32_t> order;
        // For a height of 10 the four passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
        static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        if (f.interlaced) {
            for (int pass = 0; pass < 4; ++pass)
                for (uint32_t y = start[pass]; y < f.height; y += step[pass]) order.push_back(y);
        } else {
            for (uint32_t y = 0; y < f.height; ++y) order.push_back(y);
        }
        // EGifPutLine wants a mutable row, so the recipe's indices are copied instead of passed
        // directly.
        std::vector<GifPixelType> row(f.width);
        for (uint32_t y : order) {
            if (!ok) break;
            std::memcpy(row.data(), f.indices.data() + static_cast<size_t>(y) * f.width, f.width);
            ok = EGifPutLine(gif, row.data(), static_cast<int>(f.width)) == GIF_OK;
        }
    }
    // Closing writes the trailer through gif_write, so the vector must stay alive until here.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    if (!ok) throw std::runtime_error("test GIF not written");
    return file;
}

// Lays out the 14-byte file header, the info header, the extra bytes, the colour table and the
// pixels, in that order. A 12-byte info header selects the OS/2 form, with 16-bit dimensions and
// 3-byte table entries. Other sizes are written as given, without a check.
std::vector<uint8_t> make_bmp_file(const BmpRecipe& recipe) {
    const bool os2 = recipe.info_size == 12;
    const size_t entry = os2 ? 3 : 4;
    // A 40-byte header with 5 entries puts the pixels at 14 + 40 + 20 = 74.
    const size_t offset = 14 + recipe.info_size + recipe.extra.size() + entry * recipe.table.size();
    // Room for every header field even when info_size is too small for them.
    std::vector<uint8_t> b(std::max<size_t>(offset, 54), 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 2, static_cast<uint32_t>(offset + recipe.pixels.size()), 4);
    put_le(b, 10, static_cast<uint32_t>(offset), 4);
    put_le(b, 14, recipe.info_size, 4);
    if (os2) {
        put_le(b, 18, static_cast<uint32_t>(recipe.width), 2);
        put_le(b, 20, static_cast<uint32_t>(recipe.height), 2);
        put_le(b, 22, 1, 2);
        put_le(b, 24, recipe.bits, 2);
    } else {
        put_le(b, 18, static_cast<uint32_t>(recipe.width), 4);
        put_le(b, 22, static_cast<uint32_t>(recipe.height), 4);
        put_le(b, 26, 1, 2);
        put_le(b, 28, recipe.bits, 2);
        put_le(b, 30, recipe.compression, 4);
        put_le(b, 34, static_cast<uint32_t>(recipe.pixels.size()), 4);
        // A table shorter than the bit depth allows has to be announced here, since 0 means the
        // full size.
        put_le(b, 46, static_cast<uint32_t>(recipe.table.size()), 4);
    }
    // Cuts off header fields that reached past a short header, so the pixels can be appended
    // exactly at offset.
    b.resize(offset);
    size_t at = 14 + recipe.info_size;
    std::copy(recipe.extra.begin(), recipe.extra.end(), b.begin() + static_cast<ptrdiff_t>(at));
    at += recipe.extra.size();
    for (const PaletteEntry& e : recipe.table) {
        b[at] = e.blue;
        b[at + 1] = e.green;
        b[at + 2] = e.red;
        // In the 4-byte form the last byte is left unwritten; alpha from the palette entry is not
        // stored.
        at += entry;
    }
    b.insert(b.end(), recipe.pixels.begin(), recipe.pixels.end());
    return b;
}

// The same n and seed give the same palette. Colours are distinct up to 256 entries; beyond that,
// red and green start again.
std::vector<PaletteEntry> sample_palette(size_t n, uint32_t seed) {
    std::vector<PaletteEntry> palette;
    for (size_t i = 0; i < n; ++i) {
        // Distinct: the entry number sits in red and green.
        uint32_t mix = static_cast<uint32_t>(i) * 2654435761u + seed;
        palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(mix >> 24),
                           255});
    }
    return palette;
}

// Keeps the current index for about three steps in four, which yields runs as well as changes. The
// sequence depends on the seed alone. colours must not be 0, and at most 256 for indices to fit a
// byte.
std::vector<uint8_t> sample_indices(size_t count, uint32_t colours, uint32_t seed) {
    std::vector<uint8_t> indices(count);
    uint8_t current = 0;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        // A fresh pick may equal the old one, and until the first pick the index is 0.
        if ((seed >> 16) % 4 == 0) current = static_cast<uint8_t>((seed >> 8) % colours);
        indices[i] = current;
    }
    return indices;
}

// True only when both tools are found; the redirection keeps the probe silent.
bool have_convert() { return run_command("command -v convert >/dev/null 2>&1 && command -v compare >/dev/null 2>&1"); }

// Goes through the shell and counts exit status 0 alone as success.
bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace nuvolk::test

namespace nuvolk::test {

namespace {

void poke32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Resolution fields of 96 and 300 dots per inch.
std::vector<uint8_t> with_resolution(std::vector<uint8_t> b) {
    // The format stores pixels per metre: 96 / 0.0254 rounds to 3780 and 300 / 0.0254 to 11811.
    // The fields exist from a 40-byte info header on; in an OS/2 file these positions can fall
    // into the colour table.
    poke32(b, 38, 3780);
    poke32(b, 42, 11811);
    return b;
}

// gap bytes between the colour table and the pixels, trailing bytes after
// them; the offset and file length follow.
std::vector<uint8_t> with_gap_and_tail(std::vector<uint8_t> b, size_t gap, size_t tail) {
    // Read before the insertion, because it marks where the gap goes. With 30 table entries it is
    // 174, and a gap of 10 moves it to 184.
    const uint32_t offset = b[10] | b[11] << 8 | b[12] << 16 | static_cast<uint32_t>(b[13]) << 24;
    std::vector<uint8_t> filler(gap);
    for (size_t i = 0; i < gap; ++i) filler[i] = static_cast<uint8_t>(0xA0 + i);
    b.insert(b.begin() + offset, filler.begin(), filler.end());
    for (size_t i = 0; i < tail; ++i) b.push_back(static_cast<uint8_t>(0x55 ^ i));
    poke32(b, 10, static_cast<uint32_t>(offset + gap));
    poke32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

}  // namespace

// Each block adds one named file. The recipe's values are, in order, info header size, width,
// height, bits, compression, extra bytes, table and pixels.
std::vector<NamedFile> bmp_files_with_odd_bytes() {
    std::vector<NamedFile> files;
    {
        // 4 bits, 5 table entries, width 7: the low nibble of each row's
        // fourth byte is padding, set here.
        BmpRecipe recipe{40, 7, 3, 4, 0, {}, sample_palette(5, 3), {}};
        recipe.pixels = pack_rows(sample_indices(7 * 3, 5, 2), 7, 3, 4, 4);
        for (size_t r = 0; r < 3; ++r) recipe.pixels[r * 4 + 3] |= 0x09;
        files.push_back({"4-bit, short table, padding", with_resolution(make_bmp_file(recipe))});
    }
    {
        BmpRecipe recipe{40, 9, 4, 8, 0, {}, sample_palette(256, 4), {}};
        recipe.pixels = pack_rows(sample_indices(9 * 4, 256, 3), 9, 4, 8, 4);
        std::vector<uint8_t> b = with_resolution(make_bmp_file(recipe));
        // The table starts at 54, so this is the fourth byte of entry 17, which make_bmp_file left
        // at zero.
        b[54 + 4 * 17 + 3] = 0x7F;  // a reserved byte of the table
        files.push_back({"8-bit, 256 entries", b});
    }
    {
        BmpRecipe recipe{40, 6, 5, 8, 0, {}, sample_palette(30, 5), {}};
        recipe.pixels = pack_rows(sample_indices(6 * 5, 30, 4), 6, 5, 8, 4);
        files.push_back({"8-bit, gap and trailing bytes", with_gap_and_tail(make_bmp_file(recipe), 10, 7)});
    }
    {
        BmpRecipe recipe{40, 13, 3, 1, 0, {}, sample_palette(2, 6), {}};
        // Thirteen bits fill 2 bytes with 3 bits to spare, and two more bytes pad the row to 4.
        recipe.pixels = pack_rows(sample_indices(13 * 3, 2, 5), 13, 3, 1, 4);
        files.push_back({"1-bit", with_resolution(make_bmp_file(recipe))});
    }
    {
        // Rows bottom-up: a run of four, end of line; three literal pixels
        // (padded to an even count), a run of one, end of picture.
        BmpRecipe recipe{40, 4, 2, 8, 1, {}, sample_palette(4, 7), {}};
        // Decodes to 1 1 1 1 for the bottom row and 2 3 1 2 for the top one; the 0 after 2, 3, 1
        // is the padding byte.
        recipe.pixels = {4, 1, 0, 0, 0, 3, 2, 3, 1, 0, 1, 2, 0, 1};
        files.push_back({"RLE8", with_resolution(make_bmp_file(recipe))});
    }
    {
        BmpRecipe recipe{40, 5, 2, 4, 2, {}, sample_palette(6, 8), {}};
        // A 4-bit run alternates its two nibbles, so the bottom row is 1 2 1 2 1. The five
        // literals 3 4 5 1 2 take three bytes, with a spare nibble, and a fourth byte pads to an
        // even count.
        recipe.pixels = {5, 0x12, 0, 0, 0, 5, 0x34, 0x51, 0x20, 0, 0, 1};
        files.push_back({"RLE4", with_resolution(make_bmp_file(recipe))});
    }
    {
        BmpRecipe recipe{12, 5, 3, 8, 0, {}, sample_palette(20, 9), {}};
        recipe.pixels = pack_rows(sample_indices(5 * 3, 20, 6), 5, 3, 8, 4);
        // Left without resolution fields, which the 12-byte header lacks.
        files.push_back({"OS/2, 8-bit", make_bmp_file(recipe)});
    }
    {
        // Width 5: one byte of padding a row, set in the first.
        const std::vector<PaletteEntry> colours = sample_palette(7, 10);
        const std::vector<uint8_t> indices = sample_indices(5 * 4, 7, 7);
        BmpRecipe recipe{40, 5, 4, 24, 0, {}, {}, std::vector<uint8_t>(16 * 4)};
        for (size_t y = 0; y < 4; ++y)
            for (size_t x = 0; x < 5; ++x) {
                const PaletteEntry& c = colours[indices[y * 5 + x]];
                // Rows are stored bottom-up, so image row 0 lands in the last 16 bytes.
                uint8_t* p = recipe.pixels.data() + (3 - y) * 16 + 3 * x;
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
            }
        // Byte 15 ends the first stored row, which is the bottom row of the picture.
        recipe.pixels[15] = 0xEE;
        files.push_back({"24-bit", with_resolution(make_bmp_file(recipe))});
    }
    {
        // No alpha field: the fourth byte of each pixel is not alpha and not
        // zero.
        BmpRecipe recipe{40, 3, 2, 32, 0, {}, {}, std::vector<uint8_t>(3 * 2 * 4)};
        for (size_t i = 0; i < recipe.pixels.size(); ++i)
            recipe.pixels[i] = static_cast<uint8_t>(i % 4 == 3 ? 0x11 : i / 4 % 3 * 80);
        files.push_back({"32-bit", make_bmp_file(recipe)});
    }
    for (const uint32_t info_size : {40u, 56u}) {
        // Bit fields: after a 40-byte header, or inside a 56-byte one with
        // an alpha mask.
        BmpRecipe recipe{info_size, 2, 2, 32, 3, {}, {}, {}};
        recipe.pixels = {1, 2, 3, 255, 9, 8, 7, 128, 1, 2, 3, 255, 0, 0, 0, 0};
        // Masks for red, green, blue and alpha, lowest byte first: red is 0x00FF0000, the third
        // byte of a pixel. The first pixel thus has blue 1, green 2, red 3 and a fourth byte of
        // 255.
        const std::vector<uint8_t> masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF};
        if (info_size == 40) recipe.extra.assign(masks.begin(), masks.begin() + 12);
        std::vector<uint8_t> b = make_bmp_file(recipe);
        // Fills bytes 54 to 69, the last 16 of the 56-byte header, so the pixels at 70 are
        // untouched. It has to come after make_bmp_file, which leaves that space zero.
        if (info_size == 56) std::copy(masks.begin(), masks.end(), b.begin() + 54);
        files.push_back({info_size == 40 ? "bit fields" : "bit fields with alpha", b});
    }
    return files;
}

}  // namespace nuvolk::test
