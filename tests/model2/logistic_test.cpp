// The logistic curve the mixers' outputs follow past the stretch table's
// ends: it must continue squash16 without a step back, stay symmetric and
// reach the coder's extremes, or long certain runs would cost more, not less.
#include <gtest/gtest.h>

#include <cstdint>

#include "model2/logistic2.h"

using namespace nuvolk::model2;

TEST(Logistic, WideSquashContinuesTheCurveToTheCodersEnds) {
    for (int32_t x = -2047; x <= 2047; ++x) ASSERT_EQ(squash_wide(x), squash16(x)) << x;
    for (int32_t x = -WIDE_LIMIT; x < WIDE_LIMIT; ++x) ASSERT_LE(squash_wide(x), squash_wide(x + 1)) << x;
    for (int32_t x = 2048; x <= WIDE_LIMIT; ++x) ASSERT_EQ(squash_wide(-x), 65536 - squash_wide(x)) << x;
    EXPECT_EQ(squash_wide(WIDE_LIMIT), 65535);
    EXPECT_EQ(squash_wide(-WIDE_LIMIT), 1);
}
