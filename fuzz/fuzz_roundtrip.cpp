// Compresses a small image made from the fuzzer's bytes and decodes it again:
// the decoded palette and indices must equal what was coded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/failure.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nuvolk;
    fuzz::FuzzImage f = fuzz::image_from_bytes(data, size);
    Console console;
    std::vector<uint8_t> file;
    try {
        file = fuzz::compress_to_memory(f.image, f.settings, console);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "compression failed with %d: %s\n", failure.code, console.captured().c_str());
        __builtin_trap();
    }
    try {
        DecodedFile decoded = decode_container(file.data(), file.size(), true, console);
        const size_t components = 3 * static_cast<size_t>(f.image.colour_count);
        if (decoded.head_length != components || decoded.body_length != f.image.pixel_count()) __builtin_trap();
        for (size_t i = 0; i < components; ++i)
            if (decoded.buffer[i] != f.image.palette[i]) __builtin_trap();
        if (f.image.pixel_count() &&
            std::memcmp(decoded.buffer.data() + components, f.image.pixels.data(), f.image.pixel_count()) != 0)
            __builtin_trap();
    } catch (const Failure& failure) {
        std::fprintf(stderr, "decoding failed with %d: %s\n", failure.code, console.captured().c_str());
        __builtin_trap();
    }
    return 0;
}
