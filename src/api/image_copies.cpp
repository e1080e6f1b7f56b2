/*
 * Copies pictures between the C API structs and PaletteImage, so that neither side points into the
 * other's memory. On the way in, the picture is checked in full before it is copied, so each index
 * has a palette entry. On the way out, malloc blocks are filled first and handed over together at
 * the end.
 */
#include "api/image_copies.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace nuvolk::api {

int palette_image_from(const nuvolk_image& given, PaletteImage& image) {
    if (given.palette == nullptr || given.palette_size < 1 || given.palette_size > 256)
        return NUVOLK_ERROR_ARGUMENT;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const size_t pixels = static_cast<size_t>(given.width) * given.height;
    if (pixels > 0 && given.indices == nullptr) return NUVOLK_ERROR_ARGUMENT;
    uint8_t largest = 0;
    for (size_t i = 0; i < pixels; ++i) largest = given.indices[i] > largest ? given.indices[i] : largest;
    // With palette_size 3 the largest index allowed is 2.
    if (pixels > 0 && largest >= given.palette_size) return NUVOLK_ERROR_ARGUMENT;

    image.width = given.width;
    image.height = given.height;
    image.palette.resize(given.palette_size);
    image.has_alpha = false;
    for (uint32_t i = 0; i < given.palette_size; ++i) {
        const nuvolk_color& c = given.palette[i];
        image.palette[i] = PaletteEntry{c.r, c.g, c.b, c.a};
        image.has_alpha = image.has_alpha || c.a != 255;
    }
    if (pixels > 0) image.indices.assign(given.indices, given.indices + pixels);
    return NUVOLK_OK;
}

void decoded_from(const PaletteImage& image, nuvolk_format format, nuvolk_decoded& out) {
    nuvolk_decoded result{};
    result.width = image.width;
    result.height = image.height;
    result.format = format;
    result.palette_size = static_cast<uint32_t>(image.palette.size());
    // The extra byte keeps the request above zero, as malloc(0) may return NULL without being out
    // of memory.
    result.palette = static_cast<nuvolk_color*>(std::malloc(image.palette.size() * sizeof(nuvolk_color) + 1));
    if (result.palette == nullptr) throw std::bad_alloc();
    for (size_t i = 0; i < image.palette.size(); ++i) {
        const PaletteEntry& e = image.palette[i];
        result.palette[i] = nuvolk_color{e.red, e.green, e.blue, e.alpha};
    }
    if (!image.indices.empty()) {
        result.indices = static_cast<uint8_t*>(std::malloc(image.indices.size()));
        if (result.indices == nullptr) {
            // result is a plain struct with no destructor, so the palette must be freed by hand
            // here.
            std::free(result.palette);
            throw std::bad_alloc();
        }
        std::memcpy(result.indices, image.indices.data(), image.indices.size());
    }
    out = result;
}

}  // namespace nuvolk::api
