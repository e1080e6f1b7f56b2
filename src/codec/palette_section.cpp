#include "codec/palette_section.h"

#include <cmath>
#include <cstdint>

namespace nuvolk {

namespace {


// The adaptive model's interval of value x for component i, with C the
// count of values below x and n the count of x among components 0 .. i-1.
// Encoder and decoder compute it with these operations in this order.
struct Bounds {
    int32_t low;
    int32_t high;
};

Bounds adaptive_bounds(double a, int32_t i, int32_t x, int32_t below, int32_t count) {
    double lo;
    double hi;
    if (i == 0) {
        lo = x / 256.0;
        hi = (x + 1) / 256.0;
    } else {
        double t1 = (a * x) / 256.0;
        double w = 1.0 - a;
        double t2 = (w * below) / i;
        lo = t2 + t1;
        double t3 = (a * (x + 1)) / 256.0;
        double t4 = (w * (below + count)) / i;
        hi = t4 + t3;
    }
    // lo and hi lie in [0, 1] (up to rounding); the truncated products fit.
    return {static_cast<int32_t>(lo * FIXED_SCALE), static_cast<int32_t>(hi * FIXED_SCALE)};
}

bool on_level(int32_t component) { return component % 17 == 0; }

}  // namespace

PalettePlan plan_palette(const Image& image, const FormatDescriptor& format, bool no_compression) {
    const int32_t m = 3 * image.colour_count;
    const int32_t* c = image.palette.data();
    const bool chosen_by_size = format.palette == PaletteCoding::smaller_of_adaptive_and_plain;

    // Repeat ratios: p[i] = share of the components before i equal to c[i].
    double p[3 * 256];
    int32_t seen[256] = {};
    int32_t distinct = 0;
    bool level_only = true;
    for (int32_t i = 0; i < m; ++i) {
        int32_t v = c[i] & 255;
        if (i > 0) p[i] = static_cast<double>(seen[v]) / i;
        if (seen[v]++ == 0) ++distinct;
        if (!on_level(c[i])) level_only = false;
    }
    const bool use_levels = format.palette == PaletteCoding::adaptive_or_levels && level_only;

    // Fixed-point estimate of the uniform share a.
    double a = 0.5;
    for (;;) {
        double u = a / 256.0;
        double v = 1.0 - a;
        double s = 0.0;
        for (int32_t i = 1; i < m; ++i) s = s + u / (v * p[i] + u);
        double next = s / (m - 1);
        double d = next - a;
        a = next;
        if (!(d >= 0.0001 || d <= -0.0001)) break;
    }
    if (!(a >= 0.0)) a = 0.0;
    if (a > 1.0) a = 1.0;
    PalettePlan plan;
    int32_t k = static_cast<int32_t>(a * 256.0);
    if (!chosen_by_size) {
        // Every value must keep a non-empty interval, and k must fit its
        // field: a = 1 (all values distinct) and a below 1/256 with several
        // distinct values would break one or the other.
        if (k >= 256) k = 255;
        if (k == 0 && distinct >= 2) k = 1;
    }
    plan.share = k;
    const double a_q = k / 256.0;

    // Sizes in bits.
    double u = a_q / 256.0;
    double v = 1.0 - a_q;
    double s = 0.0;
    for (int32_t i = 1; i < m; ++i) s = s + std::log(v * p[i] + u);
    double l = std::log(256.0) - s;
    plan.adaptive_bits = l / std::log(2.0) + 8.0;
    plan.plain_bits = 8.0 * m;

    plan.ignored_no_compression = !chosen_by_size && no_compression;
    if (!chosen_by_size)
        plan.coding = use_levels ? PalettePlan::levels : PalettePlan::adaptive;
    else
        plan.coding = plan.adaptive_bits < plan.plain_bits && !no_compression ? PalettePlan::adaptive
                                                                               : PalettePlan::plain;
    return plan;
}

void report_palette_plan(const PalettePlan& plan, Reporter& reporter) {
    if (plan.ignored_no_compression) reporter.warning("warning: version-1.2 format cannot use -p option.\n");
    if (plan.coding == PalettePlan::adaptive)
        reporter.report("palette  %6.2f  <  %6.2f\n", plan.adaptive_bits / 8.0, plan.plain_bits / 8.0);
    else if (plan.coding == PalettePlan::plain)
        reporter.report("palette  %6.2f  >  %6.2f\n", plan.adaptive_bits / 8.0, plan.plain_bits / 8.0);
    else
        reporter.report("palette  %6.2f\n", 24.0);
}

void code_palette(ArithEncoder& encoder, const Image& image, const PalettePlan& plan) {
    const int32_t m = 3 * image.colour_count;
    const int32_t* c = image.palette.data();
    if (plan.coding == PalettePlan::adaptive) {
        encoder.encode_interval(0, 1, 2);
        const int32_t k = plan.share;
        const double a_q = k / 256.0;
        encoder.encode_interval(k, k + 1, 256);
        int32_t counts[256] = {};
        for (int32_t i = 0; i < m; ++i) {
            int32_t x = c[i] & 255;
            int32_t below = 0;
            for (int32_t y = 0; y < x; ++y) below += counts[y];
            Bounds b = adaptive_bounds(a_q, i, x, below, counts[x]);
            encoder.encode_interval(b.low, b.high, FIXED_TOTAL);
            ++counts[x];
        }
    } else if (plan.coding == PalettePlan::plain) {
        encoder.encode_interval(1, 2, 2);
        for (int32_t i = 0; i < m; ++i) encoder.encode_interval(c[i] & 255, (c[i] & 255) + 1, 256);
    } else {
        encoder.encode_interval(1, 2, 2);
        for (int32_t i = 0; i < m; ++i) {
            int32_t g = c[i] / 17;
            encoder.encode_interval(g, g + 1, 16);
        }
    }
}

void decode_palette(ArithDecoder& decoder, Image& image, const FormatDescriptor& format) {
    const int32_t m = 3 * image.colour_count;
    image.palette.fill(0);
    int32_t flag = decoder.decode_target(2);
    decoder.decode_interval(flag, flag + 1, 2);
    if (flag == 0) {
        int32_t k = decoder.decode_target(256);
        decoder.decode_interval(k, k + 1, 256);
        const double a = k / 256.0;
        int32_t counts[256] = {};
        for (int32_t i = 0; i < m; ++i) {
            int32_t t = decoder.decode_target(FIXED_TOTAL);
            // The first value whose interval holds t. A damaged stream may
            // hold a t that no interval covers; it then takes the last value
            // with a non-empty interval, so the coder never sees an empty one.
            int32_t below = 0;
            int32_t found = -1;
            Bounds found_bounds{0, 0};
            for (int32_t x = 0; x < 256; ++x) {
                Bounds b = adaptive_bounds(a, i, x, below, counts[x]);
                below += counts[x];
                if (b.low >= b.high) continue;
                found = x;
                found_bounds = b;
                if (b.low <= t && t < b.high) break;
            }
            if (found < 0) {  // only with k = 0 in a damaged stream: nothing left to decode sensibly
                found = 255;
                found_bounds = {FIXED_TOTAL - 1, FIXED_TOTAL};
            }
            decoder.decode_interval(found_bounds.low, found_bounds.high, FIXED_TOTAL);
            image.palette[static_cast<size_t>(i)] = found;
            ++counts[found];
        }
    } else if (format.palette == PaletteCoding::adaptive_or_levels) {
        for (int32_t i = 0; i < m; ++i) {
            int32_t g = decoder.decode_target(16);
            decoder.decode_interval(g, g + 1, 16);
            image.palette[static_cast<size_t>(i)] = 17 * g;
        }
    } else {
        for (int32_t i = 0; i < m; ++i) {
            int32_t x = decoder.decode_target(256);
            decoder.decode_interval(x, x + 1, 256);
            image.palette[static_cast<size_t>(i)] = x;
        }
    }
}

}  // namespace nuvolk
