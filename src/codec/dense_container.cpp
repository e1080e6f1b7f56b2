/*
 * Writes and reads the file form whose body belongs to model2: a short arithmetic-coded prefix,
 * then bytes the classic coder does not touch. encode_dense appends the body to the prefix in one
 * vector and gives the sink the whole file in a single write. For reading, dense_layout_start
 * rebuilds the expected prefix and compares it; the offset it returns is the start that
 * decode_dense and read_dense_info need.
 */
#include "codec/dense_container.h"

#include <cstring>

#include "codec/container.h"
#include "common/failure.h"
#include "common/output_stream.h"
#include "model2/format2.h"

namespace nuvolk {

namespace {

// The 0 is only formal: find_format matches the dense row for any colour count, so the pointer is
// not null.
const FormatDescriptor& dense_format() { return *find_format(FormatVersion::v2_0, 0); }

}  // namespace

std::vector<uint8_t> dense_prefix(uint32_t width, uint32_t height) {
    MemorySink sink;
    {
        OutputStream out(sink);
        out.put(MAGIC[0]);
        out.put(MAGIC[1]);
        ArithEncoder encoder(out);
        // Only the remainders fit the header: with a total of 4096, a width of 5000 is stored as
        // 904.
        write_container_header(encoder, width % DIMENSION_TOTAL, height % DIMENSION_TOTAL, dense_format());
        encoder.finish();
        out.flush();
    }
    return sink.bytes;
}

size_t dense_layout_start(const uint8_t* data, size_t size, uint32_t coded_width, uint32_t coded_height) {
    const std::vector<uint8_t> prefix = dense_prefix(coded_width, coded_height);
    // The size test comes first so that memcmp stays inside data.
    if (size < prefix.size() || std::memcmp(data, prefix.data(), prefix.size()) != 0)
        fail("no support ZQX format.\n", exit_code::GENERAL);
    return prefix.size();
}

void encode_dense(const PaletteImage& image, const EncodeOptions& options, ByteSink& sink) {
    std::vector<uint8_t> bytes = dense_prefix(image.width, image.height);
    model2::Encode2Options dense;
    dense.level = options.level;
    dense.memory_budget = options.memory_budget;
    model2::encode_v2(image, dense, bytes);
    sink.write(bytes.data(), bytes.size());
}

PaletteImage decode_dense(const uint8_t* data, size_t size, size_t start, const ContainerHeader& header,
                          const DecodeOptions& options, Reporter& reporter) {
    model2::Decode2Options dense;
    dense.memory_budget = options.memory_budget;
    dense.max_pixels = options.max_pixels;
    PaletteImage image = model2::decode_v2(data + start, size - start, dense);
    // The full size comes from the dense layout, so only remainders can be compared.
    if (image.width % DIMENSION_TOTAL != header.width || image.height % DIMENSION_TOTAL != header.height)
        fail("damaged ZQX file.\n", exit_code::DATA_EXHAUSTED);
    if (options.announce)
        reporter.report("%u x %u   %zu color (%s-format)\n", image.width, image.height, image.palette.size(),
                        dense_format().label);
    return image;
}

ImageInfo read_dense_info(const uint8_t* data, size_t size, size_t start) {
    const model2::Header2 header = model2::read_header_v2(data + start, size - start);
    ImageInfo info;
    info.width = header.width;
    info.height = header.height;
    info.colour_count = header.palette_size;
    info.format = FormatVersion::v2_0;
    info.source = header.source;
    return info;
}

}  // namespace nuvolk
