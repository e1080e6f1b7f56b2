// What the readers of the image-file layer share: their refusals and the
// checks made before a buffer is allocated.
#pragma once

#include <cstdint>
#include <string>

#include "common/failure.h"
#include "image/image_file.h"

namespace nuvolk {

[[noreturn]] inline void refuse(std::string message) { throw Failure{9, std::move(message)}; }

// Dimensions first, then the bytes the reader means to allocate.
inline void check_declared_size(uint64_t width, uint64_t height, uint64_t bytes, const ImageReadLimits& limits,
                                const char* kind_word) {
    if (width > limits.max_dimension || height > limits.max_dimension)
        refuse(std::string("too large ") + kind_word + " file.\n");
    // The same failure as the codec's beyond its budget.
    if (limits.memory_budget != 0 && bytes > limits.memory_budget) throw Failure{exit_code::NO_MEMORY, "out of memory.\n"};
}

}  // namespace nuvolk
