#include "model16/statistics16.h"

#include "common/settings.h"
#include "model/renumbering.h"
#include "model16/context_table16.h"
#include "model16/pass16.h"

namespace nuvolk {

void collect_statistics_16(const Image& image, int32_t format, RecordSink& sink, RenumberingStats& stats,
                           Console& console) {
    ContextTable16 table(console);
    ContextSet16 set;
    const uint8_t* pixels = image.pixels.data();
    const int32_t width = image.width;
    const bool renumbered = format != FORMAT_1_0;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            table.lookup_contexts(set, pixel_context_key(pixels, width, x, y));
            const int index = row[x];
            StatRecord record{};
            record.top_order = set.top_order;
            for (int k = 1; k <= set.top_order; ++k) {
                const ContextNode16* node = set.node[k];
                record.order_prob[k - 1] = static_cast<float>(static_cast<double>(node->counts[index]) /
                                                              static_cast<double>(node->total));
            }
            sink.emit(record);
            if (renumbered) {
                const int m = ContextTable16::predict_index(set);
                if (m != index) {
                    ++stats.miss_count[index];
                    stats.miss_cost[index] += POSITION_COST[m];
                }
            }
            ContextTable16::update_contexts(set, index);
        }
        report_row_dots(console, y);
    }
}

}  // namespace nuvolk
