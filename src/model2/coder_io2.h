// The two directions of the binary coder as the pixel model sees them.
#pragma once

#include <cstdint>

#include "coder/binary_coder.h"

namespace nuvolk::model2 {

struct EncodeIo {
    BinaryEncoder& coder;
    int code(int bit, uint32_t p1) {
        coder.encode(bit, p1);
        return bit;
    }
    static bool exhausted() { return false; }
};

struct DecodeIo {
    BinaryDecoder& coder;
    int code(int, uint32_t p1) { return coder.decode(p1); }
    // More bytes asked for past the end than the closing byte accounts for.
    bool exhausted() const { return coder.overrun() > 4; }
};

}  // namespace nuvolk::model2
