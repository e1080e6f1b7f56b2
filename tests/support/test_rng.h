// A small fixed-seed generator for the tests' random streams: the same
// seed gives the same images and inputs on every machine.
#pragma once

#include <cstdint>

namespace nuvolk::test {

struct Rng {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    // Uniform in lo .. hi.
    int32_t in(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

}  // namespace nuvolk::test
