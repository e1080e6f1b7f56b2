// The steps of nuvolk_compress and nuvolk_decompress that the image-file
// functions take too, so that a file gives the same checks, statuses and
// bytes as its picture (src/api/nuvolk_api.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"
#include "common/palette_image.h"
#include "nuvolk.h"

namespace nuvolk::api {

// The caller's options or the defaults for NULL; false when the struct was
// not prepared by nuvolk_options_init of this version.
bool take_caller_options(const nuvolk_options* given, nuvolk_options& options);

// Checks the option fields and converts them (NUVOLK_ERROR_ARGUMENT).
int encode_options_of(const nuvolk_options& given, EncodeOptions& options);

// Compresses (and verifies, as the options say) a picture already checked
// against the format; every failure as its status.
int compress_checked_picture(const PaletteImage& image, const EncodeOptions& options,
                             const nuvolk_options& caller_options, uint8_t** out_data, size_t* out_size);

// Decodes a whole compressed file, with the picture's recorded source kind.
int decode_whole_picture(const uint8_t* data, size_t size, const nuvolk_options& caller_options,
                         PaletteImage& image);

}  // namespace nuvolk::api
