/*
 * Codes the container header as equally likely symbols, value v of a total taking the interval
 * from v to v + 1, with reader and writer bound to the same order and totals because each symbol
 * is decoded from the state the last one left.
 */
#include "codec/container.h"

namespace nuvolk {

namespace {

int32_t read_value(ArithDecoder& decoder, int32_t total) {
    int32_t v = decoder.decode_target(total);
    decoder.decode_interval(v, v + 1, total);
    return v;
}

void write_bit(ArithEncoder& encoder, uint32_t bit) { encoder.encode_interval(bit, bit + 1, 2); }

}  // namespace

void write_container_header(ArithEncoder& encoder, uint32_t width, uint32_t height, const FormatDescriptor& format) {
    // The interval must lie inside the total, so width and height may be 0 to 4095.
    const int32_t total = static_cast<int32_t>(DIMENSION_TOTAL);
    encoder.encode_interval(static_cast<int32_t>(width), static_cast<int32_t>(width) + 1, total);
    encoder.encode_interval(static_cast<int32_t>(height), static_cast<int32_t>(height) + 1, total);
    const uint32_t bits = format.version_bits;
    write_bit(encoder, bits & 1);
    // Bit 2 goes before bit 1, and both need bit 0: version bits 3 are written as 1, 0, 1, version
    // bits 0 as a single 0.
    if (bits & 1) {
        write_bit(encoder, (bits >> 2) & 1);
        write_bit(encoder, (bits >> 1) & 1);
    }
    write_bit(encoder, format.colour_count == 256 ? 1 : 0);
}

ContainerHeader read_container_header(ArithDecoder& decoder) {
    ContainerHeader header;
    const int32_t total = static_cast<int32_t>(DIMENSION_TOTAL);
    header.width = static_cast<uint32_t>(read_value(decoder, total));
    header.height = static_cast<uint32_t>(read_value(decoder, total));
    if (read_value(decoder, 2) == 1) {
        const uint32_t later = static_cast<uint32_t>(read_value(decoder, 2));
        const uint32_t third = static_cast<uint32_t>(read_value(decoder, 2));
        header.version_bits = static_cast<uint8_t>(1 | third << 1 | later << 2);
        // A later generation's header goes on differently; the colour bit
        // is not read.
        if (later == 1) {
            header.colour_count = 0;
            return header;
        }
    }
    header.colour_count = read_value(decoder, 2) == 1 ? 256 : 16;
    return header;
}

}  // namespace nuvolk
