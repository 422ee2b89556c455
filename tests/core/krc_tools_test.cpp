/*
 * Checks the arithmetic helpers behind the regulator: clamping, step limiting, statistics and
 * digital filters. The filters keep their past in arrays and variables owned by the caller, so
 * consecutive calls on the same buffers form one signal and their order matters. NaN input to the
 * limiters and filters comes back as 0, whereas Max and VarianceDeviation can return NaN.
 */
#include "core/krc_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kvn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(KrcTools, InRangeTestsMaxThenMinThenNaN) {
    struct Case {
        double x, max, min, expected;
    };
    const Case cases[] = {
        {5, 3, 1, 3},
        {0, 3, 1, 1},
        {2, 3, 1, 2},
        {kInf, 3, 1, 3},
        {-kInf, 3, 1, 1},
        {kNaN, 3, 1, 0},   // 0 even though 0 lies outside [1, 3]
        {5, 1, 3, 1},      // inverted bounds: the upper test comes first
        {0, 1, 3, 3},
        {-0.5, 0.15, -0.15, -0.15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KRC_T_InRange(c.x, c.max, c.min), c.expected)
            << "x=" << c.x << " max=" << c.max << " min=" << c.min;
    }
}

TEST(KrcTools, AbsoluteAndMax) {
    EXPECT_EQ(KRC_T_Absolute(-2.5), 2.5);
    EXPECT_EQ(KRC_T_Absolute(2.5), 2.5);
    EXPECT_EQ(KRC_T_Max(1, 2), 2);
    EXPECT_EQ(KRC_T_Max(2, 1), 2);
    // b <= a decides, so a NaN in front loses and a NaN behind wins.
    EXPECT_EQ(KRC_T_Max(kNaN, 1), 1);
    EXPECT_TRUE(std::isnan(KRC_T_Max(1, kNaN)));
}

TEST(KrcTools, LimitDynamicGainMovesAtMostOneStepThenClamps) {
    struct Case {
        double new_value, previous, max_step, expected;
    };
    // The step is limited first and the result then clamped to -20..20: going from 19.95 towards
    // 30 gives 20.95, which ends at 20. A previous value that is already out of range is clamped
    // too, so 25 becomes 20.
    const Case cases[] = {
        {1.0, 0.3, 0.1, 0.4},
        {0.0, 0.3, 0.1, 0.2},
        {0.35, 0.3, 0.1, 0.35},
        {30, 19.95, 1, 20},
        {-30, -19.95, 1, -20},
        {25, 25, 1, 20},
        {kNaN, 0.3, 0.1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(KRC_T_LimitDynamicGain(c.new_value, c.previous, c.max_step), c.expected, 1e-12)
            << "new=" << c.new_value << " previous=" << c.previous;
    }
}

TEST(KrcTools, VarianceDeviation) {
    const double values[] = {1, 2, 3, 4};
    double variance = -1;
    double mean = -1;
    KRC_T_VarianceDeviation(values, 4, variance, mean);
    EXPECT_DOUBLE_EQ(mean, 2.5);
    // The divisor is the count, not the count minus one: the squared deviations 2.25 + 0.25 + 0.25
    // + 2.25 sum to 5, and 5 / 4 = 1.25.
    EXPECT_DOUBLE_EQ(variance, 1.25);

    KRC_T_VarianceDeviation(values, 1, variance, mean);
    EXPECT_EQ(mean, 1);
    EXPECT_EQ(variance, 0);

    // A count of 0 gives NaN for both outputs rather than 0, so a caller has to allow for it.
    KRC_T_VarianceDeviation(values, 0, variance, mean);
    EXPECT_TRUE(std::isnan(mean));
    EXPECT_TRUE(std::isnan(variance));
}

TEST(KrcTools, GenericDigitalFilterFir) {
    // y = (x[n] + x[n-1]) / 2, normalised by a[0] = 2.
    const double b[] = {1, 1};
    const double a[] = {2};
    double x_history[2] = {0, 0};
    double y_history[1] = {0};
    const double inputs[] = {4, 8, 2};
    const double outputs[] = {2, 6, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(KRC_T_GenericDigitalFilter(inputs[i], b, 2, x_history, a, 1, y_history),
                         outputs[i]);
        // The output is stored even with a single denominator coefficient, so y_history needs one
        // slot although nothing is fed back.
        EXPECT_EQ(y_history[0], outputs[i]);
    }
    EXPECT_EQ(x_history[0], 2);
    EXPECT_EQ(x_history[1], 8);
}

TEST(KrcTools, GenericDigitalFilterRecursive) {
    // y[n] = x[n] + 0.5 y[n-1] + 0.25 y[n-2]: impulse response 1, 0.5, 0.5, 0.375.
    const double b[] = {1};
    // Feedback terms are subtracted, so the gains 0.5 and 0.25 carry a minus sign here. The third
    // output is 0.5 * 0.5 + 0.25 * 1 = 0.5.
    const double a[] = {1, -0.5, -0.25};
    double x_history[1] = {0};
    double y_history[2] = {0, 0};
    const double expected[] = {1, 0.5, 0.5, 0.375};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(KRC_T_GenericDigitalFilter(i == 0 ? 1.0 : 0.0, b, 1, x_history, a, 3, y_history),
                         expected[i]);
    }
    EXPECT_EQ(y_history[0], 0.375);
    EXPECT_EQ(y_history[1], 0.5);
}

TEST(KrcTools, GenericDigitalFilterDegenerateDenominators) {
    const double b[] = {3};
    double x_history[1] = {0};
    double y_history[1] = {7};
    // No denominator: no feedback, no normalisation, y_history untouched.
    EXPECT_EQ(KRC_T_GenericDigitalFilter(2, b, 1, x_history, nullptr, 0, y_history), 6);
    EXPECT_EQ(y_history[0], 7);
    // A zero a[0] gives 0 instead of dividing by it.
    const double zero[] = {0};
    EXPECT_EQ(KRC_T_GenericDigitalFilter(2, b, 1, x_history, zero, 1, y_history), 0);
    EXPECT_EQ(y_history[0], 0);
    // A NaN result is 0.
    const double one[] = {1};
    EXPECT_EQ(KRC_T_GenericDigitalFilter(kNaN, b, 1, x_history, one, 1, y_history), 0);
}

TEST(KrcTools, ExponentialAverageFilter) {
    double last_input = 0;
    double state = 0;
    // Both results fit state + (input - state) / n: 0 + 8 / 4 = 2, then 2 + 6 / 4 = 3.5.
    EXPECT_DOUBLE_EQ(KRC_T_ExponentialAverageFilter(8, 4, &last_input, &state), 2);
    EXPECT_DOUBLE_EQ(KRC_T_ExponentialAverageFilter(8, 4, &last_input, &state), 3.5);
    EXPECT_EQ(last_input, 8);
    // A length of 1 forgets the past and returns the input; a length of 0 returns 0.
    EXPECT_DOUBLE_EQ(KRC_T_ExponentialAverageFilter(5, 1, &last_input, &state), 5);
    EXPECT_EQ(KRC_T_ExponentialAverageFilter(5, 0, &last_input, &state), 0);
    EXPECT_EQ(KRC_T_ExponentialAverageFilter(kNaN, 4, &last_input, &state), 0);
}

TEST(KrcTools, MovingAverageFilter) {
    double history[3] = {0, 0, 0};
    double result = -1;
    const double inputs[] = {3, 6, 9, 12};
    // The divisor is 3 from the first call on, so the initial zeros count as samples: 3 / 3 = 1,
    // then (3 + 6) / 3 = 3.
    const double averages[] = {1, 3, 6, 9};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(KRC_T_MovingAverageFilter(inputs[i], 3, history, &result), averages[i]);
        EXPECT_EQ(result, averages[i]);
    }
    EXPECT_EQ(history[0], 12);
    EXPECT_EQ(history[1], 9);
    EXPECT_EQ(history[2], 6);

    EXPECT_EQ(KRC_T_MovingAverageFilter(kNaN, 3, history, &result), 0);
}

TEST(KrcTools, MovingAverageFilterWithNoSamples) {
    double history[2] = {1, 2};
    double result = -1;
    EXPECT_EQ(KRC_T_MovingAverageFilter(5, 0, history, &result), 0);
    EXPECT_EQ(result, 0);
    // The input is stored even when no samples are averaged, so the buffer needs at least one
    // slot.
    EXPECT_EQ(history[0], 5);
    EXPECT_EQ(history[1], 2);
}

TEST(KrcTools, MovingAverageFilterOverMoreThanEightSamples) {
    double history[10] = {};
    double result = 0;
    for (int i = 1; i <= 10; ++i) {
        KRC_T_MovingAverageFilter(i, 10, history, &result);
    }
    EXPECT_DOUBLE_EQ(result, 5.5);
}

}  // namespace
}  // namespace kvn
