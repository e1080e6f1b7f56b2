// The options of one run. The program owns the one instance (filled by the
// option parser); the codec receives it as a plain argument.
#pragma once

#include <cstdint>
#include <string>

namespace nuvolk {

// Container generations: 0, 1, 2 stand for formats 1.0, 1.1, 1.2.
enum FormatVersion : int32_t { FORMAT_1_0 = 0, FORMAT_1_1 = 1, FORMAT_1_2 = 2 };

struct Settings {
    int32_t loop_limit = 2147483647;
    double threshold = 2.0;
    int32_t check_interval = 5;
    int32_t format_version = FORMAT_1_2;
    bool no_aitken = false;
    bool newton_fit = false;  // the second-order weight fitter instead of EM
    bool low_memory = false;
    bool no_palette_compression = false;
    bool force_overwrite = false;
    bool no_verify = false;
    std::string output_dir;
};

}  // namespace nuvolk
