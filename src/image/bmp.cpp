#include "image/bmp.h"

#include <cstring>

#include "common/failure.h"
#include "common/memory.h"

namespace nuvolk {

namespace {

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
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

[[noreturn]] void invalid(Console& console) { fail(console, "invalid BMP file.\n", 9); }

}  // namespace

BmpLayout read_bmp_header(Console& console, const uint8_t* file, size_t size, Image& image) {
    if (size < BMP_HEADER_BYTES) invalid(console);
    if (file[0] != 'B' || file[1] != 'M') invalid(console);
    if (file[30] != 0) fail(console, "no support BMP format.\n", 9);
    uint16_t bits = le16(file + 28);
    if (bits == 4) {
        image.set_colour_count(16);
    } else if (bits == 8) {
        image.set_colour_count(256);
    } else {
        fail(console, "no support BMP format.\n", 9);
    }
    BmpLayout layout;
    layout.pixel_offset = le32(file + 10);
    layout.info_size = le32(file + 14);
    int32_t width = static_cast<int32_t>(le32(file + 18));
    int32_t height = static_cast<int32_t>(le32(file + 22));
    if (layout.info_size < 40) fail(console, "no support BMP format.\n", 9);
    if (width > MAX_DIMENSION || height > MAX_DIMENSION) fail(console, "too large BMP file.\n", 9);
    // Top-down rows (a negative height) and negative widths cannot be stored.
    if (width < 0 || height < 0) fail(console, "no support BMP format.\n", 9);
    image.width = width;
    image.height = height;
    return layout;
}

void read_bmp_palette(Console& console, const uint8_t* file, size_t size, const BmpLayout& layout,
                      Image& image) {
    uint64_t table_start = 14 + static_cast<uint64_t>(layout.info_size);
    if (layout.pixel_offset < table_start) invalid(console);
    uint64_t entries = (layout.pixel_offset - table_start) / 4;
    if (entries > 256) entries = 256;  // surplus entries are skipped
    image.palette.fill(0);
    for (uint64_t i = 0; i < entries; ++i) {
        uint64_t at = table_start + 4 * i;
        if (at + 4 > size) invalid(console);
        if (i < static_cast<uint64_t>(image.colour_count)) {
            image.palette[3 * i] = file[at];
            image.palette[3 * i + 1] = file[at + 1];
            image.palette[3 * i + 2] = file[at + 2];
        }
    }
}

void read_bmp_pixels(Console& console, const uint8_t* file, size_t size, const BmpLayout& layout,
                     Image& image) {
    if (!try_resize(image.pixels, image.pixel_count())) fail(console, "out of memory.\n", 9);
    const size_t stride = image.row_stride();
    const uint64_t body = static_cast<uint64_t>(stride) * static_cast<uint64_t>(image.height);
    if (static_cast<uint64_t>(layout.pixel_offset) + body > size) invalid(console);
    const size_t width = static_cast<size_t>(image.width);
    if (width == 0) return;
    for (int32_t r = 0; r < image.height; ++r) {
        const uint8_t* row = file + layout.pixel_offset + static_cast<size_t>(r) * stride;
        uint8_t* out = image.pixels.data() + static_cast<size_t>(image.height - 1 - r) * width;
        if (image.colour_count == 256) {
            std::memcpy(out, row, width);
        } else {
            for (size_t x = 0; x < width; ++x) out[x] = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
        }
    }
}

std::array<uint8_t, 16> identity_colour_order() {
    std::array<uint8_t, 16> order;
    for (int i = 0; i < 16; ++i) order[i] = static_cast<uint8_t>(i);
    return order;
}

BmpFile build_bmp_file(Console& console, const Image& image, const std::array<uint8_t, 16>& colour_order) {
    BmpFile result;
    const size_t stride = image.row_stride();
    const size_t colours = static_cast<size_t>(image.colour_count);
    result.head_length = 54 + 4 * colours;
    result.body_length = stride * static_cast<size_t>(image.height);
    if (!try_resize(result.bytes, result.head_length + result.body_length)) fail(console, "out of memory.\n", 4);
    uint8_t* b = result.bytes.data();
    b[0] = 'B';
    b[1] = 'M';
    put32(b + 2, static_cast<uint32_t>(result.head_length + result.body_length));
    put32(b + 10, static_cast<uint32_t>(result.head_length));
    put32(b + 14, 40);
    put32(b + 18, static_cast<uint32_t>(image.width));
    put32(b + 22, static_cast<uint32_t>(image.height));
    put16(b + 26, 1);
    put16(b + 28, image.colour_count == 16 ? 4 : 8);
    put32(b + 34, static_cast<uint32_t>(result.body_length));
    put32(b + 38, static_cast<uint32_t>(4 * colours));
    put32(b + 42, 4000);
    put32(b + 46, static_cast<uint32_t>(colours));
    for (size_t i = 0; i < colours; ++i) {
        b[54 + 4 * i] = static_cast<uint8_t>(image.palette[3 * i]);
        b[54 + 4 * i + 1] = static_cast<uint8_t>(image.palette[3 * i + 1]);
        b[54 + 4 * i + 2] = static_cast<uint8_t>(image.palette[3 * i + 2]);
    }
    const size_t width = static_cast<size_t>(image.width);
    if (width == 0) return result;
    for (int32_t r = 0; r < image.height; ++r) {
        uint8_t* row = b + result.head_length + static_cast<size_t>(r) * stride;
        const uint8_t* in = image.pixels.data() + static_cast<size_t>(image.height - 1 - r) * width;
        if (image.colour_count == 256) {
            std::memcpy(row, in, width);
        } else {
            for (size_t x = 0; x < width; ++x) {
                uint8_t v = colour_order[in[x] & 15];
                row[x / 2] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
            }
        }
    }
    return result;
}

}  // namespace nuvolk
