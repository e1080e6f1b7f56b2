/*
 * Two linear searches over one constant table: find_format starts from a wanted version,
 * find_stored_format from the bits of a header. The rows live as long as the program, so callers
 * may keep the pointers.
 */
#include "codec/format_table.h"

namespace nuvolk {

namespace {

// No two rows share both version and colour count, so the order of rows does not affect a search.
constexpr FormatDescriptor FORMATS[] = {
    {FormatVersion::v1_0, 16, 0b000, "1.0", false, PaletteCoding::smaller_of_adaptive_and_plain,
     Coder16::index_order, Coder256::plain},
    {FormatVersion::v1_1, 16, 0b001, "1.1", true, PaletteCoding::smaller_of_adaptive_and_plain,
     Coder16::predicted_first, Coder256::plain},
    {FormatVersion::v1_2, 16, 0b011, "1.2", true, PaletteCoding::adaptive_or_levels, Coder16::predicted_fixed,
     Coder256::plain},
    {FormatVersion::v1_0, 256, 0b000, "1.0", false, PaletteCoding::smaller_of_adaptive_and_plain,
     Coder16::index_order, Coder256::plain},
    {FormatVersion::v1_1, 256, 0b001, "1.1", false, PaletteCoding::smaller_of_adaptive_and_plain,
     Coder16::index_order, Coder256::mode_first},
    {FormatVersion::v1_2, 256, 0b011, "1.2", false, PaletteCoding::adaptive, Coder16::index_order,
     Coder256::block_search},
    // Version bit 2 set: every classic reader stops there.
    {FormatVersion::v2_0, 0, 0b101, "2.0", false, PaletteCoding::adaptive, Coder16::index_order, Coder256::plain,
     true},
};

}  // namespace

const FormatDescriptor* find_format(FormatVersion format, uint32_t colour_count) {
    // The dense row ignores the count: 2.0 with 0, 16 or 256 gives the same row.
    for (const FormatDescriptor& row : FORMATS)
        if (row.format == format && (row.colour_count == colour_count || row.dense)) return &row;
    return nullptr;
}

const FormatDescriptor* find_stored_format(uint8_t version_bits, uint32_t colour_count) {
    // Dense gets no exception here: bits 0b101 with 16 or 256 colours give null, while 0b011 with
    // 256 gives the 1.2 row.
    for (const FormatDescriptor& row : FORMATS)
        if (row.version_bits == version_bits && row.colour_count == colour_count) return &row;
    return nullptr;
}

}  // namespace nuvolk
