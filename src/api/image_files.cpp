// The image-file functions of the C API: the image layer's readers and
// writers over bytes in memory, composed with the codec calls of the API so
// that the results are the program's bytes for the same file.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "api/entry_steps.h"
#include "api/image_copies.h"
#include "common/failure.h"
#include "common/palette_image.h"
#include "common/reporter.h"
#include "image/image_file.h"
#include "nuvolk.h"

namespace {

using nuvolk::Failure;
using nuvolk::PaletteImage;

// An image-file failure as a status: a kind or size the reader does not
// take is unsupported, memory is memory, anything else a damaged file.
int status_of_file_failure(const Failure& failure) {
    // Sorted by the exit code and by how the message begins, so rewording a Failure message in the
    // image layer can change the status callers get.
    const std::string_view message = failure.message;
    if (failure.code == nuvolk::exit_code::NO_MEMORY || message.starts_with("out of memory"))
        return NUVOLK_ERROR_MEMORY;
    if (message.starts_with("no support") || message.starts_with("too large")) return NUVOLK_ERROR_UNSUPPORTED;
    return NUVOLK_ERROR_CORRUPT;
}

// noexcept and the last catch keep exceptions from reaching the C caller. Failures of the codec do
// not belong here, since status_of_failure sorts them in another way.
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

// The casts to SourceKind below depend on this check and on both enumerations using the same
// numbers.
bool known_kind(int kind) { return kind >= NUVOLK_FILE_AUTO && kind <= NUVOLK_FILE_GIF; }

// The kind asked for, or for AUTO the one the first bytes show (BMP when
// they show none, as the program reads a name without a known extension).
nuvolk::SourceKind kind_of(int kind, const uint8_t* data, size_t size) {
    if (kind != NUVOLK_FILE_AUTO) return static_cast<nuvolk::SourceKind>(kind);
    // Takes at most four bytes, so short data is not read past its end; three bytes or fewer match
    // neither signature and count as BMP.
    const std::string_view head(reinterpret_cast<const char*>(data), size < 4 ? size : 4);
    if (head == "\x89PNG") return nuvolk::SourceKind::png;
    if (head == "GIF8") return nuvolk::SourceKind::gif;
    return nuvolk::SourceKind::bmp;
}

// The largest sides the formats store: 1.x and 2.0.
constexpr uint32_t CLASSIC_MAX_SIDE = 4095;
constexpr uint32_t DENSE_MAX_SIDE = 65535;

// max_plain_bmp_side: a plain 4- or 8-bit BMP file keeps the classic limit
// unless format 2.0 is named, as in the program.
PaletteImage read_image(const uint8_t* data, size_t size, int kind, uint32_t max_side, uint32_t max_plain_bmp_side,
                        uint64_t memory_budget) {
    static const uint8_t empty[1] = {0};
    // Empty input may come as NULL; the reader then gets a real pointer with size 0.
    if (data == nullptr) data = empty;
    nuvolk::ImageReadLimits limits;
    limits.max_dimension = max_side;
    limits.plain_bmp_max_dimension = max_plain_bmp_side;
    limits.memory_budget = memory_budget;
    nuvolk::SilentReporter reporter;
    return nuvolk::read_image_file(data, size, kind_of(kind, data, size), limits, reporter);
}

// Hands bytes over in a malloc block (freed with nuvolk_free).
void give(const std::vector<uint8_t>& bytes, uint8_t** out_data, size_t* out_size) {
    // Both outputs are set only after the copy, so a failure leaves them NULL and 0 as the entry
    // points set them.
    auto* block = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, bytes.data(), bytes.size());
    *out_data = block;
    *out_size = bytes.size();
}

}  // namespace

extern "C" {

int nuvolk_read_image_file_bytes(const uint8_t* data, size_t size, int kind, nuvolk_decoded* out) {
    // Cleared first, so that after an error the caller can still pass out to nuvolk_decoded_free.
    if (out != nullptr) *out = nuvolk_decoded{};
    if (out == nullptr || (data == nullptr && size > 0) || !known_kind(kind)) return NUVOLK_ERROR_ARGUMENT;
    return guarded([&] {
        // Sides up to 65535 are let through, but only 4095 for a plain BMP. An image file has no
        // compressed format of its own, so NUVOLK_FORMAT_1_2 is filled in.
        nuvolk::api::decoded_from(read_image(data, size, kind, DENSE_MAX_SIDE, CLASSIC_MAX_SIDE, 0), NUVOLK_FORMAT_1_2, *out);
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
        // This status is returned as it is, while a Failure from the writer goes through
        // status_of_file_failure.
        if (int status = nuvolk::api::palette_image_from(*image, picture); status != NUVOLK_OK) return status;
        give(nuvolk::write_image_file(picture, static_cast<nuvolk::SourceKind>(kind)), out_data, out_size);
        return static_cast<int>(NUVOLK_OK);
    });
}

int nuvolk_compress_image_file_bytes(const uint8_t* data, size_t size, int kind, const nuvolk_options* options,
                                     uint8_t** out_data, size_t* out_size) {
    if (out_data != nullptr) *out_data = nullptr;
    if (out_size != nullptr) *out_size = 0;
    nuvolk_options taken;
    if (out_data == nullptr || out_size == nullptr || (data == nullptr && size > 0) || !known_kind(kind) ||
        !nuvolk::api::take_caller_options(options, taken))
        return NUVOLK_ERROR_ARGUMENT;
    // Read as a plain int, since the stored value may lie outside the enumerators.
    int format = 0;
    static_assert(sizeof format == sizeof taken.format);
    std::memcpy(&format, &taken.format, sizeof format);
    const bool by_file = format == NUVOLK_FORMAT_BY_FILE;
    // A real format is put in so that encode_options_of can check the options; the choice by file
    // is made once the picture is known.
    if (by_file) taken.format = NUVOLK_FORMAT_1_2;
    nuvolk::EncodeOptions encode;
    if (int status = nuvolk::api::encode_options_of(taken, encode); status != NUVOLK_OK) return status;

    PaletteImage image;
    if (int status = guarded([&] {
            // Largest sides for files in general and for plain BMP: format 1.2 gives 4095 and
            // 4095, format 2.0 gives 65535 and 65535, and choosing by file gives 65535 and 4095.
            const bool dense_allowed = by_file || encode.format == nuvolk::FormatVersion::v2_0;
            const bool dense_named = !by_file && encode.format == nuvolk::FormatVersion::v2_0;
            image = read_image(data, size, kind, dense_allowed ? DENSE_MAX_SIDE : CLASSIC_MAX_SIDE,
                               dense_named ? DENSE_MAX_SIDE : CLASSIC_MAX_SIDE, taken.memory_budget);
            return NUVOLK_OK;
        });
        status != NUVOLK_OK)
        return status;
    // A 4095 x 4095 BMP without alpha stays at 1.2; a PNG, a GIF, transparency or a side of 4096
    // moves it to 2.0.
    if (by_file && (image.source != nuvolk::SourceKind::bmp || image.has_alpha || image.width > CLASSIC_MAX_SIDE ||
                    image.height > CLASSIC_MAX_SIDE))
        encode.format = nuvolk::FormatVersion::v2_0;
    // Only alpha is left to test: for the 1.x formats the side limit has been applied by now.
    if (encode.format != nuvolk::FormatVersion::v2_0 && image.has_alpha) return NUVOLK_ERROR_UNSUPPORTED;
    // Outside guarded, because compress_checked_picture turns codec exceptions into statuses
    // itself.
    return nuvolk::api::compress_checked_picture(image, encode, taken, out_data, out_size);
}

int nuvolk_decompress_image_file_bytes(const uint8_t* data, size_t size, const nuvolk_options* options, int kind,
                                       uint8_t** out_data, size_t* out_size, int* written_kind) {
    if (out_data != nullptr) *out_data = nullptr;
    if (out_size != nullptr) *out_size = 0;
    if (written_kind != nullptr) *written_kind = NUVOLK_FILE_AUTO;
    nuvolk_options taken;
    if (out_data == nullptr || out_size == nullptr || (data == nullptr && size > 0) || !known_kind(kind) ||
        !nuvolk::api::take_caller_options(options, taken))
        return NUVOLK_ERROR_ARGUMENT;
    PaletteImage image;
    if (int status = nuvolk::api::decode_whole_picture(data, size, taken, image); status != NUVOLK_OK) return status;
    nuvolk::SourceKind written = static_cast<nuvolk::SourceKind>(kind);
    // NUVOLK_FILE_AUTO arrives as unknown and takes the kind recorded in the compressed file, or
    // BMP if none was recorded.
    if (written == nuvolk::SourceKind::unknown) written = image.source;
    if (written == nuvolk::SourceKind::unknown) written = nuvolk::SourceKind::bmp;
    const int status = guarded([&] {
        give(nuvolk::write_image_file(image, written), out_data, out_size);
        return NUVOLK_OK;
    });
    // Stays NUVOLK_FILE_AUTO on failure, and may be NULL if the caller does not need it.
    if (status == NUVOLK_OK && written_kind != nullptr) *written_kind = static_cast<int>(written);
    return status;
}

}  // extern "C"
