// Compresses a small image made from the fuzzer's bytes and decodes it again:
// the decoded palette and indices must equal what was coded.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/failure.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    fuzz::FuzzImage f = fuzz::image_from_bytes(data, size);
    SilentReporter reporter;
    std::vector<uint8_t> file;
    try {
        file = fuzz::compress_to_memory(f.image, f.options, reporter);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "compression failed with %d: %s\n", failure.code, failure.message.c_str());
        __builtin_trap();
    }
    try {
        const PaletteImage decoded = decode_image(file.data(), file.size(), DecodeOptions{}, reporter);
        if (decoded.palette != f.image.palette || decoded.indices != f.image.indices) __builtin_trap();
        verify_image(file.data(), file.size(), f.image, DecodeOptions{}, reporter);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "decoding failed with %d: %s\n", failure.code, failure.message.c_str());
        __builtin_trap();
    }
    return 0;
}
