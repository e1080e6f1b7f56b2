/*
 * Walks the image in row order and emits one record per pixel: for each order up to the top one,
 * the share its context gave to the colour that came. The shares are taken before the colour is
 * recorded, so a pixel never counts towards its own prediction.
 */
#include "model256/statistics256.h"

#include "model256/context_store256.h"

namespace nuvolk {

void collect_statistics_256(const Image& image, RecordSink& sink, Reporter& reporter, MemoryBudget* budget) {
    ContextStore256 store(image.pixel_count(), budget);
    ContextSnapshot snapshot;
    snapshot_init(store, snapshot);

    KeyLookAhead look_ahead(store, image);
    int64_t p = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x, ++p) {
            const ContextKeys& keys = look_ahead.keys_for(p);
            const uint8_t colour = image.pixels[static_cast<size_t>(p)];
            snapshot_contexts(store, snapshot, keys);
            // Pixel 0 has no past, so its record goes out with order 0 and no shares.
            const int32_t top = p == 0 ? 0 : snapshot.top_order;
            StatRecord record{};
            record.top_order = top;
            for (int32_t j = 1; j <= top; ++j) {
                // Order j goes to slot j - 1; a count of 3 in a total of 12 gives 0.25.
                const int32_t count = snapshot_count(snapshot, j, colour);
                record.order_prob[j - 1] =
                    static_cast<float>(static_cast<double>(count) / static_cast<double>(snapshot.total[j]));
            }
            sink.emit(record);
            record_symbol(store, snapshot, colour);
        }
        reporter.row(Phase::statistics, y, image.height, RowMarks::numbered);
    }
    reporter.store_size(store.held_bytes());
}

}  // namespace nuvolk
