#include "model256/pixel_coder256_v12.h"

#include "model256/context_store256.h"
#include "model256/intervals256.h"

namespace nuvolk {

void encode_pixels_256_v12(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           Reporter& reporter) {
    ContextStore256 store(image.pixel_count());
    ContextSnapshot snapshot;
    snapshot_init(store, snapshot);
    IntervalsV12 intervals;

    KeyLookAhead look_ahead(store, image);
    int64_t p = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x, ++p) {
            const ContextKeys& keys = look_ahead.keys_for(p);
            const uint8_t colour = image.pixels[static_cast<size_t>(p)];
            snapshot_contexts(store, snapshot, keys);
            if (p == 0) {
                // The first pixel is coded from the uniform distribution alone.
                snapshot.top_order = 0;
                snapshot.mode = 0;
            }
            intervals.start(snapshot, weights);
            const PixelInterval interval = intervals.encode(colour);
            encoder.encode_interval_fixed(interval.low, interval.high);
            record_symbol(store, snapshot, colour);
        }
        reporter.row(Phase::encoding, y, image.height, RowMarks::numbered);
    }
}

void decode_pixels_256_v12(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           Reporter& reporter) {
    ContextStore256 store(image.pixel_count());
    ContextSnapshot snapshot;
    snapshot_init(store, snapshot);
    IntervalsV12 intervals;

    // Once a pixel is decoded, the next one's keys are complete and the home
    // slots of orders 5 to 7 of the one after it are known (they do not
    // depend on its left neighbour): the next pixel's nodes and the home
    // slots of the one after are loaded while the pixel is recorded.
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
            if (p == 0) {
                snapshot.top_order = 0;
                snapshot.mode = 0;
            } else {
                snapshot_contexts(store, snapshot, keys);
            }
            // The next pixel's home slots were asked for a pixel ago: its
            // likely nodes can come in while this pixel is decoded.
            if (p + 1 < n) store.prefetch_candidates(ahead[(p + 1) % 3]);
            intervals.start(snapshot, weights);
            const PixelInterval interval = intervals.decode(decoder.decode_target_fixed());
            const uint8_t colour = static_cast<uint8_t>(interval.colour);
            image.set_pixel(x, y, colour);
            decoder.decode_interval_fixed(interval.low, interval.high);
            if (p == 0) {
                // Every neighbour of the first pixel is the pixel itself; the
                // snapshot now creates the contexts the encoder created.
                make_context_keys(keys, 0x0101010101010101ull * colour);
                snapshot_contexts(store, snapshot, keys);
            }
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
            record_symbol(store, snapshot, colour);
        }
        reporter.row(Phase::decoding, y, image.height, RowMarks::numbered);
    }
}

}  // namespace nuvolk
