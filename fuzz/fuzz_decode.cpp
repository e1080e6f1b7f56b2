// Decodes arbitrary bytes as a compressed file, for decompression and for
// verification. Every input must end with a described failure or an image.
#include <cstddef>
#include <cstdint>

#include "common/console.h"
#include "common/failure.h"
#include "image/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nuvolk::Console console;
    nuvolk::DecodeLimits limits;
    limits.max_pixels = 64 * 64;
    for (bool verify : {false, true}) {
        try {
            nuvolk::decode_container(data, size, verify, console, limits);
        } catch (const nuvolk::Failure&) {
        }
        console.clear();
    }
    return 0;
}
