// Between the caller's image structs and PaletteImage, both ways.
#pragma once

#include "common/palette_image.h"
#include "nuvolk.h"

namespace nuvolk::api {

// Checks the caller's image and copies it: NUVOLK_ERROR_ARGUMENT when it is
// not one (no palette, more than 256 entries, missing indices, an index not
// below palette_size). Sets has_alpha.
int palette_image_from(const nuvolk_image& given, PaletteImage& image);

// Copies a picture into malloc blocks the caller frees with
// nuvolk_decoded_free (indices NULL for an empty picture). Throws
// std::bad_alloc, leaving out as it was.
void decoded_from(const PaletteImage& image, nuvolk_format format, nuvolk_decoded& out);

}  // namespace nuvolk::api
