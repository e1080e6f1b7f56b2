// Direct-colour pixels to a palette: each new colour takes the next entry, in
// the order the colours first appear in raster order (top row first, left to
// right). The same picture therefore always gives the same palette and
// indices, whichever file it came from.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/palette_image.h"

namespace nuvolk {

class ColourMapper {
public:
    ColourMapper() { slots_.fill(EMPTY); }

    // The index of colour (red | green << 8 | blue << 16 | alpha << 24), or
    // -1 when it would be the 257th.
    int index_of(uint32_t colour) {
        if (colour == last_colour_ && last_index_ >= 0) return last_index_;
        uint32_t slot = hash(colour);
        while (slots_[slot] != EMPTY) {
            uint16_t entry = slots_[slot];
            if (keys_[entry] == colour) return remember(colour, entry);
            slot = (slot + 1) & (SLOTS - 1);
        }
        if (count_ == 256) return -1;
        keys_[count_] = colour;
        slots_[slot] = static_cast<uint16_t>(count_);
        return remember(colour, count_++);
    }

    int colour_count() const { return count_; }

    // The palette so far; true in *transparent when some entry is not opaque.
    std::vector<PaletteEntry> palette(bool* transparent) const {
        std::vector<PaletteEntry> entries(static_cast<size_t>(count_));
        *transparent = false;
        for (int i = 0; i < count_; ++i) {
            uint32_t c = keys_[i];
            entries[i] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                          static_cast<uint8_t>(c >> 24)};
            if (entries[i].alpha != 255) *transparent = true;
        }
        return entries;
    }

private:
    static constexpr uint32_t SLOTS = 1024;  // four times the most colours
    static constexpr uint16_t EMPTY = 0xFFFF;

    static uint32_t hash(uint32_t colour) { return (colour * 0x9E3779B1u) >> 22; }
    int remember(uint32_t colour, int index) {
        last_colour_ = colour;
        last_index_ = index;
        return index;
    }

    std::array<uint16_t, SLOTS> slots_;
    std::array<uint32_t, 256> keys_{};
    int count_ = 0;
    uint32_t last_colour_ = 0;
    int last_index_ = -1;
};

}  // namespace nuvolk
