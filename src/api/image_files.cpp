// The image-file functions of the C API: the image layer's readers and
// writers over bytes in memory, composed with the codec calls of the API so
// that the results are the program's bytes for the same file.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/palette_image.h"
#include "common/reporter.h"
#include "image/image_file.h"
#include "nuvolk.h"

namespace {

using nuvolk::Failure;
using nuvolk::PaletteEntry;
using nuvolk::PaletteImage;

// An image-file failure as a status: a kind or size the reader does not
// take is unsupported, memory is memory, anything else a damaged file.
int status_of_file_failure(const Failure& failure) {
    const std::string_view message = failure.message;
    if (failure.code == nuvolk::exit_code::NO_MEMORY || message.starts_with("out of memory"))
        return NUVOLK_ERROR_MEMORY;
    if (message.starts_with("no support") || message.starts_with("too large")) return NUVOLK_ERROR_UNSUPPORTED;
    return NUVOLK_ERROR_CORRUPT;
}

template <class Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const Failure& failure) {
        return status_of_file_failure(failure);
    } catch (const std::bad_alloc&) {
        return NUVOLK_ERROR_MEMORY;
    } catch (...) {
        return NUVOLK_ERROR_INTERNAL;
    }
}

bool known_kind(int kind) { return kind >= NUVOLK_FILE_AUTO && kind <= NUVOLK_FILE_GIF; }

// The kind asked for, or for AUTO the one the first bytes show (BMP when
// they show none, as the program reads a name without a known extension).
nuvolk::SourceKind kind_of(int kind, const uint8_t* data, size_t size) {
    if (kind != NUVOLK_FILE_AUTO) return static_cast<nuvolk::SourceKind>(kind);
    const std::string_view head(reinterpret_cast<const char*>(data), size < 8 ? size : 8);
    if (head == std::string_view("\x89PNG\r\n\x1a\n", 8)) return nuvolk::SourceKind::png;
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return nuvolk::SourceKind::gif;
    return nuvolk::SourceKind::bmp;
}

PaletteImage read_image(const uint8_t* data, size_t size, int kind, uint64_t memory_budget) {
    static const uint8_t empty[1] = {0};
    if (data == nullptr) data = empty;
    nuvolk::ImageReadLimits limits;
    limits.memory_budget = memory_budget;
    nuvolk::SilentReporter reporter;
    return nuvolk::read_image_file(data, size, kind_of(kind, data, size), limits, reporter);
}

// Copies into malloc blocks the caller frees with nuvolk_decoded_free.
void fill_decoded(const PaletteImage& image, nuvolk_decoded& out) {
    nuvolk_decoded result{};
    result.width = image.width;
    result.height = image.height;
    result.palette_size = static_cast<uint32_t>(image.palette.size());
    result.format = NUVOLK_FORMAT_1_2;
    result.palette = static_cast<nuvolk_color*>(std::malloc(image.palette.size() * sizeof(nuvolk_color) + 1));
    if (result.palette == nullptr) throw std::bad_alloc();
    for (size_t i = 0; i < image.palette.size(); ++i) {
        const PaletteEntry& e = image.palette[i];
        result.palette[i] = nuvolk_color{e.red, e.green, e.blue, e.alpha};
    }
    if (!image.indices.empty()) {
        result.indices = static_cast<uint8_t*>(std::malloc(image.indices.size()));
        if (result.indices == nullptr) {
            std::free(result.palette);
            throw std::bad_alloc();
        }
        std::memcpy(result.indices, image.indices.data(), image.indices.size());
    }
    out = result;
}

// The caller's image as the image layer takes it; false when it is not one.
bool palette_image_from(const nuvolk_image& given, PaletteImage& image) {
    const size_t pixels = static_cast<size_t>(given.width) * given.height;
    if (given.palette == nullptr || given.palette_size < 1 || given.palette_size > 256 ||
        (pixels > 0 && given.indices == nullptr))
        return false;
    for (size_t i = 0; i < pixels; ++i)
        if (given.indices[i] >= given.palette_size) return false;
    image.width = given.width;
    image.height = given.height;
    image.palette.resize(given.palette_size);
    for (uint32_t i = 0; i < given.palette_size; ++i) {
        const nuvolk_color& c = given.palette[i];
        image.palette[i] = PaletteEntry{c.r, c.g, c.b, c.a};
        image.has_alpha = image.has_alpha || c.a != 255;
    }
    if (pixels > 0) image.indices.assign(given.indices, given.indices + pixels);
    return true;
}

nuvolk_image view_of(const nuvolk_decoded& decoded) {
    return nuvolk_image{decoded.width, decoded.height, decoded.palette_size, decoded.palette, decoded.indices};
}

// Hands bytes over in a malloc block (freed with nuvolk_free).
void give(const std::vector<uint8_t>& bytes, uint8_t** out_data, size_t* out_size) {
    auto* block = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, bytes.data(), bytes.size());
    *out_data = block;
    *out_size = bytes.size();
}

}  // namespace

extern "C" {

int nuvolk_read_image_file_bytes(const uint8_t* data, size_t size, int kind, nuvolk_decoded* out) {
    if (out != nullptr) *out = nuvolk_decoded{};
    if (out == nullptr || (data == nullptr && size > 0) || !known_kind(kind)) return NUVOLK_ERROR_ARGUMENT;
    return guarded([&] {
        fill_decoded(read_image(data, size, kind, 0), *out);
        return NUVOLK_OK;
    });
}

int nuvolk_write_image_file_bytes(const nuvolk_image* image, int kind, uint8_t** out_data, size_t* out_size) {
    if (out_data != nullptr) *out_data = nullptr;
    if (out_size != nullptr) *out_size = 0;
    if (image == nullptr || out_data == nullptr || out_size == nullptr || !known_kind(kind))
        return NUVOLK_ERROR_ARGUMENT;
    return guarded([&] {
        PaletteImage picture;
        if (!palette_image_from(*image, picture)) return static_cast<int>(NUVOLK_ERROR_ARGUMENT);
        give(nuvolk::write_image_file(picture, static_cast<nuvolk::SourceKind>(kind)), out_data, out_size);
        return static_cast<int>(NUVOLK_OK);
    });
}

int nuvolk_compress_image_file_bytes(const uint8_t* data, size_t size, int kind, const nuvolk_options* options,
                                     uint8_t** out_data, size_t* out_size) {
    if (out_data != nullptr) *out_data = nullptr;
    if (out_size != nullptr) *out_size = 0;
    if (out_data == nullptr || out_size == nullptr || (data == nullptr && size > 0) || !known_kind(kind))
        return NUVOLK_ERROR_ARGUMENT;
    const uint64_t budget = options != nullptr && options->struct_size == sizeof(nuvolk_options) ? options->memory_budget : 0;
    nuvolk_decoded decoded{};
    if (int status = guarded([&] {
            fill_decoded(read_image(data, size, kind, budget), decoded);
            return NUVOLK_OK;
        });
        status != NUVOLK_OK)
        return status;
    const nuvolk_image image = view_of(decoded);
    const int status = nuvolk_compress(&image, options, out_data, out_size);
    nuvolk_decoded_free(&decoded);
    return status;
}

int nuvolk_decompress_image_file_bytes(const uint8_t* data, size_t size, const nuvolk_options* options, int kind,
                                       uint8_t** out_data, size_t* out_size) {
    if (out_data != nullptr) *out_data = nullptr;
    if (out_size != nullptr) *out_size = 0;
    if (out_data == nullptr || out_size == nullptr || !known_kind(kind)) return NUVOLK_ERROR_ARGUMENT;
    nuvolk_decoded decoded{};
    if (int status = nuvolk_decompress(data, size, options, &decoded); status != NUVOLK_OK) return status;
    const nuvolk_image image = view_of(decoded);
    const int status = nuvolk_write_image_file_bytes(&image, kind, out_data, out_size);
    nuvolk_decoded_free(&decoded);
    return status;
}

}  // extern "C"
