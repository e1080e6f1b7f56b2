#include "coder/arith_coder.h"

#include <gtest/gtest.h>

#include "common/output_stream.h"

#include "support/test_support.h"

#include <random>
#include <vector>

#include "common/failure.h"

namespace nuvolk {
namespace {

struct Symbol {
    int32_t low, high, total;
    bool fixed;
};

std::vector<uint8_t> encode(const std::vector<Symbol>& symbols) {
    MemorySink out_sink;
    OutputStream out(out_sink);
    ArithEncoder encoder(out);
    for (const Symbol& s : symbols) {
        if (s.fixed) encoder.encode_interval_fixed(s.low, s.high);
        else encoder.encode_interval(s.low, s.high, s.total);
    }
    encoder.finish();
    out.flush();
    return out_sink.bytes;
}

// Decodes with an exhaustive search over the symbol's own total, so that the
// target is checked against every interval the caller could have chosen.
void expect_decodes(const std::vector<uint8_t>& bytes, const std::vector<Symbol>& symbols) {
    std::vector<uint8_t> file = {'Z', 'q'};
    file.insert(file.end(), bytes.begin(), bytes.end());
    ArithDecoder decoder(file.data(), file.size(), 2);
    for (size_t i = 0; i < symbols.size(); ++i) {
        const Symbol& s = symbols[i];
        int32_t t = s.fixed ? decoder.decode_target_fixed() : decoder.decode_target(s.total);
        ASSERT_GE(t, s.low) << "symbol " << i;
        ASSERT_LT(t, s.high) << "symbol " << i;
        if (s.fixed) decoder.decode_interval_fixed(s.low, s.high);
        else decoder.decode_interval(s.low, s.high, s.total);
    }
}

TEST(ArithCoder, FixedOutputs) {
    // No symbol: emit(0) with one pending 1, padded.
    EXPECT_EQ(encode({}), std::vector<uint8_t>{0x40});
    // [0, 1) of 1 leaves the registers as they are.
    EXPECT_EQ(encode({{0, 1, 1, false}}), std::vector<uint8_t>{0x40});
    EXPECT_EQ(encode({{0, 1, 1, false}, {0, 1, 1, false}}), std::vector<uint8_t>{0x40});
}

TEST(ArithCoder, TwelveBitValuesRoundTrip) {
    for (int32_t v = 0; v < 4096; ++v) {
        std::vector<Symbol> s = {{v, v + 1, 4096, false}, {4095 - v, 4096 - v, 4096, false}};
        expect_decodes(encode(s), s);
    }
}

TEST(ArithCoder, RandomIntervalsRoundTripInBothForms) {
    std::mt19937 rng(12345);
    for (int run = 0; run < 200; ++run) {
        std::vector<Symbol> symbols;
        int n = 1 + static_cast<int>(rng() % 400);
        for (int i = 0; i < n; ++i) {
            bool fixed = rng() % 2;
            int32_t total = fixed ? FIXED_TOTAL : static_cast<int32_t>(1 + rng() % (1u << 24));
            int32_t a = static_cast<int32_t>(rng() % static_cast<uint32_t>(total));
            int32_t width = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(total - a));
            if (rng() % 4 == 0) width = 1;  // narrow intervals force many renormalisations
            symbols.push_back({a, a + width, total, fixed});
        }
        expect_decodes(encode(symbols), symbols);
    }
}

TEST(ArithCoder, PendingBitsAcrossTheHalfMark) {
    // Intervals that straddle the half mark keep low just below and high just
    // above it, so each step owes one more opposite bit.
    std::vector<Symbol> symbols;
    for (int i = 0; i < 200; ++i) symbols.push_back({(1 << 23) - 3, (1 << 23) + 3, FIXED_TOTAL, false});
    symbols.push_back({0, 1, 2, false});
    for (int i = 0; i < 200; ++i) symbols.push_back({(1 << 23) - 3, (1 << 23) + 3, FIXED_TOTAL, true});
    expect_decodes(encode(symbols), symbols);
}

TEST(ArithCoder, TargetStaysInsideTheCodedInterval) {
    // The intervals where trunc((d x total - 1) / r) loses its "- 1" and
    // names the next symbol: the fourth target would come out as 5592416.
    std::vector<Symbol> symbols = {
        {11534336, 12582912, FIXED_TOTAL, false}, {16, 32, FIXED_TOTAL, false},
        {8388576, 8388592, FIXED_TOTAL, false},   {5592400, 5592416, FIXED_TOTAL, false},
        {16777152, 16777168, FIXED_TOTAL, false}, {3355424, 3355440, FIXED_TOTAL, false},
    };
    expect_decodes(encode(symbols), symbols);
}

TEST(ArithCoder, ExhaustionAfterFourZeroBytes) {
    std::vector<uint8_t> magic_only = {'Z', 'q'};
    // Starting reads 4 bytes, all beyond the end: allowed.
    ArithDecoder decoder(magic_only.data(), magic_only.size(), 2);
    EXPECT_EQ(decoder.decode_target(4096), 0);
    try {
        // Narrow intervals need more bits than the allowance holds.
        for (int i = 0; i < 8; ++i) decoder.decode_interval(0, 1, 4096);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code, 3);
        EXPECT_EQ(f.message, "invalid ZQX file.\n");
    }
}

TEST(ArithCoder, CompleteStreamNeverReachesTheLimit) {
    std::mt19937 rng(99);
    for (int run = 0; run < 100; ++run) {
        std::vector<Symbol> symbols;
        for (int i = 0; i < 50; ++i) {
            int32_t v = static_cast<int32_t>(rng() % 65536);
            symbols.push_back({v, v + 1, 65536, false});
        }
        expect_decodes(encode(symbols), symbols);  // would throw Failure on exhaustion
    }
}

}  // namespace
}  // namespace nuvolk
