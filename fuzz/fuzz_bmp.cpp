// Reads arbitrary bytes as a BMP file through the three reading steps.
#include <cstddef>
#include <cstdint>

#include "common/console.h"
#include "common/failure.h"
#include "image/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nuvolk::Console console;
    nuvolk::Image image;
    try {
        nuvolk::BmpLayout layout = nuvolk::read_bmp_header(console, data, size, image);
        if (image.pixel_count() > 1024 * 1024) return 0;
        nuvolk::read_bmp_palette(console, data, size, layout, image);
        nuvolk::read_bmp_pixels(console, data, size, layout, image);
        nuvolk::BmpFile written = nuvolk::build_bmp_file(console, image, nuvolk::identity_colour_order());
        if (written.bytes.size() != written.head_length + written.body_length) __builtin_trap();
    } catch (const nuvolk::Failure&) {
    }
    return 0;
}
