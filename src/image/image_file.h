// Image files <-> PaletteImage: which kind a file name asks for, and reading
// and writing each kind. Nothing here knows the codec; a failure throws
// Failure{9, message} (or code 4 for memory when writing) and prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/palette_image.h"
#include "common/reporter.h"

namespace nuvolk {

// What a reader may take on before it allocates anything for the pixels.
struct ImageReadLimits {
    // Wider or taller: "too large <KIND> file.\n".
    uint32_t max_dimension = 4095;
    // The same for a plain 4- or 8-bit BMP file, which keeps the classic
    // limit unless the caller stores it in a format that holds more.
    uint32_t plain_bmp_max_dimension = 4095;
    // Bytes for the decoded picture and its indices; 0 = no limit. Checked
    // against the declared size, so a small file cannot ask for a large
    // buffer ("out of memory.\n", exit code 4, as the codec's budget).
    uint64_t memory_budget = 0;
};

// The kind a name's extension gives (".bmp", ".png", ".gif" in any case), or
// unknown.
SourceKind image_kind_from_name(std::string_view name);

// "BMP", "PNG" or "GIF" (BMP for unknown), as used in messages.
const char* image_kind_word(SourceKind kind);

// The lower-case extension with its dot: ".bmp", ".png", ".gif".
const char* image_kind_extension(SourceKind kind);

// Reads a whole file of the given kind (unknown reads as BMP). Warnings (a
// GIF with more frames) go to reporter.
PaletteImage read_image_file(const uint8_t* data, size_t size, SourceKind kind, const ImageReadLimits& limits,
                             Reporter& reporter);

// The file of an image (unknown writes BMP). Every index must be below
// palette.size().
std::vector<uint8_t> write_image_file(const PaletteImage& image, SourceKind kind);

// The number of bits (1, 2, 4 or 8) that holds every index of image.
int index_bits(const PaletteImage& image);

}  // namespace nuvolk
