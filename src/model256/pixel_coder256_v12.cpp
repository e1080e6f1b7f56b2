/*
 * Codes a 256-colour image pixel by pixel in row order, with an encoder and a decoder that must
 * stay in step. For each pixel the keys select contexts in the store, a snapshot of them and the
 * weights set up the intervals, and the arithmetic coder takes the interval of the colour. The
 * colour is recorded after that, so both sides predict from the same past. A change to the steps
 * of one loop needs its mirror in the other.
 */
#include "model256/pixel_coder256_v12.h"

#include "model256/context_store256.h"
#include "model256/intervals256.h"

namespace nuvolk {

void encode_pixels_256_v12(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           Reporter& reporter, MemoryBudget* budget) {
    ContextStore256 store(image.pixel_count(), budget);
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
            // The snapshot above is taken for pixel 0 too, because it creates that pixel's
            // contexts; order and mode are overridden after it.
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
                           Reporter& reporter, MemoryBudget* budget) {
    ContextStore256 store(image.pixel_count(), budget);
    ContextSnapshot snapshot;
    snapshot_init(store, snapshot);
    IntervalsV12 intervals;

    DecodeLookAhead look_ahead(store, image);
    int64_t p = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x, ++p) {
            ContextKeys& keys = look_ahead.keys_for(p);
            // The keys of pixel 0 depend on its own colour, which is still unknown here, so its
            // snapshot waits until the colour is decoded.
            if (p == 0) {
                snapshot.top_order = 0;
                snapshot.mode = 0;
            } else {
                snapshot_contexts(store, snapshot, keys);
            }
            look_ahead.before_decoding(p, static_cast<uint8_t>(snapshot.mode));
            intervals.start(snapshot, weights);
            const PixelInterval interval = intervals.decode(decoder.decode_target_fixed());
            const uint8_t colour = static_cast<uint8_t>(interval.colour);
            image.set_pixel(x, y, colour);
            decoder.decode_interval_fixed(interval.low, interval.high);
            // The multiplication below copies the colour into all eight bytes: colour 3 gives
            // 0x0303030303030303.
            if (p == 0) {
                // Every neighbour of the first pixel is the pixel itself; the
                // snapshot now creates the contexts the encoder created.
                make_context_keys(keys, 0x0101010101010101ull * colour);
                snapshot_contexts(store, snapshot, keys);
            }
            look_ahead.decoded(p, colour);
            record_symbol(store, snapshot, colour);
        }
        reporter.row(Phase::decoding, y, image.height, RowMarks::numbered);
    }
}

}  // namespace nuvolk
