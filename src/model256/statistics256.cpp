#include "model256/statistics256.h"

#include <memory>
#include <new>

#include "common/failure.h"
#include "model256/context_store256.h"
#include "model256/row_progress256.h"

namespace nuvolk {

void collect_statistics_256(const Image& image, RecordSink& sink, Console& console) {
    ContextStore256 store(console);
    std::unique_ptr<ContextSnapshot> owned(new (std::nothrow) ContextSnapshot());
    if (!owned) fail(console, "out of memory.\n", exit_code::NO_MEMORY);
    ContextSnapshot& snapshot = *owned;
    snapshot_init(store, snapshot);

    int32_t stamp = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            ++stamp;
            const ContextKey256 key = build_context_key256(image, x, y);
            snapshot_contexts(store, snapshot, key, stamp);
            const int32_t top = (x == 0 && y == 0) ? 0 : snapshot.top_order;
            StatRecord record{};
            record.top_order = top;
            for (int32_t j = 1; j <= top; ++j) {
                const int32_t count = snapshot_count(snapshot, j, key.colour, stamp);
                record.order_prob[j - 1] =
                    static_cast<float>(static_cast<double>(count) / static_cast<double>(snapshot.total[j]));
            }
            sink.emit(record);
            record_symbol(store, snapshot, key);
        }
        report_row_progress256(console, y);
    }
}

}  // namespace nuvolk
