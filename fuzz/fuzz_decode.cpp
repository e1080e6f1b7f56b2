// Decodes arbitrary bytes as a compressed file, for decompression and for
// verification. Every input must end with a described failure or an image;
// both readings of one input must agree, and a decoded BMP file must read
// back as the image it holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/console.h"
#include "common/failure.h"
#include "image/bmp.h"
#include "image/container.h"

namespace {

bool described_code(int code) { return code == 2 || code == 3 || code == 4 || code == 8 || code == 9; }

[[noreturn]] void defect(const char* what) {
    std::fprintf(stderr, "defect: %s\n", what);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    DecodeLimits limits;
    limits.max_pixels = 64 * 64;

    Console console;
    int verify_code = 0;
    DecodedFile verified;
    try {
        verified = decode_container(data, size, true, console, limits);
    } catch (const Failure& failure) {
        verify_code = failure.code;
        if (!described_code(verify_code)) defect("verification decode failed with an undescribed code");
    }

    int bmp_code = 0;
    DecodedFile bmp;
    try {
        bmp = decode_container(data, size, false, console, limits);
    } catch (const Failure& failure) {
        bmp_code = failure.code;
    }
    if (bmp_code != verify_code) defect("the two decodes of one file ended differently");
    if (verify_code != 0) return 0;

    if (verified.buffer.size() != verified.head_length + verified.body_length) defect("verification buffer size");
    if (bmp.buffer.size() != bmp.head_length + bmp.body_length) defect("BMP buffer size");

    // The BMP file reads back: same palette and as many pixels.
    Console reader;
    Image image;
    try {
        BmpLayout layout = read_bmp_header(reader, bmp.buffer.data(), bmp.buffer.size(), image);
        read_bmp_palette(reader, bmp.buffer.data(), bmp.buffer.size(), layout, image);
        read_bmp_pixels(reader, bmp.buffer.data(), bmp.buffer.size(), layout, image);
    } catch (const Failure&) {
        defect("a decoded BMP file cannot be read back");
    }
    const size_t components = 3 * static_cast<size_t>(image.colour_count);
    if (verified.head_length != components || verified.body_length != image.pixel_count())
        defect("BMP and verification disagree on the image size");
    for (size_t i = 0; i < components; ++i)
        if (verified.buffer[i] != image.palette[i]) defect("BMP and verification disagree on the palette");
    for (size_t i = 0; i < image.pixel_count(); ++i)
        if (verified.buffer[components + i] >= image.colour_count) defect("a decoded index is out of range");
    return 0;
}
