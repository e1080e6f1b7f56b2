/*
 * Turns the first image of a GIF in memory into a palette and indices, and writes such a picture
 * back as a single-image GIF, with giflib doing the compression. giflib reaches the bytes through
 * two callbacks that find their input or output in UserData, so those objects must stay alive
 * while the handle is open. Reading is strict up to the end of the first image and lenient after
 * it, where it just looks for another one. Writing settles transparency and table size before it
 * opens the encoder, then carries the first error along until the handle is closed.
 */
#include "image/gif_file.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/memory.h"
#include "image/image_reading.h"

namespace nuvolk {

namespace {

[[noreturn]] void invalid() { refuse("invalid GIF file.\n"); }

// The read position of one open file. at stays within 0 to size, so size - at cannot wrap around.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Near the end of the data this hands out fewer bytes than asked, down to 0, and giflib takes the
// short count as a read error. A negative length counts as 0.
int read_input(GifFileType* gif, GifByteType* out, int length) {
    Input& in = *static_cast<Input*>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(std::max(length, 0)), in.size - in.at);
    if (n > 0) std::memcpy(out, in.data + in.at, n);
    in.at += n;
    return static_cast<int>(n);
}

int write_output(GifFileType* gif, const GifByteType* bytes, int length) {
    auto& out = *static_cast<std::vector<uint8_t>*>(gif->UserData);
    try {
        out.insert(out.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        // An exception must not pass through giflib's C code, so a full memory is told as 0 bytes
        // written. giflib reports that as a failed write, which write_gif_file turns back into
        // "out of memory.\n".
        return 0;
    }
    return length;
}

struct DecoderClose {
    void operator()(GifFileType* gif) const noexcept {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

struct MapFree {
    void operator()(ColorMapObject* map) const noexcept { GifFreeMapObject(map); }
};

// Rows of an interlaced image arrive in four passes: every 8th row from 0,
// every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<uint32_t> row_order(uint32_t height, bool interlaced) {
    std::vector<uint32_t> order;
    order.reserve(height);
    if (!interlaced) {
        for (uint32_t y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    // For a height of 10 the passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
    static const uint32_t start[4] = {0, 4, 2, 1};
    static const uint32_t step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = start[pass]; y < height; y += step[pass]) order.push_back(y);
    return order;
}

// Skips an extension's data blocks; a graphic control block before the first
// image tells its transparent index (or -1).
void read_extension(GifFileType* gif, bool before_image, int* transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) invalid();
    bool first = true;
    while (block != nullptr) {
        // block[0] is the block's length and its data starts at block[1]: flags, two bytes of
        // delay, then the transparent index. So 4, 1, 0, 0, 7 gives index 7, and with flags 0 the
        // result is -1, which also cancels an earlier control block.
        if (first && before_image && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4)
            *transparent = (block[1] & 1) ? block[4] : -1;
        first = false;
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) invalid();
    }
}

}  // namespace

PaletteImage read_gif_file(const uint8_t* data, size_t size, const ImageReadLimits& limits, bool* more_frames) {
    *more_frames = false;
    // Declared before gif, so that it is destroyed after the handle that points to it.
    Input input{data, size};
    int error = 0;
    std::unique_ptr<GifFileType, DecoderClose> gif(DGifOpen(&input, read_input, &error));
    if (!gif) {
        if (error == D_GIF_ERR_NOT_ENOUGH_MEM) refuse("out of memory.\n");
        invalid();
    }

    PaletteImage image;
    image.source = SourceKind::gif;
    int transparent = -1;
    bool have_image = false;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK) invalid();
        // A trailer before the first image leaves have_image false, and the file is refused below.
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            read_extension(gif.get(), true, &transparent);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) invalid();
        if (DGifGetImageDesc(gif.get()) != GIF_OK) invalid();
        const GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0) invalid();
        const uint32_t width = static_cast<uint32_t>(desc.Width);
        const uint32_t height = static_cast<uint32_t>(desc.Height);
        // Must come before try_resize: the sides are just what the file claims, and a tiny file
        // can claim a huge picture.
        check_declared_size(width, height, static_cast<uint64_t>(width) * height, limits, "GIF");
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (map == nullptr || map->ColorCount < 1 || map->ColorCount > 256) invalid();

        image.width = width;
        image.height = height;
        image.palette.resize(static_cast<size_t>(map->ColorCount));
        for (int i = 0; i < map->ColorCount; ++i)
            image.palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
        if (!try_resize(image.indices, image.pixel_count())) refuse("out of memory.\n");
        // Rows are decoded in file order, and each goes straight to its place in the picture, so
        // no second pass is needed to undo the interlacing.
        for (uint32_t y : row_order(height, desc.Interlace)) {
            uint8_t* row = image.indices.data() + static_cast<size_t>(y) * width;
            if (DGifGetLine(gif.get(), row, static_cast<int>(width)) != GIF_OK) invalid();
        }
        // The compressed data can hold values past the colour table, such as 3 with a table of 2
        // entries. Refusing them here keeps the rule that every index is below palette.size().
        for (uint8_t v : image.indices)
            if (v >= image.palette.size()) invalid();
        // A transparent index beyond the table is ignored, as no pixel that passed the check above
        // can have it.
        if (transparent >= 0 && static_cast<size_t>(transparent) < image.palette.size()) {
            image.palette[static_cast<size_t>(transparent)].alpha = 0;
            image.has_alpha = true;
        }
        have_image = true;
        break;
    }
    if (!have_image) invalid();

    // Only whether another image follows matters now; a file that ends
    // without its trailer has still given a whole first image.
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK) break;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            *more_frames = true;
            break;
        }
        if (record != EXTENSION_RECORD_TYPE) break;
        try {
            // read_extension throws on damage; here that just ends the search, since the first
            // image is already complete. Passing false leaves transparent as it was.
            read_extension(gif.get(), false, &transparent);
        } catch (const Failure&) {
            break;
        }
    }
    return image;
}

std::vector<uint8_t> write_gif_file(const PaletteImage& image) {
    if (image.width == 0 || image.height == 0) refuse("an empty picture cannot be written as GIF file.\n");
    // GIF stores width and height in 16 bits each.
    if (image.width > 65535 || image.height > 65535) refuse("too large GIF file.\n");
    int transparent = -1;
    for (size_t i = 0; i < image.palette.size(); ++i) {
        uint8_t alpha = image.palette[i].alpha;
        if (alpha == 255) continue;
        // GIF can mark one index as fully transparent and nothing in between, so a second entry of
        // alpha 0 is refused just like an alpha of 128.
        if (alpha != 0 || transparent >= 0) refuse("no support GIF file of partial transparency.\n");
        transparent = static_cast<int>(i);
    }

    // GIF tables come in every power of two from 2 to 256.
    uint8_t top = 0;
    for (uint8_t v : image.indices) top = std::max(top, v);
    // A highest index of 4 gives 3 bits and 8 entries; 0 still gives 1 bit and 2 entries. Entries
    // without a palette colour stay black, and palette colours past the table are dropped, as no
    // pixel uses them.
    int bits = 1;
    while ((1 << bits) <= top) ++bits;
    const int entries = 1 << bits;
    std::vector<GifColorType> colours(static_cast<size_t>(entries), GifColorType{0, 0, 0});
    for (size_t i = 0; i < image.palette.size() && i < colours.size(); ++i)
        colours[i] = {image.palette[i].red, image.palette[i].green, image.palette[i].blue};
    if (transparent >= entries) transparent = -1;  // no pixel can show it
    std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(entries, colours.data()));
    if (!map) throw Failure{4, "out of memory.\n"};

    std::vector<uint8_t> file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, write_output, &error);
    if (!gif) throw Failure{4, "out of memory.\n"};
    bool ok = true;
    // Graphic control blocks belong to GIF89a. The version must be set before the screen
    // descriptor, because that call writes the file's signature.
    EGifSetGifVersion(gif, transparent >= 0);
    ok = EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), bits, 0, map.get()) ==
         GIF_OK;
    if (ok && transparent >= 0) {
        // Graphic control: no disposal, no delay, transparent index.
        const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), false,
                                nullptr) == GIF_OK;
    std::vector<GifPixelType> row(image.width);
    for (uint32_t y = 0; ok && y < image.height; ++y) {
        // EGifPutLine takes a writable row and may mask its values in place, so it gets a copy and
        // the const image stays untouched.
        std::memcpy(row.data(), image.indices.data() + static_cast<size_t>(y) * image.width, image.width);
        ok = EGifPutLine(gif, row.data(), static_cast<int>(image.width)) == GIF_OK;
    }
    // Read before the close, which frees gif.
    if (!ok) error = gif->Error;
    int close_error = 0;
    // The close writes the trailer, so it can fail too; its error counts only when no earlier step
    // failed. It also runs after a failure, to release the handle.
    if (EGifCloseFile(gif, &close_error) != GIF_OK && ok) {
        ok = false;
        error = close_error;
    }
    if (!ok) {
        if (error == E_GIF_ERR_NOT_ENOUGH_MEM || error == E_GIF_ERR_WRITE_FAILED) throw Failure{4, "out of memory.\n"};
        refuse("GIF file cannot be written.\n");
    }
    return file;
}

}  // namespace nuvolk
