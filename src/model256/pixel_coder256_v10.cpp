#include "model256/pixel_coder256_v10.h"

#include "model256/context_store256.h"
#include "model256/intervals256.h"
#include "model256/row_progress256.h"

namespace nuvolk {

void encode_pixels_256_v10(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           int32_t format, Console& console) {
    ContextStore256 store(console, image.pixel_count());
    ContextSnapshot snapshot;

    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const ContextKey256 key = build_context_key256(image, x, y);
            estimate_contexts(store, snapshot, key);
            const PixelInterval interval = encode_interval_v10(weights, snapshot, format, key.colour);
            encoder.encode_interval(interval.low, interval.high, FIXED_TOTAL);
            record_symbol_plain(store, snapshot, key);
        }
        report_row_progress256(console, y);
    }
}

void decode_pixels_256_v10(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           int32_t format, Console& console) {
    ContextStore256 store(console, image.pixel_count());
    ContextSnapshot snapshot;

    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            // Neighbours only: the pixel itself is not decoded yet. For the
            // first pixel nothing is recorded, and the lookup reads no key.
            ContextKey256 key = build_context_key256(image, x, y);
            estimate_contexts(store, snapshot, key);
            const int32_t target = decoder.decode_target(FIXED_TOTAL);
            const PixelInterval interval = decode_interval_v10(weights, snapshot, format, target);
            const uint8_t colour = static_cast<uint8_t>(interval.colour);
            image.set_pixel(x, y, colour);
            decoder.decode_interval(interval.low, interval.high, FIXED_TOTAL);
            key.colour = colour;
            if (x == 0 && y == 0) key.neighbours = 0x0101010101010101ull * colour;
            record_symbol_plain(store, snapshot, key);
        }
        report_row_progress256(console, y);
    }
}

}  // namespace nuvolk
