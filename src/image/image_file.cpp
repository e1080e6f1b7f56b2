/*
 * Picks the reader or writer for an image kind and holds the checks that the kinds share. A caller
 * gets the kind from the file name and passes it on; the file's content does not change it, and an
 * unknown kind is handled as BMP throughout. Reading BMP has two paths, chosen by looking at the
 * data, while GIF reading adds a warning about further frames. Writing first checks that palette
 * and indices agree, so the writers can rely on it.
 */
#include "image/image_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "common/failure.h"
#include "image/bmp.h"
#include "image/bmp_variants.h"
#include "image/gif_file.h"
#include "image/image_reading.h"
#include "image/png_file.h"

namespace nuvolk {

namespace {

// Only name is folded, so extension must be given in lower case: "A.BMP" matches ".bmp". The cast
// is needed because std::tolower is undefined for negative char values.
bool ends_with_folded(std::string_view name, std::string_view extension) {
    if (name.size() < extension.size()) return false;
    std::string_view tail = name.substr(name.size() - extension.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != extension[i]) return false;
    return true;
}

// A plain BMP file within the caller's limits: the sides first, then the
// pixel buffer against the budget, before anything is allocated.
PaletteImage read_plain_bmp(const uint8_t* data, size_t size, const ImageReadLimits& limits) {
    PaletteImage image;
    // The stricter limit wins: 16000 and 4095 give 4095. The cap at INT32_MAX below keeps a larger
    // limit from turning negative in the signed argument.
    const uint32_t max_side = std::min(limits.max_dimension, limits.plain_bmp_max_dimension);
    const BmpLayout layout =
        read_bmp_header(data, size, image, static_cast<int32_t>(std::min<uint32_t>(max_side, INT32_MAX)));
    check_declared_size(image.width, image.height, image.pixel_count(), limits, "BMP");
    read_bmp_palette(data, size, layout, image);
    read_bmp_pixels(data, size, layout, image);
    return image;
}

}  // namespace

SourceKind image_kind_from_name(std::string_view name) {
    if (ends_with_folded(name, ".bmp")) return SourceKind::bmp;
    if (ends_with_folded(name, ".png")) return SourceKind::png;
    if (ends_with_folded(name, ".gif")) return SourceKind::gif;
    return SourceKind::unknown;
}

const char* image_kind_word(SourceKind kind) {
    switch (kind) {
        case SourceKind::png: return "PNG";
        case SourceKind::gif: return "GIF";
        default: return "BMP";
    }
}

const char* image_kind_extension(SourceKind kind) {
    switch (kind) {
        case SourceKind::png: return ".png";
        case SourceKind::gif: return ".gif";
        default: return ".bmp";
    }
}

PaletteImage read_image_file(const uint8_t* data, size_t size, SourceKind kind, const ImageReadLimits& limits,
                             Reporter& reporter) {
    switch (kind) {
        case SourceKind::png: return read_png_file(data, size, limits);
        case SourceKind::gif: {
            bool more_frames = false;
            PaletteImage image = read_gif_file(data, size, limits, &more_frames);
            if (more_frames)
                reporter.warning("warning: GIF file has more than one frame. only the first is compressed.\n");
            return image;
        }
        default:
            // Asked first, because the plain reader handles just the plain 4- and 8-bit files and
            // gives the error messages for whatever neither path accepts.
            if (is_bmp_variant(data, size)) return read_bmp_variant(data, size, limits);
            return read_plain_bmp(data, size, limits);
    }
}

std::vector<uint8_t> write_image_file(const PaletteImage& image, SourceKind kind) {
    // The writers walk indices by width and height, so a size that differs from pixel_count could
    // make them read past its end. More than 256 entries could not be reached by 8-bit indices.
    if (image.palette.empty() || image.palette.size() > 256 || image.indices.size() != image.pixel_count())
        throw Failure{9, "invalid picture.\n"};
    for (uint8_t v : image.indices)
        if (v >= image.palette.size()) throw Failure{9, "invalid picture.\n"};
    switch (kind) {
        case SourceKind::png: return write_png_file(image);
        case SourceKind::gif: return write_gif_file(image);
        default: return write_bmp(image);
    }
}

}  // namespace nuvolk
