/*
 * Turns a palette image into a file: the format row is chosen first, a dense row goes straight to
 * encode_dense, and the rest is coded here through one OutputStream and one ArithEncoder.
 * encode_image writes magic, header and palette, then encode_body gathers a record per pixel, fits
 * the weights to the records and codes the pixels with them. Sections must be written in this
 * order because they share the coder's state. The working copy of the image is changed on the way;
 * the caller's image is not.
 */
#include "codec/encoder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "codec/container.h"
#include "codec/dense_container.h"
#include "codec/palette_section.h"
#include "codec/temp_statistics.h"
#include "common/failure.h"
#include "common/large_memory.h"
#include "common/memory.h"
#include "common/memory_budget.h"
#include "common/output_stream.h"
#include "model/record_sink.h"
#include "model/renumbering.h"
#include "model/weight_estimation.h"
#include "model16/pixel_coder16.h"
#include "model16/statistics16.h"
#include "model256/pixel_coder256.h"
#include "model256/statistics256.h"

namespace nuvolk {

namespace {

// The record buffer, on huge pages where the kernel gives them.
class RecordBuffer {
public:
    RecordBuffer() = default;
    // A count of 0 still asks for one record, so a null pointer can only mean that the allocation
    // failed.
    explicit RecordBuffer(size_t count) : memory_((count == 0 ? 1 : count) * sizeof(StatRecord)) {
        if (memory_.data() == nullptr) fail("out of memory.\n", exit_code::GENERAL);
    }
    StatRecord* get() const { return static_cast<StatRecord*>(memory_.data()); }
    void reset() { memory_.release(); }

private:
    LargeMemory memory_;
};

RecordBuffer allocate_records(size_t count) { return RecordBuffer(count); }

// The records of count pixels, charged to budget for as long as charge
// lives.
RecordBuffer allocate_records(size_t count, MemoryBudget* budget, BudgetCharge& charge) {
    // The charge is taken before the memory, for the same size that RecordBuffer asks for, one
    // record at least. A refused budget ends with NO_MEMORY, a failed allocation with GENERAL.
    charge = BudgetCharge::take(budget, MemoryBudget::bytes_of(count == 0 ? 1 : count, sizeof(StatRecord)));
    if (!charge) fail("out of memory.\n", exit_code::NO_MEMORY);
    return allocate_records(count);
}

void collect_statistics(const Image& image, const FormatDescriptor& format, RecordSink& sink,
                        RenumberingStats& stats, Reporter& reporter, MemoryBudget* budget) {
    // Only the 16-colour pass fills stats. With 256 colours they stay zero, which does no harm
    // because no 256-colour row of the format table has renumbering set.
    if (format.colour_count == 16) {
        collect_statistics_16(image, format.renumbering, sink, stats, reporter, budget);
    } else {
        collect_statistics_256(image, sink, reporter, budget);
    }
}

// An image encode_image cannot take fails here, before anything is reported.
void check_image(const PaletteImage& image) {
    if (image.width > static_cast<uint32_t>(MAX_DIMENSION) || image.height > static_cast<uint32_t>(MAX_DIMENSION))
        fail("too large image.\n", exit_code::GENERAL);
    if (image.palette.empty() || image.palette.size() > 256) fail("invalid palette.\n", exit_code::GENERAL);
    // encode_image later copies all indices into a buffer of pixel_count entries, so the two
    // counts must agree.
    if (image.indices.size() != image.pixel_count()) fail("invalid image.\n", exit_code::GENERAL);
    const size_t colours = image.palette.size();
    // With 256 colours every uint8_t index is valid and the scan can be skipped; with 200 colours
    // an index of 200 or more fails.
    if (colours < 256) {
        for (uint8_t index : image.indices)
            if (index >= colours) fail("invalid image.\n", exit_code::GENERAL);
    }
}

// Everything after the palette section: the three announced phases (model,
// interpolation, encoding), the weight section, the renumbering section and
// the pixel body, then the closing bits. On return the code is finished and
// flushed to the sink; image.pixels holds the stored indices.
void encode_body(ArithEncoder& encoder, Image& image, const FormatDescriptor& format, const EncodeOptions& options,
                 Reporter& reporter, EncodeTimings* timings, MemoryBudget* budget) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point phase_start = Clock::now();
    // Stores the time since the last phase ended and restarts the clock from the same reading, so
    // no time falls between two phases. Without timings the clock is not read again.
    auto end_phase = [&](double EncodeTimings::*field) {
        if (timings == nullptr) return;
        const Clock::time_point now = Clock::now();
        timings->*field = std::chrono::duration<double>(now - phase_start).count();
        phase_start = now;
    };
    const size_t count = image.pixel_count();
    const bool renumbering = format.renumbering;

    reporter.phase(Phase::statistics);
    reporter.text("===== creating Markov model =====\n");
    RecordBuffer records;
    BudgetCharge records_charge;
    RenumberingStats stats{};
    RenumberingMap map{};
    // Here the records go to a file during the statistics pass and their array is allocated only
    // afterwards, so the array and the pass's own stores need not fit in memory together. The
    // other branch writes straight into the array. Both leave the same things behind: count
    // records and, where used, the map.
    if (options.low_memory) {
        if (options.temp_storage == nullptr) fail("TEMP file cannot open.\n", exit_code::GENERAL);
        TempStatisticsFile temp(*options.temp_storage);
        {
            RecordSink sink(temp.stream());
            collect_statistics(image, format, sink, stats, reporter, budget);
        }
        // Bytes still held by the stream must reach the file before read_back reads it.
        temp.finish_writing();
        if (renumbering) map = choose_renumbering(stats);
        records = allocate_records(count, budget, records_charge);
        temp.read_back(records.get(), count);
        temp.remove();
    } else {
        records = allocate_records(count, budget, records_charge);
        RecordSink sink(records.get());
        collect_statistics(image, format, sink, stats, reporter, budget);
        if (renumbering) map = choose_renumbering(stats);
    }

    end_phase(&EncodeTimings::statistics);
    reporter.phase(Phase::weights);
    reporter.text("\n===== interpolation =====\n");
    InterpolationWeights weights = starting_weights();
    // The estimate starts from what is already coded, which is magic, header and palette,
    // including the bits that do not yet fill a byte.
    double size_estimate =
        initial_size_estimate(encoder.stream().bytes_written(), encoder.partial_bits(), renumbering);
    const RecordGroups groups = group_records_by_order(records.get(), count);
    FitSettings fit;
    fit.loop_limit = options.loop_limit;
    fit.threshold = options.threshold;
    fit.check_interval = options.check_interval;
    fit.no_aitken = options.no_aitken;
    fit.newton_fit = options.fit == FitMethod::newton;
    estimate_weights(records.get(), count, groups, weights, size_estimate, fit, image.uniform_prob, reporter,
                     timings != nullptr ? timings->steps : nullptr);
    const QuantizedWeights quantized = quantize_weights(weights);
    write_weight_section(encoder, quantized);
    // The statistics were taken on the original indices, so the map is applied only now. It must
    // happen before the pixels are coded, since the body holds the new indices and the written
    // colour order is what leads back from them.
    if (renumbering) {
        write_renumbering_section(encoder, colour_order_of(map));
        apply_renumbering(image, map);
    }
    // The pixel coder charges the same budget, so the records are given up first. Memory goes
    // before its charge, so the budget does not count less than is held.
    records.reset();
    records_charge.reset();
    end_phase(&EncodeTimings::estimation);

    reporter.phase(Phase::encoding);
    reporter.text("===== encoding =====\n");
    if (format.colour_count == 16)
        encode_pixels_16(encoder, image, weights, format.coder16, reporter, budget);
    else
        encode_pixels_256(encoder, image, weights, format.coder256, reporter, budget);
    // finish puts the last bits of the code into the stream; only then can flush pass everything
    // to the sink.
    encoder.finish();
    encoder.stream().flush();
    end_phase(&EncodeTimings::encoding);
}

}  // namespace

const FormatDescriptor& encoding_format(const PaletteImage& image, FormatVersion format) {
    // The same rule as in effective_format, but silent: width 4 turns 1.2 into 1.1, width 5 keeps
    // it.
    if (format == FormatVersion::v1_2 && image.width <= 4) format = FormatVersion::v1_1;
    // A palette of 16 entries takes the 16-colour row and one of 17 the 256-colour row. For 2.0
    // both find the dense row.
    const FormatDescriptor* row = find_format(format, image.palette.size() <= 16 ? 16 : 256);
    if (row == nullptr) fail("no support ZQX format.\n", exit_code::GENERAL);
    return *row;
}

void set_classic_palette(Image& model_image, const PaletteImage& image) {
    model_image.set_colour_count(image.palette.size() <= 16 ? 16 : 256);
    model_image.palette.fill(0);
    // report_palette_coding comes here without check_image, so the palette may have more entries
    // than the model holds; the surplus is left out. Entry 2 fills components 6, 7 and 8.
    const size_t entries = std::min(image.palette.size(), static_cast<size_t>(model_image.colour_count));
    for (size_t i = 0; i < entries; ++i) {
        model_image.palette[3 * i] = image.palette[i].blue;
        model_image.palette[3 * i + 1] = image.palette[i].green;
        model_image.palette[3 * i + 2] = image.palette[i].red;
    }
}

// Gives the warning that encoding_format leaves out. encode_image does not depend on this call, as
// it lowers the format itself.
FormatVersion effective_format(const PaletteImage& image, FormatVersion requested, Reporter& reporter) {
    if (image.width <= 4 && requested == FormatVersion::v1_2) {
        reporter.warning("warning: too small BMP file. use version-1.1 format.\n");
        return FormatVersion::v1_1;
    }
    return requested;
}

void report_palette_coding(const PaletteImage& image, const EncodeOptions& options, Reporter& reporter) {
    const FormatDescriptor& format = encoding_format(image, options.format);
    // The dense form has no palette section, so there is no plan to report.
    if (format.dense) return;
    Image model_image;
    set_classic_palette(model_image, image);
    report_palette_plan(plan_palette(model_image, format, options.no_palette_compression), reporter);
}

void encode_image(const PaletteImage& image, const EncodeOptions& options, ByteSink& sink, Reporter& reporter) {
    encode_image(image, options, sink, reporter, nullptr);
}

void encode_image(const PaletteImage& image, const EncodeOptions& options, ByteSink& sink, Reporter& reporter,
                  EncodeTimings* timings) {
    // Dense images leave before check_image, so its limits do not apply to them. encode_dense gets
    // neither reporter nor timings, and the timings stay as the caller passed them.
    if (encoding_format(image, options.format).dense) {
        encode_dense(image, options, sink);
        return;
    }
    check_image(image);
    const FormatDescriptor& format = encoding_format(image, options.format);
    Image model_image;
    model_image.width = static_cast<int32_t>(image.width);
    model_image.height = static_cast<int32_t>(image.height);
    set_classic_palette(model_image, image);

    // The magic goes through the same stream as the code, so that the
    // stream counts every byte of the file.
    OutputStream stream(sink);
    stream.put(MAGIC[0]);
    stream.put(MAGIC[1]);
    ArithEncoder encoder(stream);
    write_container_header(encoder, image.width, image.height, format);
    const PalettePlan plan = plan_palette(model_image, format, options.no_palette_compression);
    report_palette_plan(plan, reporter);
    code_palette(encoder, model_image, plan);
    // One budget for the whole call; the passes charge their stores to it.
    MemoryBudget budget(options.memory_budget);
    // A memory_budget of 0 means no limit: the passes get null and nothing is charged.
    MemoryBudget* const charged = options.memory_budget != 0 ? &budget : nullptr;
    // The renumbering changes the indices: the models work on a copy.
    const BudgetCharge pixels_charge = BudgetCharge::take(charged, image.pixel_count());
    // The charge is a local of this function, so it covers the pixel copy until encoding ends.
    if (!pixels_charge) fail("out of memory.\n", exit_code::NO_MEMORY);
    if (!try_resize(model_image.pixels, image.pixel_count())) fail("out of memory.\n", exit_code::GENERAL);
    std::copy(image.indices.begin(), image.indices.end(), model_image.pixels.begin());
    encode_body(encoder, model_image, format, options, reporter, timings, charged);
}

}  // namespace nuvolk
