// Reads arbitrary bytes as a BMP file through the three reading steps; what
// is read must be written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/console.h"
#include "common/failure.h"
#include "image/bmp.h"

namespace {

[[noreturn]] void defect(const char* what) {
    std::fprintf(stderr, "defect: %s\n", what);
    __builtin_trap();
}

nuvolk::Image read_all(nuvolk::Console& console, const uint8_t* data, size_t size, size_t pixel_cap, bool* capped) {
    nuvolk::Image image;
    nuvolk::BmpLayout layout = nuvolk::read_bmp_header(console, data, size, image);
    *capped = image.pixel_count() > pixel_cap;
    if (*capped) return image;
    nuvolk::read_bmp_palette(console, data, size, layout, image);
    nuvolk::read_bmp_pixels(console, data, size, layout, image);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    Console console;
    Image image;
    bool capped = false;
    try {
        // The pixel buffer is allocated before the rows are checked; a cap
        // keeps the fuzzer's memory use small.
        image = read_all(console, data, size, 1024 * 1024, &capped);
    } catch (const Failure& failure) {
        if (failure.code != 9) defect("a BMP failure with an exit code other than 9");
        return 0;
    }
    if (capped) return 0;
    for (uint8_t v : image.pixels)
        if (v >= image.colour_count) defect("a pixel index out of range");

    BmpFile written;
    try {
        written = build_bmp_file(console, image, identity_colour_order());
    } catch (const Failure&) {
        defect("an image that was read cannot be written");
    }
    if (written.bytes.size() != written.head_length + written.body_length) defect("written size");
    Image back;
    try {
        back = read_all(console, written.bytes.data(), written.bytes.size(), SIZE_MAX, &capped);
    } catch (const Failure&) {
        defect("a written BMP file cannot be read back");
    }
    if (back.width != image.width || back.height != image.height || back.colour_count != image.colour_count)
        defect("dimensions changed through writing");
    if (back.pixels != image.pixels) defect("pixels changed through writing");
    for (int i = 0; i < 3 * image.colour_count; ++i)
        if (back.palette[i] != image.palette[i]) defect("palette changed through writing");
    return 0;
}
