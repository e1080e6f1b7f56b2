// Reads arbitrary bytes as a GIF file; what is read must be a valid picture
// that the GIF writer writes and the reader reads back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_image_support.h"
#include "image/gif_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    PaletteImage image;
    bool more_frames = false;
    try {
        image = read_gif_file(data, size, fuzz::fuzz_limits(), &more_frames);
    } catch (const Failure& failure) {
        if ((failure.code != 9 && failure.code != 4) || failure.message.empty())
            fuzz::defect("a GIF failure without code 9 (or 4 for memory) and a message");
        return 0;
    }
    fuzz::check_image(image);
    fuzz::check_round_trip(image, SourceKind::gif, [](const std::vector<uint8_t>& file) {
        bool more = false;
        PaletteImage back = read_gif_file(file.data(), file.size(), {}, &more);
        if (more) nuvolk::fuzz::defect("a written GIF has more frames");
        return back;
    });
    return 0;
}
