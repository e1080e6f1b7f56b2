// The format descriptor table: for every stored format and colour count, the
// version bits of the header, whether the 16-colour renumbering is used, how
// the palette is coded and which pixel coder codes the body. The encoder and
// the decoder dispatch through it and nowhere else.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "model16/pixel_coder16.h"
#include "model256/pixel_coder256.h"

namespace nuvolk {

enum class PaletteCoding : uint8_t {
    // The smaller of the adaptive and the plain coding; -p forces plain.
    smaller_of_adaptive_and_plain,
    // Always adaptive (its uniform share kept inside (0, 1)); -p only warns.
    adaptive,
    // As adaptive, but 16 levels when every component is a multiple of 17.
    adaptive_or_levels,
};

struct FormatDescriptor {
    FormatVersion format;
    uint32_t colour_count;  // 16 or 256
    // The header's version field: bit 0 "later than 1.0", bit 1 "1.2", bit
    // 2 "a later generation" (coded in the order 0, 2, 1; bits 1 and 2 only
    // when bit 0 is set).
    uint8_t version_bits;
    const char* label;  // "1.2" in "(1.2-format)"
    bool renumbering;   // the renumbering section, and renumbered indices
    PaletteCoding palette;
    Coder16 coder16;    // when colour_count is 16
    Coder256 coder256;  // when colour_count is 256
    // The dense model's own layout after the classic prefix (any palette of
    // 1 to 256 entries; colour_count is 0 and the fields above are unused).
    bool dense = false;
};

// The row of format and colour count (16 or 256; any for the dense row);
// null when the codec has none.
const FormatDescriptor* find_format(FormatVersion format, uint32_t colour_count);
// The row of stored version bits and colour count; null when none.
const FormatDescriptor* find_stored_format(uint8_t version_bits, uint32_t colour_count);

}  // namespace nuvolk
