// Decodes arbitrary bytes as a compressed file, for decompression and for
// verification. Every input must end with a described failure or an image;
// both readings of one input must agree, and a decoded image must be written
// as a BMP file that reads back as the same image.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec/codec.h"
#include "common/failure.h"
#include "fuzz_defect.h"
#include "image/bmp.h"

namespace {

bool described_code(int code) { return code == 2 || code == 3 || code == 4 || code == 8 || code == 9; }

using nuvolk::fuzz::defect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    // The budget keeps each run's memory small, and its failure is one of
    // the endings checked.
    DecodeOptions options;
    options.memory_budget = 64u << 20;
    SilentReporter reporter;

    int info_code = 0;
    ImageInfo info;
    try {
        info = read_image_info(data, size);
    } catch (const Failure& failure) {
        info_code = failure.code;
        if (!described_code(info_code)) defect("the header read failed with an undescribed code");
    }

    // Under the sanitizers and the coverage hooks a few hundred bytes that
    // code a plain 4095 x 4095 picture take minutes to decode, and the dense
    // model is slower still: for larger pictures only the header is read
    // (the dense target decodes small ones of its format).
    const uint64_t most_pixels = info.format == FormatVersion::v2_0 ? (1u << 14) : (1u << 20);
    if (info_code == 0 && static_cast<uint64_t>(info.width) * info.height > most_pixels) return 0;

    int decode_code = 0;
    PaletteImage image;
    try {
        image = decode_image(data, size, options, reporter);
    } catch (const Failure& failure) {
        decode_code = failure.code;
        if (!described_code(decode_code)) defect("decoding failed with an undescribed code");
    }
    if (info_code != 0 && decode_code != info_code) defect("the header read and the decode ended differently");

    // Verification decodes the same way: it fails as decoding does, or
    // accepts the decoded image.
    int verify_code = 0;
    try {
        verify_image(data, size, image, options, reporter);
    } catch (const Failure& failure) {
        verify_code = failure.code;
    }
    if (verify_code != decode_code) defect("the two decodes of one file ended differently");
    if (decode_code != 0) return 0;

    if (info.width != image.width || info.height != image.height || info.colour_count != image.palette.size())
        defect("the header read and the decode disagree");
    if (image.indices.size() != image.pixel_count()) defect("decoded index count");
    for (uint8_t index : image.indices)
        if (index >= image.palette.size()) defect("a decoded index is out of range");

    // Format 2.0 keeps palettes of any size and alpha, which a BMP file
    // does not; its own target checks it further.
    if (info.format == FormatVersion::v2_0) return 0;

    // The BMP file reads back: same palette and pixels.
    PaletteImage back;
    try {
        const std::vector<uint8_t> bmp = write_bmp(image);
        back = read_bmp(bmp.data(), bmp.size());
    } catch (const Failure&) {
        defect("a decoded image cannot be written and read back as a BMP file");
    }
    if (back.palette != image.palette || back.indices != image.indices) defect("BMP and decode disagree");
    return 0;
}
