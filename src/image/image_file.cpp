#include "image/image_file.h"

#include <cctype>

#include "common/failure.h"
#include "image/bmp.h"
#include "image/bmp_variants.h"
#include "image/gif_file.h"
#include "image/png_file.h"

namespace nuvolk {

namespace {

bool ends_with_folded(std::string_view name, std::string_view extension) {
    if (name.size() < extension.size()) return false;
    std::string_view tail = name.substr(name.size() - extension.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != extension[i]) return false;
    return true;
}

// The plain 4- and 8-bit reader, its console text turned into the failure's
// message.
PaletteImage read_plain_bmp(const uint8_t* data, size_t size) {
    Console console;
    Image image;
    try {
        BmpLayout layout = read_bmp_header(console, data, size, image);
        read_bmp_palette(console, data, size, layout, image);
        read_bmp_pixels(console, data, size, layout, image);
    } catch (const Failure& failure) {
        throw Failure{failure.code, console.captured()};
    }
    PaletteImage result;
    result.width = static_cast<uint32_t>(image.width);
    result.height = static_cast<uint32_t>(image.height);
    result.source = SourceKind::bmp;
    result.palette.resize(static_cast<size_t>(image.colour_count));
    for (size_t i = 0; i < result.palette.size(); ++i)
        result.palette[i] = {static_cast<uint8_t>(image.palette[3 * i + 2]),
                             static_cast<uint8_t>(image.palette[3 * i + 1]),
                             static_cast<uint8_t>(image.palette[3 * i]), 255};
    result.indices = std::move(image.pixels);
    return result;
}

std::vector<uint8_t> write_plain_bmp(const PaletteImage& source) {
    Image image;
    image.width = static_cast<int32_t>(source.width);
    image.height = static_cast<int32_t>(source.height);
    image.set_colour_count(source.palette.size() <= 16 ? 16 : 256);
    for (size_t i = 0; i < source.palette.size(); ++i) {
        image.palette[3 * i] = source.palette[i].blue;
        image.palette[3 * i + 1] = source.palette[i].green;
        image.palette[3 * i + 2] = source.palette[i].red;
    }
    image.pixels = source.indices;
    Console console;
    try {
        return build_bmp_file(console, image, identity_colour_order()).bytes;
    } catch (const Failure& failure) {
        throw Failure{failure.code, console.captured()};
    }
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
            if (is_bmp_variant(data, size)) return read_bmp_variant(data, size, limits);
            return read_plain_bmp(data, size);
    }
}

std::vector<uint8_t> write_image_file(const PaletteImage& image, SourceKind kind) {
    if (image.palette.empty() || image.palette.size() > 256 || image.indices.size() != image.pixel_count())
        throw Failure{9, "invalid picture.\n"};
    for (uint8_t v : image.indices)
        if (v >= image.palette.size()) throw Failure{9, "invalid picture.\n"};
    switch (kind) {
        case SourceKind::png: return write_png_file(image);
        case SourceKind::gif: return write_gif_file(image);
        default: return write_plain_bmp(image);
    }
}

}  // namespace nuvolk
