// Reads arbitrary bytes as a PNG file; what is read must be a valid picture
// that the PNG writer writes and the reader reads back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_image_support.h"
#include "image/png_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    PaletteImage image;
    try {
        image = read_png_file(data, size, fuzz::fuzz_limits());
    } catch (const Failure& failure) {
        if ((failure.code != 9 && failure.code != 4) || failure.message.empty())
            fuzz::defect("a PNG failure without code 9 (or 4 for memory) and a message");
        return 0;
    }
    fuzz::check_image(image);
    fuzz::check_round_trip(image, SourceKind::png, [](const std::vector<uint8_t>& file) {
        return read_png_file(file.data(), file.size(), {});
    });
    return 0;
}
