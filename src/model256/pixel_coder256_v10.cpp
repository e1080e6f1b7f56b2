#include "model256/pixel_coder256_v10.h"

#include "model256/context_store256.h"
#include "model256/intervals256.h"

namespace nuvolk {

void encode_pixels_256_v10(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           bool mode_first, Reporter& reporter) {
    ContextStore256 store(image.pixel_count());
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
            record_symbol_plain(store, snapshot, key);
        }
        reporter.row(Phase::encoding, y, image.height, RowMarks::numbered);
    }
}

void decode_pixels_256_v10(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           bool mode_first, Reporter& reporter) {
    ContextStore256 store(image.pixel_count());
    ContextSnapshot snapshot;

    // As the block-search decoder: once a pixel is decoded, the next one's
    // nodes and the home slots of the one after are loaded while the pixel
    // is recorded.
    const int64_t n = static_cast<int64_t>(image.pixel_count());
    ContextKeys ahead[3];
    auto homes_of = [&](int64_t q) {
        if (q >= n) return;
        // Position q - 1 is not decoded yet; its byte, q's left neighbour,
        // is masked off.
        make_context_keys(ahead[q % 3], neighbours_at(image, q) & ~(uint64_t{0xFF} << 56), false);
        store.prefetch_homes(ahead[q % 3], false);
    };
    homes_of(1);
    int64_t p = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x, ++p) {
            ContextKeys& keys = ahead[p % 3];
            // For the first pixel nothing is recorded, and the lookup reads
            // no key.
            estimate_contexts(store, snapshot, keys);
            if (p + 1 < n) store.prefetch_candidates(ahead[(p + 1) % 3]);
            const int32_t target = decoder.decode_target(FIXED_TOTAL);
            const PixelInterval interval = decode_interval_v10(weights, snapshot, mode_first, target);
            const uint8_t colour = static_cast<uint8_t>(interval.colour);
            image.set_pixel(x, y, colour);
            decoder.decode_interval(interval.low, interval.high, FIXED_TOTAL);
            if (p + 1 < n) {
                ContextKeys& next = ahead[(p + 1) % 3];
                // Only the first pixels and images at most two wide have
                // other neighbours of the next pixel at this position.
                if (p < 2 || image.width <= 2) make_context_keys(next, neighbours_at(image, p + 1));
                else complete_context_keys(next, colour);
                store.prefetch_homes(next, true);
                store.prefetch_nodes(next);
                homes_of(p + 2);
            }
            // The first pixel's neighbours are all the pixel itself, as the
            // encoder saw them.
            const ContextKey256 key{p == 0 ? 0x0101010101010101ull * colour : keys.key[7], colour};
            record_symbol_plain(store, snapshot, key);
        }
        reporter.row(Phase::decoding, y, image.height, RowMarks::numbered);
    }
}

}  // namespace nuvolk
