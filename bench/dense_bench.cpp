// Runs the dense format's encoder and decoder on BMP files, one image per
// call: compressed bytes, microseconds per pixel each way, peak resident
// memory. Run several images side by side with bench/dense_bench.sh.
//
// usage: dense_bench [--used] [--level N] [--scan raster|serpentine] FILE.bmp
//   --used   renumber the used colours in order of first use and drop the
//            rest of the colour table (the tiny-image comparison basis)
#include <sys/resource.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/failure.h"
#include "model2/format2.h"

namespace {

// Loads a 4- or 8-bit BMP file into a palette image, encodes it once, decodes the result and
// prints one tab-separated line of measurements. read_bmp fills the image, keep_used_colours may
// then rewrite its indices and palette together, and main times the encoder and the decoder
// separately before comparing the decoded picture with the one that was encoded. The exit status
// is 0 for a match, 1 for unusable arguments or input, 2 for a mismatch and 3 for a reported
// failure.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // Bytes are promoted to int, so the top one is cast first: 128 or more shifted left by 24 does
    // not fit a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool read_bmp(const char* path, nuvolk::PaletteImage& image) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 14-byte file header and a 40-byte info header make 54 bytes; the fixed reads below end
    // at byte 33.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    uint32_t offset = le32(b, 10), info = le32(b, 14);
    int32_t w = static_cast<int32_t>(le32(b, 18)), h = static_cast<int32_t>(le32(b, 22));
    int bpp = b[28] | (b[29] << 8);
    if ((bpp != 4 && bpp != 8) || w <= 0 || h <= 0 || le32(b, 30) != 0) return false;  // uncompressed only
    // Rows are padded to whole 32-bit words: 5 pixels of 4 bits give (20 + 31) / 32 = 1 word, so 4
    // bytes.
    size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    // The offset is tested first so that the subtraction cannot wrap, and dividing by the stride
    // avoids an overflowing product of height and stride.
    if (offset > b.size() || (b.size() - offset) / stride < static_cast<size_t>(h)) return false;
    // The table's length is taken from the gap before the pixel data: offset 118 with a 40-byte
    // info header leaves 64 bytes, so 16 entries.
    size_t entries = std::min<size_t>(256, (offset - 14 - info) / 4);
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    image.palette.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
        size_t at = 14 + info + 4 * i;
        // BMP stores blue, green, red and a fourth byte, which is ignored here; every colour
        // becomes opaque.
        image.palette[i] = nuvolk::PaletteEntry{b[at + 2], b[at + 1], b[at], 255};
    }
    image.indices.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        // The file holds the bottom row first, so y = 0 reads the last stored row.
        const uint8_t* row = &b[offset + static_cast<size_t>(h - 1 - y) * stride];
        for (int x = 0; x < w; ++x)
            image.indices[static_cast<size_t>(y) * w + x] =
                bpp == 8 ? row[x] : ((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4);
    }
    image.source = nuvolk::SourceKind::bmp;
    return true;
}

// Indices 7, 7, 3 become 0, 0, 1 and the palette becomes old entries 7 and 3, so the picture looks
// the same.
void keep_used_colours(nuvolk::PaletteImage& image) {
    int map[256];
    std::fill(map, map + 256, -1);
    std::vector<nuvolk::PaletteEntry> palette;
    for (uint8_t& v : image.indices) {
        if (map[v] < 0) {
            map[v] = static_cast<int>(palette.size());
            palette.push_back(image.palette[v]);
        }
        v = static_cast<uint8_t>(map[v]);
    }
    image.palette = palette;
}

}  // namespace

int main(int argc, char** argv) {
    bool used = false;
    int level = 6;
    nuvolk::model2::Scan scan = nuvolk::model2::Scan::choose;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--used")) used = true;
        else if (!std::strcmp(argv[i], "--level") && i + 1 < argc) level = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--scan") && i + 1 < argc) {
            ++i;
            scan = !std::strcmp(argv[i], "raster")       ? nuvolk::model2::Scan::raster
                   : !std::strcmp(argv[i], "serpentine") ? nuvolk::model2::Scan::serpentine
                                                         : nuvolk::model2::Scan::choose;
        }
        else path = argv[i];
    }
    nuvolk::PaletteImage image;
    if (!path || !read_bmp(path, image)) {
        std::fprintf(stderr, "usage: dense_bench [--used] [--level N] [--scan raster|serpentine] FILE.bmp (4 or 8 bits, uncompressed)\n");
        return 1;
    }
    // This comes before the first clock reading, so renumbering is not timed, and the final
    // comparison is against the renumbered image.
    if (used) keep_used_colours(image);
    // Processor time of this thread: the machine may be shared.
    struct Clock {
        // Returns microseconds; work done on other threads would not be counted.
        static double now() {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
        }
    };
    try {
        std::vector<uint8_t> out;
        auto t0 = Clock::now();
        nuvolk::model2::Encode2Options eo;
        eo.level = level;
        eo.scan = scan;
        nuvolk::model2::encode_v2(image, eo, out);
        auto t1 = Clock::now();
        nuvolk::PaletteImage back = nuvolk::model2::decode_v2(out.data(), out.size(), {});
        auto t2 = Clock::now();
        bool same = back.indices == image.indices && back.palette == image.palette && back.width == image.width &&
                    back.height == image.height;
        double px = static_cast<double>(std::max<size_t>(1, image.pixel_count()));
        // The peak covers the whole process, including reading the file and decoding, not the
        // encoder alone.
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::string name = path;
        // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
        name = name.substr(name.find_last_of('/') + 1);
        std::printf("%s\t%zu\t%zu\t%.3f\t%.3f\t%ld\t%s\n", name.c_str(), image.pixel_count(), out.size(),
                    (t1 - t0) / px,
                    (t2 - t1) / px, ru.ru_maxrss,
                    same ? "ok" : "MISMATCH");
        return same ? 0 : 2;
    } catch (const nuvolk::Failure& f) {
        std::fprintf(stderr, "%s: failure %d\n", path, f.code);
        return 3;
    }
}
