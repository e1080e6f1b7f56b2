// Decodes arbitrary bytes as the layout of a format 2.0 file (placed behind
// the classic prefix that its first four bytes, the sides, call for). Every
// input must end with a described failure or an image; the header read, the
// decode and the verification must agree, and a decoded image must survive
// being encoded again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "codec/codec.h"
#include "codec/dense_container.h"
#include "common/failure.h"
#include "fuzz_defect.h"

namespace {

bool described_code(int code) { return code == 3 || code == 4 || code == 9; }

using nuvolk::fuzz::defect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    uint32_t width = size >= 2 ? data[0] | data[1] << 8 : 0;
    uint32_t height = size >= 4 ? data[2] | data[3] << 8 : 0;
    std::vector<uint8_t> file = dense_prefix(width, height);
    file.insert(file.end(), data, data + size);

    DecodeOptions options;
    options.memory_budget = 64u << 20;
    // Small images keep the runs quick (the model is slow under the
    // sanitizers and the coverage hooks).
    options.max_pixels = 1u << 11;
    SilentReporter reporter;

    int info_code = 0;
    ImageInfo info;
    try {
        info = read_image_info(file.data(), file.size());
    } catch (const Failure& failure) {
        info_code = failure.code;
        if (!described_code(info_code)) defect("the header read failed with an undescribed code");
    }
    int decode_code = 0;
    PaletteImage image;
    try {
        image = decode_image(file.data(), file.size(), options, reporter);
    } catch (const Failure& failure) {
        decode_code = failure.code;
        if (!described_code(decode_code) || failure.message.empty()) defect("decoding failed undescribed");
    }
    if (info_code != 0 && decode_code == 0) defect("the header read failed but the decode did not");
    if (decode_code != 0) return 0;

    if (info.width != image.width || info.height != image.height || info.colour_count != image.palette.size() ||
        info.source != image.source)
        defect("the header read and the decode disagree");
    if (image.indices.size() != image.pixel_count()) defect("decoded index count");
    for (uint8_t index : image.indices)
        if (index >= image.palette.size()) defect("a decoded index is out of range");
    if (image.pixel_count() > 1024) return 0;
    try {
        verify_image(file.data(), file.size(), image, options, reporter);
    } catch (const Failure&) {
        defect("verification refuses the decoded image");
    }

    // Encoded again (level 1: one configuration), it decodes to itself.
    if (image.pixel_count() > 256) return 0;
    EncodeOptions encode;
    encode.format = FormatVersion::v2_0;
    encode.level = 1;
    MemorySink sink;
    try {
        encode_image(image, encode, sink, reporter);
        PaletteImage again = decode_image(sink.bytes.data(), sink.bytes.size(), options, reporter);
        if (again.palette != image.palette || again.indices != image.indices ||
            again.source_extra != image.source_extra || again.has_alpha != image.has_alpha)
            defect("a decoded image does not survive a second round");
    } catch (const Failure&) {
        defect("a decoded image cannot be encoded again");
    }
    return 0;
}
