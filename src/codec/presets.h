// The presets 1 (fastest) to 9 (densest) of the weight fitting. Each one sets
// a single option and leaves the rest as they are, so that presets and
// explicit options combine in the order they are given: "-1 -9" stops after
// one iteration and uses the threshold 0.1; "-t 3 -9" ends with 0.1.
#pragma once

#include <cstdint>

namespace nuvolk {

struct Preset {
    int32_t loop_limit;  // 0: unchanged
    double threshold;    // 0: unchanged
};

constexpr int MIN_PRESET = 1;
constexpr int MAX_PRESET = 9;
constexpr int DEFAULT_PRESET = 6;  // names the default options

constexpr Preset PRESETS[MAX_PRESET] = {
    {1, 0.0}, {5, 0.0}, {0, 50.0}, {0, 10.0}, {0, 5.0}, {0, 0.0}, {0, 1.0}, {0, 0.5}, {0, 0.1},
};

// Applies preset level (MIN_PRESET .. MAX_PRESET) to any options record with
// loop_limit and threshold fields.
template <class Options>
void apply_preset(int level, Options& options) {
    const Preset& preset = PRESETS[level - MIN_PRESET];
    if (preset.loop_limit != 0) options.loop_limit = preset.loop_limit;
    if (preset.threshold != 0.0) options.threshold = preset.threshold;
}

}  // namespace nuvolk
