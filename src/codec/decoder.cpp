// decode_image, verify_image and read_image_info.
#include <cstring>

#include "codec/codec.h"
#include "codec/container.h"
#include "codec/dense_container.h"
#include "codec/palette_section.h"
#include "common/failure.h"
#include "common/memory.h"
#include "common/memory_budget.h"
#include "model/image.h"
#include "model16/pixel_coder16.h"
#include "model256/pixel_coder256.h"

namespace nuvolk {

namespace {

// What open_container learns before any palette or pixel is decoded. data is borrowed from the
// caller or the stream, which must outlive this.
struct OpenedFile {
    ContainerHeader header;
    const FormatDescriptor* format;
    size_t dense_start = 0;  // where the dense layout starts, for 2.0
    // The whole file, for the dense layout.
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The magic and the header; a file of a format the codec cannot read fails.
// The dense layout reads the whole file: bytes still arriving through
// stream are waited for to the end.
OpenedFile open_container(ArithDecoder& decoder, const uint8_t* data, size_t size, ByteStream* stream = nullptr) {
    OpenedFile file;
    file.header = read_container_header(decoder);
    file.data = data;
    file.size = size;
    if (file.header.version_bits & 0b100) {
        // With a stream, the size passed in is only what had arrived when the magic was checked,
        // so the final size replaces it before the layout is located.
        if (stream != nullptr) {
            file.data = data = stream->data();
            file.size = size = stream->wait_end();
        }
        // The header of this generation carries no colour count, so the format is looked up by
        // version alone.
        file.format = find_format(FormatVersion::v2_0, 0);
        file.dense_start = dense_layout_start(data, size, file.header.width, file.header.height);
        return file;
    }
    file.format = find_stored_format(file.header.version_bits, file.header.colour_count);
    // The callers use format without a null check, so an unknown combination of version and colour
    // bits has to end here.
    if (file.format == nullptr) fail("no support ZQX format.\n", exit_code::GENERAL);
    return file;
}

void check_magic(const uint8_t* data, size_t size) {
    // The size is tested first, so a file of 0 or 1 bytes is refused without reading past its end.
    if (size < 2 || data[0] != MAGIC[0] || data[1] != MAGIC[1]) fail("invalid ZQX file.\n", exit_code::BAD_MAGIC);
}

// Everything after the magic.
PaletteImage decode_after_magic(ArithDecoder& decoder, const OpenedFile& file, const DecodeOptions& options,
                                Reporter& reporter);

// The decoded image against the source: "verify error.\n" on any difference.
void compare_with_source(const PaletteImage& decoded, const PaletteImage& source) {
    // The decoded palette may be longer than the source's: a classic file gives back 16 or 256
    // entries, so for a source of 10 colours only the first 10 are compared. The indices must
    // match in number as well as in value.
    bool same = decoded.width == source.width && decoded.height == source.height &&
                decoded.palette.size() >= source.palette.size() && decoded.indices == source.indices;
    // Testing same first also keeps the loop from indexing a decoded palette that is shorter than
    // the source's.
    for (size_t i = 0; same && i < source.palette.size(); ++i) {
        const PaletteEntry& a = decoded.palette[i];
        const PaletteEntry& b = source.palette[i];
        same = a.red == b.red && a.green == b.green && a.blue == b.blue &&
               (!source.has_alpha || a.alpha == b.alpha);
    }
    if (!same) fail("verify error.\n", exit_code::GENERAL);
}

}  // namespace

PaletteImage decode_image(const uint8_t* data, size_t size, const DecodeOptions& options, Reporter& reporter) {
    check_magic(data, size);
    ArithDecoder decoder(data, size, sizeof MAGIC);
    // open_container moves the decoder past the header, so decode_after_magic starts at the
    // section that follows it.
    return decode_after_magic(decoder, open_container(decoder, data, size), options, reporter);
}

namespace {

// Classic files are decoded here in stream order: palette, weights, renumbering if the format has
// it, then pixels. One decoder runs through all of them, so no section can be skipped or moved. A
// dense file is handed over whole before any of this.
PaletteImage decode_after_magic(ArithDecoder& decoder, const OpenedFile& file, const DecodeOptions& options,
                                Reporter& reporter) {
    const FormatDescriptor& format = *file.format;
    if (format.dense) return decode_dense(file.data, file.size, file.dense_start, file.header, options, reporter);

    Image image;
    image.width = static_cast<int32_t>(file.header.width);
    image.height = static_cast<int32_t>(file.header.height);
    image.set_colour_count(static_cast<int32_t>(format.colour_count));
    if (options.announce)
        reporter.report("%d x %d   %d color (%s-format)\n", image.width, image.height, image.colour_count,
                        format.label);

    decode_palette(decoder, image, format);

    // At least one byte, so that a reader of "the first pixel" of an empty
    // image stays inside the buffer.
    // One budget for the whole call: the pixels, and the stores the pass
    // charges to it.
    MemoryBudget budget(options.memory_budget);
    // A budget of 0 means no limit, so the pixel coders then get a null pointer instead of a
    // budget that is already used up.
    MemoryBudget* const charged = options.memory_budget != 0 ? &budget : nullptr;
    const uint64_t pixel_count = image.pixel_count();
    // The size comes from the file's header, so it is held against the limit and the budget before
    // memory is requested: a tiny file may claim 4095 x 4095, over 16 million pixels.
    if (pixel_count > options.max_pixels) fail("out of memory.\n", exit_code::NO_MEMORY);
    const BudgetCharge pixels_charge = BudgetCharge::take(charged, pixel_count > 0 ? pixel_count : 1);
    if (!pixels_charge) fail("out of memory.\n", exit_code::NO_MEMORY);
    if (!try_resize(image.pixels, pixel_count > 0 ? pixel_count : 1)) fail("out of memory.\n", exit_code::NO_MEMORY);

    const InterpolationWeights weights = read_weight_section(decoder);
    std::array<uint8_t, 16> colour_order{};
    // The identity order stands for formats without a renumbering section.
    for (int i = 0; i < 16; ++i) colour_order[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    if (format.renumbering) colour_order = read_renumbering_section(decoder);

    if (format.colour_count == 16)
        decode_pixels_16(decoder, image, weights, format.coder16, reporter, charged);
    else
        decode_pixels_256(decoder, image, weights, format.coder256, reporter, charged);

    PaletteImage result;
    result.width = file.header.width;
    result.height = file.header.height;
    result.palette.resize(format.colour_count);
    for (size_t i = 0; i < format.colour_count; ++i) {
        PaletteEntry& entry = result.palette[i];
        // The palette is flat, three values to a colour in the order blue, green, red: colour 2 is
        // at 6, 7 and 8.
        entry.blue = static_cast<uint8_t>(image.palette[3 * i]);
        entry.green = static_cast<uint8_t>(image.palette[3 * i + 1]);
        entry.red = static_cast<uint8_t>(image.palette[3 * i + 2]);
    }
    result.indices = std::move(image.pixels);
    // Drops the spare byte of an empty image, so that its indices compare equal to those of an
    // empty source.
    result.indices.resize(static_cast<size_t>(pixel_count));
    // Turns stored indices back into palette indices: with an order starting 3, 0, 5, a stored 2
    // becomes 5. The mask keeps the lookup within the 16 entries.
    if (format.renumbering)
        for (uint8_t& index : result.indices) index = colour_order[index & 15];
    return result;
}

}  // namespace

void verify_image(const uint8_t* data, size_t size, const PaletteImage& source, const DecodeOptions& options,
                  Reporter& reporter) {
    // The caller's options are const and still supply the memory and pixel limits, so only a copy
    // is silenced.
    DecodeOptions quiet = options;
    quiet.announce = false;
    compare_with_source(decode_image(data, size, quiet, reporter), source);
}

void verify_image_stream(ByteStream& stream, const PaletteImage& source, const DecodeOptions& options,
                         Reporter& reporter) {
    DecodeOptions quiet = options;
    quiet.announce = false;
    // The magic needs two bytes, so the wait asks for more than one; check_magic refuses a smaller
    // size.
    const size_t size = stream.wait_beyond(sizeof MAGIC - 1);
    check_magic(stream.data(), size);
    ArithDecoder decoder(stream, sizeof MAGIC);
    // Passing the stream lets a dense file be waited for to its end, while a classic one is
    // decoded as its bytes arrive.
    const OpenedFile file = open_container(decoder, stream.data(), size, &stream);
    compare_with_source(decode_after_magic(decoder, file, quiet, reporter), source);
}

// Stops after the header, so damage in the palette or pixels of a classic file goes unnoticed
// here.
ImageInfo read_image_info(const uint8_t* data, size_t size) {
    check_magic(data, size);
    ArithDecoder decoder(data, size, sizeof MAGIC);
    const OpenedFile file = open_container(decoder, data, size);
    // The dense layout has its own reader for these facts, as the container header leaves its
    // colour count at 0.
    if (file.format->dense) return read_dense_info(data, size, file.dense_start);
    ImageInfo info;
    info.width = file.header.width;
    info.height = file.header.height;
    // The count comes from the format's entry, so it is the size of the format's palette, not the
    // number of colours the image uses. source keeps its default, unknown.
    info.colour_count = file.format->colour_count;
    info.format = file.format->format;
    return info;
}

}  // namespace nuvolk
