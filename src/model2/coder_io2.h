// The two directions of the binary coder as the pixel model sees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/binary_coder.h"

namespace nuvolk::model2 {

// An encoder may give up on a body that is plainly losing to one it already
// has: once coded pixels are at least `from`, it stops when its output since
// `start` passes `limit` bytes for the whole image, pro rata to the pixels
// coded.
struct GiveUp {
    size_t from = 0;
    size_t start = 0;
    uint64_t limit = 0;
    uint64_t pixels = 0;
};

struct EncodeIo {
    BinaryEncoder& coder;
    const GiveUp* give_up = nullptr;
    bool gave_up = false;
    int code(int bit, uint32_t p1) {
        coder.encode(bit, p1);
        return bit;
    }
    // Whether to stop after `coded` pixels.
    bool stop(size_t coded) {
        if (give_up == nullptr || coded < give_up->from) return false;
        const uint64_t bytes = coder.size() - give_up->start;
        gave_up = bytes * give_up->pixels > give_up->limit * coded;
        return gave_up;
    }
    static bool exhausted() { return false; }
};

struct DecodeIo {
    BinaryDecoder& coder;
    int code(int, uint32_t p1) { return coder.decode(p1); }
    // More bytes asked for past the end than the closing byte accounts for.
    bool exhausted() const { return coder.overrun() > 4; }
    bool stop(size_t) const { return exhausted(); }
};

}  // namespace nuvolk::model2
