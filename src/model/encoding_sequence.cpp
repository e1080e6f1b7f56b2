/*
 * Runs the encoder from the statistics pass to the closing bits in three timed phases. The
 * statistics pass yields the records, one for each pixel, from which the weights are estimated;
 * the weights go into the stream ahead of the pixels coded with them. Images of 16 colours and all
 * others share this sequence and part only where statistics are collected and pixels encoded. The
 * order of the sections written here is the order of the stream.
 */
#include "model/encoding_sequence.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/failure.h"
#include "common/large_memory.h"
#include "image/container.h"
#include "model/record_sink.h"
#include "model/renumbering.h"
#include "model/temp_statistics.h"
#include "model/weight_estimation.h"
#include "model16/pixel_coder16.h"
#include "model16/statistics16.h"
#include "model256/pixel_coder256_v10.h"
#include "model256/pixel_coder256_v12.h"
#include "model256/statistics256.h"

namespace nuvolk {

namespace {

// The record buffer, on huge pages where the kernel gives them.
class RecordBuffer {
public:
    // An empty holder, so that encode_body can declare the buffer first and assign it at the point
    // its mode allows.
    RecordBuffer() = default;
    RecordBuffer(size_t count, Console& console) : memory_(count * sizeof(StatRecord)) {
        if (memory_.data() == nullptr) fail(console, "out of memory.\n", exit_code::GENERAL);
    }
    StatRecord* get() const { return static_cast<StatRecord*>(memory_.data()); }
    void reset() { memory_.release(); }

private:
    LargeMemory memory_;
};

void collect_statistics(const Image& image, int32_t format, RecordSink& sink, RenumberingStats& stats,
                        Console& console) {
    if (image.colour_count == 16) {
        collect_statistics_16(image, format, sink, stats, console);
    } else {
        collect_statistics_256(image, sink, console);
    }
}

}  // namespace

void encode_body(ArithEncoder& encoder, Image& image, const Settings& settings, Console& console,
                 CleanupRegistry* registry, EncodeTimings* timings) {
    using Clock = std::chrono::steady_clock;
    // Each phase begins where the last one ended, so the fields add up without gaps. Without
    // timings the lambda returns before reading the clock.
    Clock::time_point phase_start = Clock::now();
    auto end_phase = [&](double EncodeTimings::*field) {
        if (timings == nullptr) return;
        const Clock::time_point now = Clock::now();
        timings->*field = std::chrono::duration<double>(now - phase_start).count();
        phase_start = now;
    };
    const size_t count = image.pixel_count();
    const int32_t format = settings.format_version;
    const bool renumbering = image.colour_count == 16 && format != FORMAT_1_0;

    console.write("===== creating Markov model =====\n");
    RecordBuffer records;
    RenumberingStats stats{};
    RenumberingMap map{};
    if (settings.low_memory) {
        CleanupRegistry local_registry;
        TempStatisticsFile temp(console, registry != nullptr ? *registry : local_registry);
        {
            RecordSink sink(temp.stream());
            collect_statistics(image, format, sink, stats, console);
        }
        temp.finish_writing();
        if (renumbering) map = choose_renumbering(stats);
        // Allocated only after the statistics pass, which wrote to the temporary file, so this
        // buffer is not held during that pass.
        records = RecordBuffer(count, console);
        temp.read_back(records.get(), count);
        temp.remove();
    } else {
        records = RecordBuffer(count, console);
        RecordSink sink(records.get());
        collect_statistics(image, format, sink, stats, console);
        if (renumbering) map = choose_renumbering(stats);
    }

    end_phase(&EncodeTimings::statistics);
    console.write("\n===== interpolation =====\n");
    InterpolationWeights weights = starting_weights();
    // The estimate starts from what the stream already holds, including the bits of an unfinished
    // byte.
    double size_estimate =
        initial_size_estimate(encoder.stream().bytes_written(), encoder.partial_bits(), renumbering);
    const RecordGroups groups = group_records_by_order(records.get(), count);
    estimate_weights(records.get(), count, groups, weights, size_estimate, settings, image.uniform_prob, console,
                     timings != nullptr ? timings->steps : nullptr);
    const QuantizedWeights quantized = quantize_weights(weights);
    write_weight_section(encoder, quantized);
    // The map goes into the stream before the indices are changed, and the indices are changed
    // before any pixel is encoded. The statistics above were still taken with the old numbering.
    if (renumbering) {
        write_renumbering_section(encoder, colour_order_of(map));
        apply_renumbering(image, map);
    }
    // Nothing below reads the records, so their memory is given back before the pixel encoder
    // runs.
    records.reset();
    end_phase(&EncodeTimings::estimation);

    console.write("===== encoding =====\n");
    if (image.colour_count == 16) {
        encode_pixels_16(encoder, image, weights, format, console);
    } else if (format == FORMAT_1_2) {
        encode_pixels_256_v12(encoder, image, weights, console);
    } else {
        encode_pixels_256_v10(encoder, image, weights, format, console);
    }
    // The coder's closing bits must reach the stream before it is flushed; both fall within the
    // encoding time.
    encoder.finish();
    encoder.stream().flush();
    end_phase(&EncodeTimings::encoding);
}

}  // namespace nuvolk
