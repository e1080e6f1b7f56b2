#include "model16/statistics16.h"

#include "model/lanes.h"
#include "model/renumbering.h"
#include "model16/context_table16.h"

namespace nuvolk {

namespace {

// The record of a pixel: for orders 1 to the top order, the count of its
// index over the total, formed in double and rounded to float. The division
// runs for all seven orders two at a time; above the top order the node's
// total and count are still zero (the lookup has created those nodes), and
// dividing by 1 instead gives the 0 that unused fields hold.
StatRecord make_record(const ContextSet16& set, int index) {
    double count[8], total[8];
    for (int k = 1; k <= 7; ++k) {
        const ContextNode16* node = set.node[k];
        count[k] = static_cast<double>(node->counts[index]);
        total[k] = static_cast<double>(node->total + (node->total == 0 ? 1 : 0));
    }
    count[0] = 0.0;
    total[0] = 1.0;
    StatRecord record;
    record.top_order = set.top_order;
    for (int k = 0; k < 8; k += 2) {
        const Pair q = Pair{count[k], count[k + 1]} / Pair{total[k], total[k + 1]};
        if (k > 0) record.order_prob[k - 1] = static_cast<float>(q[0]);
        record.order_prob[k] = static_cast<float>(q[1]);
    }
    return record;
}

}  // namespace

void collect_statistics_16(const Image& image, bool renumbering, RecordSink& sink, RenumberingStats& stats,
                           Reporter& reporter, MemoryBudget* budget) {
    ContextTable16 table(budget);
    ContextSet16 set;
    const uint8_t* pixels = image.pixels.data();
    const int32_t width = image.width;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            table.lookup_contexts(set, build_context_key(pixels, width, x, y));
            const int index = row[x];
            sink.emit(make_record(set, index));
            if (renumbering) {
                const int m = ContextTable16::predict_index(set);
                if (m != index) {
                    ++stats.miss_count[index];
                    stats.miss_cost[index] += POSITION_COST[m];
                }
            }
            ContextTable16::update_contexts(set, index);
        }
        reporter.row(Phase::statistics, y, image.height, RowMarks::tenths);
    }
    reporter.store_size(table.held_bytes());
}

}  // namespace nuvolk
