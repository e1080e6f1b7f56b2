/*
 * Reads the BMP files that the plain 4-bit and 8-bit reader does not take: 12-byte headers, 1-bit
 * pixels, 24-bit and 32-bit direct colour, and run-length coding. is_bmp_variant decides from the
 * header alone, and read_bmp_variant asks it first, so the later steps rely on the bytes and bit
 * depths it has checked. Indexed files take their palette from the colour table; for direct colour
 * it is gathered from the pixels. The layout is then passed on as a BmpShape, from which the
 * record for restoring the file is made.
 */
#include "image/bmp_variants.h"

#include <algorithm>

#include "common/memory.h"
#include "image/bmp_fields.h"
#include "image/bmp_source.h"
#include "image/colour_mapping.h"
#include "image/image_reading.h"

namespace nuvolk {

namespace {

constexpr uint32_t OS2_HEADER = 12;
using namespace bmp_fields;

[[noreturn]] void invalid() { refuse("invalid BMP file.\n"); }
[[noreturn]] void unsupported() { refuse("no support BMP format.\n"); }

struct Layout {
    // Wide enough for both the unsigned 16-bit and the signed 32-bit fields, so a negative size
    // survives until the caller refuses it.
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bits = 0;
    uint32_t compression = PLAIN;
    uint64_t table_start = 0;
    uint32_t entry_bytes = 4;
    uint32_t pixel_offset = 0;
    uint32_t info_size = 0;
    bool alpha = false;  // 32 bits with an alpha field
};

// Needs a file that is_bmp_variant has accepted: that guarantees the 18 bytes read first, and 38
// bytes for headers of 40 or more.
Layout read_layout(const uint8_t* data, size_t size) {
    Layout layout;
    const uint32_t info_size = le32(data + 14);
    layout.pixel_offset = le32(data + 10);
    layout.info_size = info_size;
    if (info_size == OS2_HEADER) {
        if (size < 26) invalid();
        layout.width = le16(data + 18);
        layout.height = le16(data + 20);
        layout.bits = le16(data + 24);
        layout.table_start = 26;
        layout.entry_bytes = 3;
        // The depth is tested here because is_bmp_variant accepts a 12-byte header without looking
        // at it; for longer headers it has matched depth and compression already.
        if (layout.bits != 1 && layout.bits != 4 && layout.bits != 8 && layout.bits != 24) unsupported();
        return layout;
    }
    layout.width = static_cast<int32_t>(le32(data + 18));
    layout.height = static_cast<int32_t>(le32(data + 22));
    layout.bits = le16(data + 28);
    layout.compression = le32(data + 30);
    layout.table_start = 14 + static_cast<uint64_t>(info_size);
    if (layout.compression == BIT_FIELDS) {
        // The masks follow a 40-byte header and are part of a longer one.
        uint64_t masks = 54;
        if (info_size == 40) layout.table_start += 12;
        if (masks + 12 > size) invalid();
        // Only the byte order blue, green, red is taken, because read_direct_rows picks the
        // colours from fixed places.
        if (le32(data + masks) != 0xFF0000 || le32(data + masks + 4) != 0xFF00 || le32(data + masks + 8) != 0xFF)
            unsupported();
        if (info_size >= 56) {
            if (masks + 16 > size) invalid();
            uint32_t alpha_mask = le32(data + masks + 12);
            if (alpha_mask != 0 && alpha_mask != 0xFF000000) unsupported();
            layout.alpha = alpha_mask != 0;
        }
    }
    return layout;
}

// The colour table: as many entries as fit before the pixels (at most 256),
// those past the bit depth's count skipped, missing ones black.
void read_table(const uint8_t* data, size_t size, const Layout& layout, PaletteImage& image) {
    // The full 2, 16 or 256 entries, whatever the file holds, so that every index the bit depth
    // can express has a colour.
    image.palette.assign(size_t{1} << layout.bits, PaletteEntry{0, 0, 0, 255});
    // Must precede the subtraction, which is unsigned and would wrap to a huge entry count.
    if (layout.pixel_offset < layout.table_start) invalid();
    // With a 12-byte header the table starts at 26, so pixels at 794 leave 768 bytes, or 256
    // entries of 3.
    uint64_t entries = (layout.pixel_offset - layout.table_start) / layout.entry_bytes;
    if (entries > 256) entries = 256;
    for (uint64_t i = 0; i < entries; ++i) {
        uint64_t at = layout.table_start + layout.entry_bytes * i;
        if (at + layout.entry_bytes > size) invalid();
        if (i < image.palette.size()) image.palette[i] = {data[at + 2], data[at + 1], data[at], 255};
    }
}

void read_packed_rows(const uint8_t* data, const Layout& layout, size_t stride, PaletteImage& image) {
    const size_t width = image.width;
    const int bits = static_cast<int>(layout.bits);
    const int per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (uint32_t r = 0; r < image.height; ++r) {
        const uint8_t* row = data + layout.pixel_offset + static_cast<size_t>(r) * stride;
        uint8_t* out = image.indices.data() + static_cast<size_t>(image.height - 1 - r) * width;
        for (size_t x = 0; x < width; ++x) {
            // The leftmost pixel is in the highest bits: at 1 bit, byte 0xA0 starts with the
            // indices 1, 0, 1.
            int shift = 8 - bits * (1 + static_cast<int>(x % per_byte));
            out[x] = static_cast<uint8_t>((row[x / per_byte] >> shift) & mask);
        }
    }
}

void read_direct_rows(const uint8_t* data, const Layout& layout, size_t stride, PaletteImage& image) {
    const size_t width = image.width;
    const size_t step = layout.bits / 8;
    ColourMapper mapper;
    // First appearance counts in raster order, top row first: the last row
    // of the file first.
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = data + layout.pixel_offset + static_cast<size_t>(image.height - 1 - y) * stride;
        uint8_t* out = image.indices.data() + static_cast<size_t>(y) * width;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = row + step * x;
            // Without an alpha field the fourth byte says nothing about the colour, and two pixels
            // that differ only there share an entry.
            uint32_t alpha = layout.alpha ? p[3] : 255;
            // The file has blue first, the key has red in its lowest byte: an opaque pixel stored
            // as 1, 2, 3 becomes 0xFF010203.
            int index = mapper.index_of(p[2] | p[1] << 8 | p[0] << 16 | alpha << 24);
            if (index < 0) refuse("no support BMP file of more than 256 colours.\n");
            out[x] = static_cast<uint8_t>(index);
        }
    }
    image.palette = mapper.palette(&image.has_alpha);
}

// Run-length data from p to end. A pair (n > 0, v) is a run of n pixels (of
// v, or for 4 bits of its two nibbles in turn); a pair (0, e) an escape: end
// of line (0), end of picture (1), a move right and up by the next two bytes
// (2), or e pixels as they stand, padded to an even byte count.
//
// Some writers code whole stored rows, padding included: a row may run on
// to its stored length (a multiple of 4 bytes), and what lies past the
// width is dropped.
void read_rle_rows(const uint8_t* p, const uint8_t* end, bool four_bits, PaletteImage& image) {
    const uint32_t width = image.width;
    const uint32_t height = image.height;
    // The stored row length in pixels: width 9 gives 16 at 4 bits and 12 at 8 bits.
    const uint32_t room = four_bits ? (width + 7) / 8 * 8 : (width + 3) / 4 * 4;
    uint32_t x = 0;
    uint32_t row = 0;  // counted from the bottom, as the file stores them
    // Valid only while row is below height; past the last row the subtraction wraps, so each use
    // stands behind that test.
    auto out_row = [&]() { return image.indices.data() + static_cast<size_t>(height - 1 - row) * width; };
    // How many of the next n pixels fall inside the picture: with width 5 and x at 4, a run of 3
    // shows 1.
    auto shown = [&](uint32_t n) { return x >= width ? 0 : std::min(n, width - x); };
    for (;;) {
        if (end - p < 2) {
            // The data may stop without an end-of-picture code once all rows are ended; before
            // that the file is cut short.
            if (row >= height) return;
            invalid();
        }
        const uint32_t n = p[0];
        const uint8_t v = p[1];
        p += 2;
        if (n > 0) {
            if (row >= height || x + n > room) invalid();
            uint8_t* out = out_row() + x;
            const uint32_t count = shown(n);
            if (four_bits) {
                const uint8_t pair[2] = {static_cast<uint8_t>(v >> 4), static_cast<uint8_t>(v & 15)};
                // The nibbles alternate from the start of the run, not by column: 0x12 with n = 3
                // gives 1, 2, 1 even at an odd x.
                for (uint32_t k = 0; k < count; ++k) out[k] = pair[k & 1];
            } else {
                for (uint32_t k = 0; k < count; ++k) out[k] = v;
            }
            // Moves by the full run, dropped pixels included, so that the limit check sees the
            // stored position.
            x += n;
        } else if (v == 0) {
            if (row >= height) invalid();
            x = 0;
            ++row;
        } else if (v == 1) {
            return;
        } else if (v == 2) {
            if (end - p < 2) invalid();
            const uint32_t right = p[0];
            const uint32_t up = p[1];
            p += 2;
            // A move may end exactly at the stored width or just above the top row; pixels coded
            // there are refused by the tests on the next pair.
            if (x + right > room || row + up > height) invalid();
            x += right;
            row += up;
        } else {
            // v is at least 3 here. Five pixels of 4 bits take 3 bytes and are padded to 4.
            const uint32_t bytes = four_bits ? (v + 1) / 2 : v;
            const uint32_t padded = (bytes + 1) & ~1u;
            if (static_cast<size_t>(end - p) < padded) invalid();
            if (row >= height || x + v > room) invalid();
            uint8_t* out = out_row() + x;
            const uint32_t count = shown(v);
            if (four_bits) {
                for (uint32_t k = 0; k < count; ++k) out[k] = (k & 1) ? (p[k / 2] & 15) : (p[k / 2] >> 4);
            } else {
                for (uint32_t k = 0; k < count; ++k) out[k] = p[k];
            }
            x += v;
            p += padded;
        }
    }
}

}  // namespace

bool is_bmp_variant(const uint8_t* data, size_t size) {
    if (size < 18 || data[0] != 'B' || data[1] != 'M') return false;
    const uint32_t info_size = le32(data + 14);
    if (info_size == OS2_HEADER) return true;
    // 38 bytes cover the depth and compression fields read below, the last of which ends at byte
    // 33.
    if (size < 38 || info_size < 40) return false;
    const uint32_t bits = le16(data + 28);
    switch (le32(data + 30)) {
        // Plain files of 4 or 8 bits give false here and are left to read_bmp.
        case PLAIN: return bits == 1 || bits == 24 || bits == 32;
        case RLE8: return bits == 8;
        case RLE4: return bits == 4;
        case BIT_FIELDS: return bits == 32;
        default: return false;
    }
}

namespace {

// The pixels of the file; the palette and dimensions are set by the caller.
void read_rows(const uint8_t* data, size_t size, const Layout& layout, PaletteImage& image) {
    if (layout.compression == RLE8 || layout.compression == RLE4) {
        read_rle_rows(data + layout.pixel_offset, data + size, layout.compression == RLE4, image);
        return;
    }
    const bool indexed = layout.bits <= 8;
    const size_t stride = ((static_cast<size_t>(image.width) * layout.bits + 31) / 32) * 4;
    if (static_cast<uint64_t>(layout.pixel_offset) + static_cast<uint64_t>(stride) * image.height > size) invalid();
    if (image.pixel_count() == 0) {
        // There are no pixels to gather colours from, but a palette has at least one entry, so it
        // gets a single opaque black one.
        if (!indexed) image.palette.assign(1, PaletteEntry{});
        return;
    }
    if (indexed)
        read_packed_rows(data, layout, stride, image);
    else
        read_direct_rows(data, layout, stride, image);
}

}  // namespace

PaletteImage read_bmp_variant(const uint8_t* data, size_t size, const ImageReadLimits& limits) {
    if (!is_bmp_variant(data, size)) unsupported();
    const Layout layout = read_layout(data, size);
    // Compared before the narrowing to 32 bits unsigned, which would turn a negative size into a
    // huge one.
    if (layout.width > limits.max_dimension || layout.height > limits.max_dimension) refuse("too large BMP file.\n");
    if (layout.width < 0 || layout.height < 0) unsupported();

    PaletteImage image;
    image.source = SourceKind::bmp;
    image.width = static_cast<uint32_t>(layout.width);
    image.height = static_cast<uint32_t>(layout.height);
    check_declared_size(image.width, image.height, image.pixel_count(), limits, "BMP");
    const bool indexed = layout.bits <= 8;
    if (indexed) read_table(data, size, layout, image);
    // Run-length data is read from this offset to the end of the file; an offset past the end
    // would turn that range around.
    if (layout.pixel_offset > size) invalid();
    if (!try_resize(image.indices, image.pixel_count())) refuse("out of memory.\n");
    read_rows(data, size, layout, image);

    BmpShape shape;
    shape.pixel_offset = layout.pixel_offset;
    shape.info_size = layout.info_size;
    shape.bits = layout.bits;
    shape.compression = layout.compression;
    shape.alpha = layout.alpha;
    shape.table_start = layout.table_start;
    shape.entry_bytes = layout.entry_bytes;
    // Direct-colour files keep a count of 0 even if they carry a table; its nonzero bytes then go
    // into the record as differences.
    if (indexed)
        shape.table_entries = static_cast<uint32_t>(
            std::min<uint64_t>((layout.pixel_offset - layout.table_start) / layout.entry_bytes, image.palette.size()));
    // Comes last because the prediction needs the finished indices and, for direct colour, the
    // palette that read_rows has just gathered.
    image.source_extra = bmp_source_record(data, size, shape, image);
    return image;
}

}  // namespace nuvolk
