// Reads arbitrary bytes as one of the BMP variants (RLE4 and RLE8 above all,
// also 1-bit, OS/2, 24- and 32-bit files); what is read must be a valid
// picture that survives a round trip through the PNG writer.
#include <cstddef>
#include <cstdint>

#include "fuzz_image_support.h"
#include "image/bmp_variants.h"
#include "image/png_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    if (!is_bmp_variant(data, size)) return 0;
    PaletteImage image;
    try {
        image = read_bmp_variant(data, size, fuzz::fuzz_limits());
    } catch (const Failure& failure) {
        if ((failure.code != 9 && failure.code != 4) || failure.message.empty())
            fuzz::defect("a BMP failure without code 9 (or 4 for memory) and a message");
        return 0;
    }
    fuzz::check_image(image);
    fuzz::check_round_trip(image, SourceKind::png, [](const std::vector<uint8_t>& file) {
        return read_png_file(file.data(), file.size(), {});
    });
    return 0;
}
