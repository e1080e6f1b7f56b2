/*
 * Describes a BMP file by how it differs from the one its shape and decoded picture predict, and
 * rebuilds the file from that description. Both directions go through derived_layout and predict,
 * so a change to what these produce also changes the bytes that stored records leave out. A record
 * is a version byte, a form byte, numbers for the shape, then runs of skip, length and raw bytes
 * up to its end. A rebuilt file is handed out only after it has been decoded again and compared
 * with the picture.
 */
#include "image/bmp_source.h"

#include <algorithm>
#include <cstring>

#include "common/failure.h"
#include "common/memory.h"
#include "image/bmp.h"
#include "image/bmp_fields.h"
#include "image/bmp_variants.h"

namespace nuvolk {

namespace {

constexpr uint8_t RECORD_VERSION = 1;
using bmp_fields::BIT_FIELDS;
using bmp_fields::RLE4;
using bmp_fields::RLE8;
// Two differing bytes this close are kept in one run: a new run costs at
// least two bytes of lengths.
constexpr size_t JOIN_GAP = 2;

// Seven bits to a byte, lowest group first, with the top bit set on every byte but the last: 300
// becomes 0xAC 0x02.
void put_number(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// A cursor that stops at end. A failed read clears ok and yields 0, and ok is not set again, so a
// caller can read several fields and test once.
struct RecordReader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    uint64_t number() {
        uint64_t v = 0;
        // Five groups at most, which is 35 bits; a number whose fifth byte still announces another
        // one is a failure.
        for (int shift = 0; shift < 35; shift += 7) {
            if (p == end) break;
            const uint8_t b = *p++;
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return 0;
    }
    uint8_t byte() {
        if (p == end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
};

struct Shape {
    uint64_t file_size = 0;
    BmpShape bmp;
};

// Rows that follow from the indices alone: up to 8 bits per pixel and no run-length coding.
bool packed(const BmpShape& s) { return s.bits <= 8 && s.compression != RLE8 && s.compression != RLE4; }
bool direct(const BmpShape& s) { return s.bits > 8; }

// Whole 32-bit words: 5 pixels of 4 bits are 20 bits and take 4 bytes, 9 pixels are 36 bits and
// take 8.
size_t stride_of(uint32_t width, uint32_t bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

// The largest file a record may describe: the picture at four bytes a pixel,
// a full colour table, a generous header and what the record itself holds.
uint64_t size_bound(const PaletteImage& image, size_t record_bytes) {
    return stride_of(image.width, 32) * static_cast<uint64_t>(image.height) + 4 * 256 + 65536 + 2 * record_bytes;
}

void put(std::vector<uint8_t>& f, uint64_t at, uint64_t v, int bytes) {
    // A field that would run past the end is left out whole, so a very short file can still be
    // predicted.
    if (at + bytes > f.size()) return;
    for (int i = 0; i < bytes; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The file as a plain writer would make it for this shape: the header fields
// the shape and the picture give, the colour table, and for uncoded pixels
// the rows. Run-length data and everything else stay zero. False when the
// rows would not fit the length.
bool predict(const Shape& shape, const PaletteImage& image, std::vector<uint8_t>& f) {
    const BmpShape& s = shape.bmp;
    if (!try_resize(f, static_cast<size_t>(shape.file_size))) return false;
    std::fill(f.begin(), f.end(), uint8_t{0});
    const uint64_t rows = stride_of(image.width, s.bits) * static_cast<uint64_t>(image.height);
    // The length of run-length data cannot be computed from the shape, so the field is predicted
    // as everything from the pixel offset to the end of the file.
    const uint64_t pixel_bytes =
        packed(s) || direct(s) ? rows : shape.file_size - std::min<uint64_t>(s.pixel_offset, shape.file_size);
    put(f, 0, 'B', 1);
    put(f, 1, 'M', 1);
    put(f, 2, shape.file_size, 4);
    put(f, 10, s.pixel_offset, 4);
    put(f, 14, s.info_size, 4);
    if (s.info_size == 12) {
        put(f, 18, image.width, 2);
        put(f, 20, image.height, 2);
        put(f, 22, 1, 2);
        put(f, 24, s.bits, 2);
    } else {
        put(f, 18, image.width, 4);
        put(f, 22, image.height, 4);
        put(f, 26, 1, 2);
        put(f, 28, s.bits, 2);
        put(f, 30, s.compression, 4);
        put(f, 34, pixel_bytes, 4);
        // 72 dots per inch, as most writers give.
        put(f, 38, 2835, 4);
        put(f, 42, 2835, 4);
        put(f, 46, s.table_entries, 4);
        if (s.compression == BIT_FIELDS) {
            put(f, 54, 0xFF0000, 4);
            put(f, 58, 0xFF00, 4);
            put(f, 62, 0xFF, 4);
            if (s.alpha) put(f, 66, 0xFF000000u, 4);
        }
    }
    for (uint32_t i = 0; i < s.table_entries && i < image.palette.size(); ++i) {
        const uint64_t at = s.table_start + static_cast<uint64_t>(s.entry_bytes) * i;
        // The fourth byte of a 4-byte entry stays zero; a file with another value there has it
        // kept as a difference.
        put(f, at, image.palette[i].blue, 1);
        put(f, at + 1, image.palette[i].green, 1);
        put(f, at + 2, image.palette[i].red, 1);
    }
    if (!packed(s) && !direct(s)) return true;
    // The rows below are written through raw pointers, without the bounds test that put makes, so
    // they must fit as a whole first.
    if (s.pixel_offset + rows > shape.file_size) return false;
    const size_t width = image.width;
    if (width == 0 || image.indices.size() != image.pixel_count()) return image.indices.size() == image.pixel_count();
    const size_t stride = stride_of(image.width, s.bits);
    for (uint32_t r = 0; r < image.height; ++r) {
        uint8_t* row = f.data() + s.pixel_offset + static_cast<size_t>(r) * stride;
        const uint8_t* in = image.indices.data() + static_cast<size_t>(image.height - 1 - r) * width;
        if (packed(s)) {
            const unsigned per_byte = 8 / s.bits;
            const unsigned mask = (1u << s.bits) - 1;
            for (size_t x = 0; x < width; ++x) {
                // The leftmost pixel takes the highest bits: at 4 bits the shifts are 4 and 0, at
                // 1 bit they run from 7 down to 0.
                const unsigned shift = 8 - s.bits * (1 + static_cast<unsigned>(x % per_byte));
                row[x / per_byte] |= static_cast<uint8_t>((in[x] & mask) << shift);
            }
        } else {
            const size_t step = s.bits / 8;
            for (size_t x = 0; x < width; ++x) {
                // Direct colour looks the index up in the palette, so one beyond it cannot be
                // predicted; packed rows only mask it.
                if (in[x] >= image.palette.size()) return false;
                const PaletteEntry& c = image.palette[in[x]];
                uint8_t* p = row + step * x;
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
                if (step == 4 && s.alpha) p[3] = c.alpha;
            }
        }
    }
    return true;
}

constexpr uint32_t BITS[5] = {1, 4, 8, 24, 32};

uint8_t bits_code(uint32_t bits) {
    for (uint8_t i = 0; i < 5; ++i)
        if (BITS[i] == bits) return i;
    // Fits the three bits of the form byte, but restore_bmp_source refuses it, as it does every
    // code from 5 up.
    return 7;
}

// Where a file without gaps puts its colour table and pixels, and its length
// when the rows are uncoded.
struct Layout {
    uint64_t table_start = 0;
    uint32_t entry_bytes = 4;
    uint64_t pixel_offset = 0;
    bool has_length = false;
    uint64_t file_size = 0;
};

Layout derived_layout(const BmpShape& s, const PaletteImage& image) {
    Layout d;
    // With a 40-byte header the three 4-byte masks stand between header and colour table; a longer
    // header contains them.
    const uint64_t masks = s.compression == BIT_FIELDS && s.info_size == 40 ? 12 : 0;
    d.table_start = 14 + static_cast<uint64_t>(s.info_size) + masks;
    d.entry_bytes = s.info_size == 12 ? 3 : 4;
    // A plain 8-bit file with a 40-byte header and 256 entries has its table at 54 and its pixels
    // at 54 + 4 * 256 = 1078.
    d.pixel_offset = d.table_start + static_cast<uint64_t>(d.entry_bytes) * s.table_entries;
    d.has_length = packed(s) || direct(s);
    d.file_size = d.pixel_offset + stride_of(image.width, s.bits) * static_cast<uint64_t>(image.height);
    return d;
}

// Applied with the same record length when a record is made and when it is used, so none is handed
// out that restoring would refuse for its shape.
bool valid_shape(const Shape& shape, const PaletteImage& image, size_t record_bytes) {
    const BmpShape& s = shape.bmp;
    const bool bits_ok = s.bits == 1 || s.bits == 4 || s.bits == 8 || s.bits == 24 || s.bits == 32;
    return bits_ok && s.compression <= BIT_FIELDS && (s.entry_bytes == 3 || s.entry_bytes == 4) &&
           s.table_entries <= std::min<size_t>(256, image.palette.size()) &&
           shape.file_size <= size_bound(image, record_bytes);
}

}  // namespace

std::vector<uint8_t> bmp_source_record(const uint8_t* file, size_t size, const BmpShape& bmp,
                                       const PaletteImage& image) {
    const Shape shape{size, bmp};
    std::vector<uint8_t> record;
    const Layout derived = derived_layout(bmp, image);
    const bool layout_derived = derived.table_start == bmp.table_start && derived.entry_bytes == bmp.entry_bytes &&
                                derived.pixel_offset == bmp.pixel_offset;
    // The derived length counts from the derived pixel offset, so it can be left out only together
    // with the layout.
    const bool length_derived = layout_derived && derived.has_length && derived.file_size == shape.file_size;
    record.push_back(RECORD_VERSION);
    // Bits 0 to 2 hold the depth code, bits 3 and 4 the compression, then one bit each for alpha,
    // derived layout and derived length. A plain 8-bit file without gaps gives 2 + 0x40 + 0x80 =
    // 0xC2.
    record.push_back(static_cast<uint8_t>(bits_code(bmp.bits) | bmp.compression << 3 | (bmp.alpha ? 0x20 : 0) |
                                          (layout_derived ? 0x40 : 0) | (length_derived ? 0x80 : 0)));
    put_number(record, bmp.info_size);
    put_number(record, bmp.table_entries);
    if (!layout_derived) {
        put_number(record, bmp.table_start);
        record.push_back(static_cast<uint8_t>(bmp.entry_bytes));
        put_number(record, bmp.pixel_offset);
    }
    if (!length_derived) put_number(record, shape.file_size);

    std::vector<uint8_t> predicted;
    if (!predict(shape, image, predicted)) return {};
    size_t done = 0;
    for (size_t i = 0; i < size;) {
        if (file[i] == predicted[i]) {
            ++i;
            continue;
        }
        const size_t start = i;
        size_t end = i + 1;
        // The run goes on while the next difference follows at most JOIN_GAP equal bytes.
        // Differences at 10, 13 and 17 give one run of 4 bytes from 10 and, after three equal
        // bytes, a second of 1 byte at 17.
        for (size_t j = end; j < size && j <= end + JOIN_GAP; ++j)
            if (file[j] != predicted[j]) end = j + 1;
        // The skip counts from the end of the previous run, not from the start of the file, which
        // keeps the numbers short.
        put_number(record, start - done);
        put_number(record, end - start);
        record.insert(record.end(), file + start, file + end);
        done = end;
        i = end;
    }
    // Can only be asked now, because the size allowed grows with the finished record.
    if (!valid_shape(shape, image, record.size())) return {};
    return record;
}

std::vector<uint8_t> restore_bmp_source(const PaletteImage& image) {
    const std::vector<uint8_t>& extra = image.source_extra;
    if (extra.empty()) return {};
    RecordReader r{extra.data(), extra.data() + extra.size()};
    if (r.byte() != RECORD_VERSION) return {};
    Shape shape;
    BmpShape& s = shape.bmp;
    const uint8_t form = r.byte();
    if ((form & 7) >= 5) return {};
    s.bits = BITS[form & 7];
    s.compression = form >> 3 & 3;
    s.alpha = form & 0x20;
    // Clamped and not cut to 32 bits, so an oversized number cannot turn into a plausible small
    // one.
    s.info_size = static_cast<uint32_t>(std::min<uint64_t>(r.number(), UINT32_MAX));
    s.table_entries = static_cast<uint32_t>(std::min<uint64_t>(r.number(), UINT32_MAX));
    const Layout derived = derived_layout(s, image);
    if (form & 0x40) {
        s.table_start = derived.table_start;
        s.entry_bytes = derived.entry_bytes;
        s.pixel_offset = static_cast<uint32_t>(std::min<uint64_t>(derived.pixel_offset, UINT32_MAX));
    } else {
        s.table_start = r.number();
        s.entry_bytes = r.byte();
        s.pixel_offset = static_cast<uint32_t>(std::min<uint64_t>(r.number(), UINT32_MAX));
    }
    if (form & 0x80) {
        if (!(form & 0x40) || !derived.has_length) return {};
        shape.file_size = derived.file_size;
    } else {
        shape.file_size = r.number();
    }
    // One test covers all the reads above. It must come before predict, which allocates file_size
    // bytes on the record's word.
    if (!r.ok || !valid_shape(shape, image, extra.size())) return {};

    std::vector<uint8_t> file;
    if (!predict(shape, image, file)) return {};
    uint64_t at = 0;
    while (r.p != r.end) {
        const uint64_t skip = r.number();
        const uint64_t length = r.number();
        // Each number has at most 35 bits and at stays within the file, so the sum cannot wrap.
        if (!r.ok || length == 0 || length > static_cast<uint64_t>(r.end - r.p) ||
            at + skip + length > file.size())
            return {};
        at += skip;
        std::memcpy(file.data() + at, r.p, static_cast<size_t>(length));
        r.p += length;
        at += length;
    }

    // The rebuilt file must read back as exactly this picture.
    try {
        ImageReadLimits limits;
        // Higher than the default of 4095, so that a picture read under a larger limit can still
        // be confirmed.
        limits.max_dimension = 65535;
        // Both readers make a source record of their own on the way, but neither restores one, so
        // this does not recurse.
        const PaletteImage back = is_bmp_variant(file.data(), file.size())
                                      ? read_bmp_variant(file.data(), file.size(), limits)
                                      : read_bmp(file.data(), file.size(), 65535);
        if (back.width != image.width || back.height != image.height || back.has_alpha != image.has_alpha ||
            back.palette != image.palette || back.indices != image.indices)
            return {};
    } catch (const Failure&) {
        return {};
    }
    return file;
}

}  // namespace nuvolk
