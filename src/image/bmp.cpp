/*
 * Reads uncompressed 4-bit and 8-bit BMP files into a palette and one index per pixel, and writes
 * such files back. Reading goes header, palette, pixels: the header step fills the layout and
 * sizes the palette that the other two rely on, and the pixel step ends by attaching the record
 * from which the original bytes can be rebuilt. Writing tries that record first and builds a plain
 * file only when the record gives nothing. Both directions flip the rows, since the file holds the
 * bottom row first and the image the top row first.
 */
#include "image/bmp.h"

#include <algorithm>
#include <cstring>

#include "common/failure.h"
#include "common/memory.h"
#include "image/bmp_fields.h"
#include "image/bmp_source.h"

namespace nuvolk {

namespace {

using bmp_fields::le16;
using bmp_fields::le32;
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

[[noreturn]] void invalid() { fail("invalid BMP file.\n", exit_code::GENERAL); }
[[noreturn]] void unsupported() { fail("no support BMP format.\n", exit_code::GENERAL); }

// Bytes of one pixel row, a multiple of 4.
size_t row_stride(uint32_t width, uint16_t bits) {
    // At 4 bits two pixels share a byte, so an odd width needs one more, half-used byte. Width 5
    // gives 3 bytes and a stride of 4; at 8 bits it gives 5 bytes and a stride of 8.
    size_t bytes = bits == 4 ? (static_cast<size_t>(width) + 1) / 2 : static_cast<size_t>(width);
    return (bytes + 3) & ~size_t{3};
}

// Needs a pixel offset at or past the table start, which read_bmp_palette has checked; otherwise
// the unsigned subtraction below would wrap.
void attach_source_record(const uint8_t* file, size_t size, const BmpLayout& layout, PaletteImage& image) {
    BmpShape shape;
    shape.pixel_offset = layout.pixel_offset;
    shape.info_size = layout.info_size;
    shape.bits = layout.bits;
    shape.table_start = 14 + static_cast<uint64_t>(layout.info_size);
    shape.table_entries =
        static_cast<uint32_t>(std::min<uint64_t>((layout.pixel_offset - shape.table_start) / 4, image.palette.size()));
    image.source_extra = bmp_source_record(file, size, shape, image);
}

}  // namespace

BmpLayout read_bmp_header(const uint8_t* file, size_t size, PaletteImage& image, int32_t max_dimension) {
    if (size < BMP_HEADER_BYTES) invalid();
    if (file[0] != 'B' || file[1] != 'M') invalid();
    if (file[30] != 0) unsupported();
    BmpLayout layout;
    layout.bits = le16(file + 28);
    if (layout.bits != 4 && layout.bits != 8) unsupported();
    layout.pixel_offset = le32(file + 10);
    layout.info_size = le32(file + 14);
    int32_t width = static_cast<int32_t>(le32(file + 18));
    int32_t height = static_cast<int32_t>(le32(file + 22));
    if (layout.info_size < 40) unsupported();
    if (width > max_dimension || height > max_dimension) fail("too large BMP file.\n", exit_code::GENERAL);
    // Top-down rows (a negative height) and negative widths cannot be stored.
    if (width < 0 || height < 0) unsupported();
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.palette.assign(layout.bits == 4 ? 16 : 256, PaletteEntry{0, 0, 0, 255});
    image.has_alpha = false;
    image.source = SourceKind::bmp;
    return layout;
}

void read_bmp_palette(const uint8_t* file, size_t size, const BmpLayout& layout, PaletteImage& image) {
    uint64_t table_start = 14 + static_cast<uint64_t>(layout.info_size);
    if (layout.pixel_offset < table_start) invalid();
    uint64_t entries = (layout.pixel_offset - table_start) / 4;
    if (entries > 256) entries = 256;  // surplus entries are skipped
    for (uint64_t i = 0; i < entries; ++i) {
        uint64_t at = table_start + 4 * i;
        // A table cut off by the end of the file is refused, even where the missing entries lie
        // beyond a 16-colour palette and would not be stored.
        if (at + 4 > size) invalid();
        if (i < image.palette.size()) image.palette[i] = PaletteEntry{file[at + 2], file[at + 1], file[at], 255};
    }
}

void read_bmp_pixels(const uint8_t* file, size_t size, const BmpLayout& layout, PaletteImage& image) {
    const size_t stride = row_stride(image.width, layout.bits);
    const uint64_t body = static_cast<uint64_t>(stride) * static_cast<uint64_t>(image.height);
    // The rows must lie inside the file before memory is asked for, so a short file that declares
    // a huge picture fails here and not in the allocation.
    if (static_cast<uint64_t>(layout.pixel_offset) + body > size) invalid();
    if (!try_resize(image.indices, image.pixel_count())) fail("out of memory.\n", exit_code::GENERAL);
    const size_t width = image.width;
    if (width == 0) {
        attach_source_record(file, size, layout, image);
        return;
    }
    for (uint32_t r = 0; r < image.height; ++r) {
        const uint8_t* row = file + layout.pixel_offset + static_cast<size_t>(r) * stride;
        uint8_t* out = image.indices.data() + static_cast<size_t>(image.height - 1 - r) * width;
        if (layout.bits == 8) {
            std::memcpy(out, row, width);
        } else {
            // The left pixel of a pair is in the high nibble: byte 0x3A gives the indices 3 and
            // 10.
            for (size_t x = 0; x < width; ++x) out[x] = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
        }
    }
    attach_source_record(file, size, layout, image);
}

PaletteImage read_bmp(const uint8_t* file, size_t size, int32_t max_dimension) {
    PaletteImage image;
    const BmpLayout layout = read_bmp_header(file, size, image, max_dimension);
    read_bmp_palette(file, size, layout, image);
    read_bmp_pixels(file, size, layout, image);
    return image;
}

std::vector<uint8_t> write_bmp(const PaletteImage& image) {
    if (!image.source_extra.empty()) {
        // The result is empty when the record does not reproduce exactly this palette and these
        // indices, so a picture changed since it was read falls through to the plain writer.
        std::vector<uint8_t> source = restore_bmp_source(image);
        if (!source.empty()) return source;
    }
    const uint16_t bits = image.palette.size() <= 16 ? 4 : 8;
    const size_t colours = bits == 4 ? 16 : 256;
    const size_t stride = row_stride(image.width, bits);
    // 14 bytes of file header, 40 of information header and 4 per colour: the pixels start at 118
    // with 16 colours and at 1078 with 256.
    const size_t head_length = 54 + 4 * colours;
    const size_t body_length = stride * static_cast<size_t>(image.height);
    std::vector<uint8_t> bytes;
    if (!try_resize(bytes, head_length + body_length)) fail("out of memory.\n", exit_code::NO_MEMORY);
    uint8_t* b = bytes.data();
    b[0] = 'B';
    b[1] = 'M';
    put32(b + 2, static_cast<uint32_t>(head_length + body_length));
    put32(b + 10, static_cast<uint32_t>(head_length));
    put32(b + 14, 40);
    put32(b + 18, image.width);
    put32(b + 22, image.height);
    put16(b + 26, 1);
    put16(b + 28, bits);
    put32(b + 34, static_cast<uint32_t>(body_length));
    put32(b + 38, static_cast<uint32_t>(4 * colours));
    put32(b + 42, 4000);
    put32(b + 46, static_cast<uint32_t>(colours));
    for (size_t i = 0; i < colours && i < image.palette.size(); ++i) {
        b[54 + 4 * i] = image.palette[i].blue;
        b[54 + 4 * i + 1] = image.palette[i].green;
        b[54 + 4 * i + 2] = image.palette[i].red;
    }
    const size_t width = image.width;
    if (width == 0) return bytes;
    for (uint32_t r = 0; r < image.height; ++r) {
        uint8_t* row = b + head_length + static_cast<size_t>(r) * stride;
        const uint8_t* in = image.indices.data() + static_cast<size_t>(image.height - 1 - r) * width;
        if (bits == 8) {
            std::memcpy(row, in, width);
        } else {
            for (size_t x = 0; x < width; ++x) {
                // The mask keeps a larger index from spilling into the neighbouring pixel's
                // nibble. The nibbles are OR-ed in, which relies on the buffer starting out as
                // zeros.
                const uint8_t v = in[x] & 15;
                row[x / 2] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
            }
        }
    }
    return bytes;
}

}  // namespace nuvolk
