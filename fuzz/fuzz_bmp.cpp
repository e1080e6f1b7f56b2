// Reads arbitrary bytes as a BMP file through the three reading steps; what
// is read must be written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/failure.h"
#include "fuzz_defect.h"
#include "image/bmp.h"

namespace {

using nuvolk::fuzz::defect;

nuvolk::PaletteImage read_all(const uint8_t* data, size_t size, size_t pixel_cap, bool* capped) {
    nuvolk::PaletteImage image;
    nuvolk::BmpLayout layout = nuvolk::read_bmp_header(data, size, image);
    *capped = image.pixel_count() > pixel_cap;
    if (*capped) return image;
    nuvolk::read_bmp_palette(data, size, layout, image);
    nuvolk::read_bmp_pixels(data, size, layout, image);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    PaletteImage image;
    bool capped = false;
    try {
        // The pixel buffer is allocated before the rows are checked; a cap
        // keeps the fuzzer's memory use small.
        image = read_all(data, size, 1024 * 1024, &capped);
    } catch (const Failure& failure) {
        if (failure.code != 9) defect("a BMP failure with an exit code other than 9");
        return 0;
    }
    if (capped) return 0;
    if (image.palette.size() != 16 && image.palette.size() != 256) defect("a palette of neither 16 nor 256 entries");
    for (uint8_t v : image.indices)
        if (v >= image.palette.size()) defect("a pixel index out of range");

    std::vector<uint8_t> written;
    try {
        written = write_bmp(image);
    } catch (const Failure&) {
        defect("an image that was read cannot be written");
    }
    PaletteImage back;
    try {
        back = read_all(written.data(), written.size(), SIZE_MAX, &capped);
    } catch (const Failure&) {
        defect("a written BMP file cannot be read back");
    }
    if (back.width != image.width || back.height != image.height) defect("dimensions changed through writing");
    if (back.indices != image.indices) defect("pixels changed through writing");
    if (back.palette != image.palette) defect("palette changed through writing");
    return 0;
}
