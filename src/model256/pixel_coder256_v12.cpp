#include "model256/pixel_coder256_v12.h"

#include <memory>
#include <new>

#include "common/failure.h"
#include "model256/context_store256.h"
#include "model256/intervals256.h"
#include "model256/row_progress256.h"

namespace nuvolk {

namespace {

// The per-pass working state next to the store.
struct PassState {
    ContextSnapshot snapshot;
    IntervalsV12 intervals;
};

std::unique_ptr<PassState> make_pass_state(ContextStore256& store, Console& console) {
    std::unique_ptr<PassState> state(new (std::nothrow) PassState());
    if (!state) fail(console, "out of memory.\n", exit_code::NO_MEMORY);
    snapshot_init(store, state->snapshot);
    return state;
}

}  // namespace

void encode_pixels_256_v12(ArithEncoder& encoder, const Image& image, const InterpolationWeights& weights,
                           Console& console) {
    ContextStore256 store(console);
    std::unique_ptr<PassState> state = make_pass_state(store, console);
    ContextSnapshot& snapshot = state->snapshot;
    IntervalsV12& intervals = state->intervals;

    int32_t stamp = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            ++stamp;
            const ContextKey256 key = build_context_key256(image, x, y);
            snapshot_contexts(store, snapshot, key, stamp);
            if (x == 0 && y == 0) {
                // The first pixel is coded from the uniform distribution alone.
                snapshot.top_order = 0;
                snapshot.mode = 0;
            }
            intervals.start(snapshot, weights, stamp);
            const PixelInterval interval = intervals.encode(key.colour);
            encoder.encode_interval_fixed(interval.low, interval.high);
            record_symbol(store, snapshot, key);
        }
        report_row_progress256(console, y);
    }
}

void decode_pixels_256_v12(ArithDecoder& decoder, Image& image, const InterpolationWeights& weights,
                           Console& console) {
    ContextStore256 store(console);
    std::unique_ptr<PassState> state = make_pass_state(store, console);
    ContextSnapshot& snapshot = state->snapshot;
    IntervalsV12& intervals = state->intervals;

    int32_t stamp = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            ++stamp;
            const bool first = x == 0 && y == 0;
            // Neighbours only: the pixel itself is not decoded yet.
            ContextKey256 key = build_context_key256(image, x, y);
            if (first) {
                snapshot.top_order = 0;
                snapshot.mode = 0;
            } else {
                snapshot_contexts(store, snapshot, key, stamp);
            }
            intervals.start(snapshot, weights, stamp);
            const PixelInterval interval = intervals.decode(decoder.decode_target_fixed());
            const uint8_t colour = static_cast<uint8_t>(interval.colour);
            image.set_pixel(x, y, colour);
            decoder.decode_interval_fixed(interval.low, interval.high);
            key.colour = colour;
            if (first) {
                // Every neighbour of the first pixel is the pixel itself; the
                // snapshot now creates the contexts the encoder created.
                key.neighbours = 0x0101010101010101ull * colour;
                snapshot_contexts(store, snapshot, key, stamp);
            }
            record_symbol(store, snapshot, key);
        }
        report_row_progress256(console, y);
    }
}

}  // namespace nuvolk
