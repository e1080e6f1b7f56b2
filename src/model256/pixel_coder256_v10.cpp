/*
 * Codes the image pixel by pixel in row order, each colour as an interval of FIXED_TOTAL derived
 * from the pixels recorded so far. Both directions start from a fresh store and repeat estimate,
 * code, record, so the decoder rebuilds the snapshot the encoder had; a change to one loop's order
 * needs the same change in the other.
 */
#include "model256/pixel_coder256_v10.h"

#include "model256/context_store256.h"
#include "model256/intervals256.h"

namespace nuvolk {

void encode_pixels_256_v10(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           bool mode_first, Reporter& reporter, MemoryBudget* budget) {
    ContextStore256 store(image.pixel_count(), budget);
    ContextSnapshot snapshot;

    KeyLookAhead look_ahead(store, image);
    int64_t p = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x, ++p) {
            const ContextKeys& keys = look_ahead.keys_for(p);
            const ContextKey256 key{keys.key[7], image.pixels[static_cast<size_t>(p)]};
            estimate_contexts(store, snapshot, keys);
            const PixelInterval interval = encode_interval_v10(weights, snapshot, mode_first, key.colour);
            encoder.encode_interval(interval.low, interval.high, FIXED_TOTAL);
            // Recorded only after coding: otherwise the pixel would influence its own interval,
            // which the decoder could not reproduce.
            record_symbol_plain(store, snapshot, key);
        }
        reporter.row(Phase::encoding, y, image.height, RowMarks::numbered);
    }
}

void decode_pixels_256_v10(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           bool mode_first, Reporter& reporter, MemoryBudget* budget) {
    ContextStore256 store(image.pixel_count(), budget);
    ContextSnapshot snapshot;

    DecodeLookAhead look_ahead(store, image);
    int64_t p = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x, ++p) {
            const ContextKeys& keys = look_ahead.keys_for(p);
            // For the first pixel nothing is recorded, and the lookup reads
            // no key.
            estimate_contexts(store, snapshot, keys);
            look_ahead.before_decoding(p, static_cast<uint8_t>(snapshot.mode));
            const int32_t target = decoder.decode_target(FIXED_TOTAL);
            const PixelInterval interval = decode_interval_v10(weights, snapshot, mode_first, target);
            const uint8_t colour = static_cast<uint8_t>(interval.colour);
            image.set_pixel(x, y, colour);
            // The target only locates the interval; the decoder advances by these bounds, which
            // must equal the encoder's for later targets to be right.
            decoder.decode_interval(interval.low, interval.high, FIXED_TOTAL);
            look_ahead.decoded(p, colour);
            // The first pixel's neighbours are all the pixel itself, as the
            // encoder saw them.
            const ContextKey256 key{p == 0 ? 0x0101010101010101ull * colour : keys.key[7], colour};
            record_symbol_plain(store, snapshot, key);
        }
        reporter.row(Phase::decoding, y, image.height, RowMarks::numbered);
    }
}

}  // namespace nuvolk
