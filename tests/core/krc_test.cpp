#include "core/krc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kvn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One pass; returns the command.
double run(KRC& krc, double pressure, double flow, double setpoint, uint8_t* status = nullptr) {
    double command = -12345;
    const uint8_t bits = krc.KRC_Run(pressure, flow, setpoint, command);
    if (status != nullptr) {
        *status = bits;
    }
    return command;
}

TEST(Krc, ResponseTimeIsClamped) {
    struct Case {
        uint8_t short_response;
        unsigned requested;
        uint16_t expected;
    };
    const Case cases[] = {
        {0, 0, 6},         {0, 1, 6},         {0, 5, 6},         {0, 6, 6},
        {0, 7, 7},         {1, 0, 2},         {1, 1, 2},         {1, 3, 3},
        {2, 3, 6},  // only the flag value 1 allows short times
        {0, 65535, 65535}, {0, 65536, 65535}, {1, 70000, 65535}, {0, 0xFFFFFFFFu, 65535},
    };
    for (const Case& c : cases) {
        KRC init_path;
        init_path.KRC_Init(0, 1000, 100, c.short_response, c.requested);
        EXPECT_EQ(init_path.get_response_time(), c.expected)
            << "short=" << int(c.short_response) << " t=" << c.requested;

        KRC set_path;
        set_path.KRC_Init(0, 1000, 100, c.short_response, 20);
        EXPECT_EQ(set_path.KRC_SetResponseTime(c.requested), c.expected);
        EXPECT_EQ(set_path.get_response_time(), c.expected);
    }
}

TEST(Krc, InitChoosesSignModeAndResetsLimits) {
    struct Case {
        double pmin, pmax;
        KrcSignMode expected;
    };
    const Case cases[] = {
        {0, 1000, KrcSignMode::PositiveOnly},   {100, 1000, KrcSignMode::PositiveOnly},
        {-1000, 0, KrcSignMode::NegativeOnly},  {-1000, -100, KrcSignMode::NegativeOnly},
        {-1000, 1000, KrcSignMode::Bipolar},    {-1000, 345, KrcSignMode::Bipolar},
    };
    for (const Case& c : cases) {
        KRC krc;
        krc.KRC_Init(-5, 5, 1, 0, 6);
        krc.KRC_SetPlimit(-1, 1);
        krc.KRC_Init(c.pmin, c.pmax, 100, 0, 6);
        EXPECT_EQ(krc.get_sign_mode(), c.expected) << c.pmin << ".." << c.pmax;
        EXPECT_EQ(krc.get_limit_low(), c.pmin);
        EXPECT_EQ(krc.get_limit_high(), c.pmax);
        EXPECT_EQ(krc.get_gain(), 0.3);
        EXPECT_FALSE(krc.is_initialised());
    }
}

TEST(Krc, LimitsStayInsideTheRange) {
    struct Case {
        double low, high, expected_low, expected_high;
    };
    const Case cases[] = {
        {-1000, 2000, -500, 1000},
        {-100, 800, -100, 800},
        {-500, 1000, -500, 1000},
        {kNaN, kNaN, -500, 1000},
    };
    for (const Case& c : cases) {
        KRC krc;
        krc.KRC_Init(-500, 1000, 100, 0, 6);
        krc.KRC_SetPlimit(c.low, c.high);
        EXPECT_EQ(krc.get_limit_low(), c.expected_low) << c.low << ", " << c.high;
        EXPECT_EQ(krc.get_limit_high(), c.expected_high) << c.low << ", " << c.high;
    }
}

TEST(Krc, FlowRangeThatIsNotFinitePositiveIsNotStored) {
    for (double bad : {0.0, -5.0, kNaN, kInf, -kInf}) {
        KRC krc;
        krc.KRC_Init(0, 1000, 100, 0, 6);
        krc.KRC_Init(0, 1000, bad, 0, 6);
        EXPECT_EQ(krc.get_qrange(), 100) << bad;
        krc.KRC_SetQrange(bad);
        EXPECT_EQ(krc.get_qrange(), 100) << bad;
    }
    KRC krc;
    krc.KRC_SetQrange(50);
    EXPECT_EQ(krc.get_qrange(), 50);
}

// The plant does not move: pressure reads 0 and flow 0, set point half the range.
TEST(Krc, WorkedExampleOfFourPasses) {
    KRC krc;
    krc.KRC_Init(0, 1000, 100, 0, 6);
    const double expected[] = {12.75, 23.63, 32.957, 40.994};
    const double tolerance[] = {1e-9, 1e-9, 5e-4, 5e-4};
    double gain = 0.3;
    for (int i = 0; i < 4; ++i) {
        uint8_t status = 0xFF;
        EXPECT_NEAR(run(krc, 0, 0, 50, &status), expected[i], tolerance[i]) << "pass " << i + 1;
        EXPECT_EQ(status, 0);
        gain *= 1.02;
        EXPECT_NEAR(krc.get_gain(), gain, 1e-12);
        EXPECT_TRUE(krc.KRC_HasCommand());
    }
}

TEST(Krc, OnTheSetPointTheCommandIsTheBase) {
    struct Case {
        double pressure;
        double expected;
    };
    const Case cases[] = {
        {503, 500},                    // within 0.005 of the last command: it stays
        {600, (600 + 5 * 500) / 6.0},  // otherwise the measurement is the base
    };
    for (const Case& c : cases) {
        KRC krc;
        krc.KRC_Init(0, 1000, 100, 0, 6);
        run(krc, 500, 40, 40);
        EXPECT_NEAR(run(krc, c.pressure, 40, 40), c.expected, 1e-9) << c.pressure;
    }
}

// Pressure reads 0, flow at the bottom and set point at the top of a
// symmetric range: every step exceeds 0.15, and the gain grows 2 % a pass.
TEST(Krc, LargeStepOpensAReducedStepWindow) {
    KRC krc;
    krc.KRC_Init(-1000, 1000, 100, 0, 6);
    const double r = 6;
    double previous = 0;
    std::vector<double> clamped;
    for (int pass = 1; pass <= 32; ++pass) {
        run(krc, 0, -100, 100);
        const double average = krc.get_last_command();
        // The measurement is far from the last command, so the base is 0 and
        // the clamped target is the limited step.
        clamped.push_back(r * average - (r - 1) * previous);
        previous = average;
        ASSERT_FALSE(krc.is_saturated());
    }
    // Opening pass: the whole step (0.306, below 0.35).
    EXPECT_NEAR(clamped[0], 0.306, 1e-9);
    for (int pass = 2; pass <= 15; ++pass) {
        EXPECT_NEAR(clamped[pass - 1], 0.15, 1e-9) << "pass " << pass;
    }
    EXPECT_NEAR(clamped[15], 0.35, 1e-9) << "pass 16 ends the window";
    EXPECT_NEAR(clamped[16], 0.35, 1e-9) << "pass 17 opens the next window";
    for (int pass = 18; pass <= 31; ++pass) {
        EXPECT_NEAR(clamped[pass - 1], 0.15, 1e-9) << "pass " << pass;
    }
    EXPECT_NEAR(clamped[31], 0.35, 1e-9);
}

// After a saturated pass the next step is held to 0.15 and opens no window.
TEST(Krc, SaturatedPassLimitsTheNextStep) {
    KRC krc;
    krc.KRC_Init(-1000, 1000, 100, 0, 6);
    krc.KRC_SetPlimit(-1000, 500);
    double pressure = 0;
    for (int pass = 0; pass < 200; ++pass) {
        pressure = run(krc, pressure, -100, 100);
    }
    ASSERT_TRUE(krc.is_saturated());
    ASSERT_EQ(krc.get_window(), 0);

    // Reverse the error: the measurement equals the last command, so the base
    // is that command and the clamped target is base + limited step.
    const double before = krc.get_last_command();
    run(krc, pressure, 100, -100);
    const double clamped = 6 * krc.get_last_command() - 5 * before;
    EXPECT_NEAR(clamped, before - 0.15, 1e-9);
    EXPECT_EQ(krc.get_window(), 0);
}

TEST(Krc, PositiveOnlyCommandsHaveAFloor) {
    KRC krc;
    krc.KRC_Init(0, 1000, 100, 0, 6);
    // Measured at the floor and asked for less flow: the floor holds.
    EXPECT_NEAR(run(krc, 0.001, 50, 0), 0.001, 1e-12);
    EXPECT_TRUE(krc.is_saturated());

    // From 200 mbar down, the command approaches the floor and never passes it.
    KRC from_above;
    from_above.KRC_Init(0, 1000, 100, 0, 6);
    double pressure = 200;
    for (int pass = 0; pass < 300; ++pass) {
        pressure = run(from_above, pressure, 50, 0);
        ASSERT_GE(pressure, 0.001 - 1e-12);
    }
    EXPECT_NEAR(pressure, 0.001, 1e-6);
    EXPECT_TRUE(from_above.is_saturated());
}

// A client limit far below what the step asks for clamps every pass, so the
// average closes the gap to it by (R - 1) / R per pass.
TEST(Krc, AverageApproachesAConstantTargetByTheResponseFactor) {
    struct Case {
        uint8_t short_response;
        unsigned response_time;
    };
    const Case cases[] = {{1, 2}, {0, 6}, {0, 10}, {0, 40}};
    for (const Case& c : cases) {
        KRC krc;
        krc.KRC_Init(0, 1000, 100, c.short_response, c.response_time);
        krc.KRC_SetPlimit(0, 10);
        const double r = c.response_time;
        double gap = 10;
        for (int pass = 1; pass <= 30; ++pass) {
            const double command = run(krc, 0, 0, 50);
            const double new_gap = 10 - command;
            EXPECT_NEAR(new_gap, gap * (r - 1) / r, 1e-9) << "R=" << r << " pass " << pass;
            gap = new_gap;
        }
    }
}

// Each row drives the command to one end: flow reads 0, the set point is
// the whole range up or down, and the measured pressure follows the command.
TEST(Krc, CommandsStopAtTheBoundsOfEachSignMode) {
    struct Case {
        double pmin, pmax, limit_low, limit_high, setpoint, expected;
    };
    const Case cases[] = {
        {0, 1000, 0, 1000, 100, 1000},
        {0, 1000, 0, 700, 100, 700},
        {0, 0, 0, 0, 100, 0},
        {0, 1000, 100, 700, -100, 100},  // a client low limit above the floor holds
        {100, 1000, 100, 1000, -100, 100},
        {-1000, 0, -1000, 0, -100, -1000},
        {-1000, 0, -1000, 0, 100, 0},
        {-1000, 0, -800, -200, -100, -800},  // limits below 0 on a range whose top is 0
        {-1000, 0, -800, -200, 100, -200},
        {-1000, -100, -1000, -100, 100, -100},
        {-1000, 1000, -600, 400, 100, 400},
        {-1000, 1000, -600, 400, -100, -600},
        {-1000, 345, -1000, 345, 100, 345},
        {-1000, 345, -1000, 345, -100, -1000},
        {-1000, 345, -800, -100, 100, -100},  // both limits on one side of 0
        {-1000, 345, 100, 300, -100, 100},
    };
    for (const Case& c : cases) {
        KRC krc;
        krc.KRC_Init(c.pmin, c.pmax, 100, 0, 6);
        krc.KRC_SetPlimit(c.limit_low, c.limit_high);
        // Start inside the limits: the average then never leaves them.
        double pressure = (c.limit_low + c.limit_high) / 2;
        double command = 0;
        for (int pass = 0; pass < 300; ++pass) {
            command = run(krc, pressure, 0, c.setpoint);
            ASSERT_TRUE(std::isfinite(command));
            ASSERT_LE(command, c.limit_high + 1e-9);
            ASSERT_GE(command, c.limit_low - 1e-9);
            pressure = command;
        }
        EXPECT_NEAR(command, c.expected, 1e-6)
            << "range " << c.pmin << ".." << c.pmax << " limits " << c.limit_low << ".."
            << c.limit_high << " setpoint " << c.setpoint;
        EXPECT_TRUE(krc.is_saturated());
    }
}

TEST(Krc, NoCommandBeforeTheFirstMeasurement) {
    struct Case {
        double pressure, flow;
    };
    const Case unmeasured[] = {{kNaN, 10}, {300, kNaN}, {kInf, 10}, {300, -kInf}};
    for (const Case& c : unmeasured) {
        KRC krc;
        krc.KRC_Init(0, 1000, 100, 0, 6);
        double pressure = 0;
        for (int pass = 0; pass < 100; ++pass) {
            pressure = run(krc, pressure, 0, 100);
        }
        ASSERT_GT(pressure, 900);

        // A new regulation whose first pass has no measurement gets no command,
        // not the last one of the regulation before.
        krc.KRC_Init(0, 1000, 100, 0, 6);
        EXPECT_FALSE(krc.KRC_HasCommand());
        const double command = run(krc, c.pressure, c.flow, 20);
        EXPECT_FALSE(krc.KRC_HasCommand()) << c.pressure << ", " << c.flow;
        EXPECT_EQ(command, 0);
        EXPECT_FALSE(krc.is_initialised());

        // The first measured pass seeds and commands; a later unmeasured pass
        // repeats that command.
        const double seeded = run(krc, 300, 30, 30);
        EXPECT_TRUE(krc.KRC_HasCommand());
        EXPECT_DOUBLE_EQ(seeded, 300);
        EXPECT_EQ(run(krc, c.pressure, c.flow, 20), seeded);
        EXPECT_TRUE(krc.KRC_HasCommand());
    }
    KRC fresh;
    run(fresh, kNaN, kNaN, 1);
    EXPECT_FALSE(fresh.KRC_HasCommand());
}

TEST(Krc, UnmeasuredPassesStillRunTheCounters) {
    KRC krc;
    krc.KRC_Init(0, 1000, 100, 0, 6);
    // Command 0 counts as saturated on a positive range.
    uint8_t status = 0;
    for (int pass = 1; pass <= 21; ++pass) {
        run(krc, kNaN, 0, 50, &status);
        EXPECT_EQ((status & KrcStatus::Saturated) != 0, pass == 21) << pass;
    }
}

TEST(Krc, CommandIsAlwaysFinite) {
    struct Case {
        double pmin, pmax;
    };
    const Case ranges[] = {{0, kInf}, {-kInf, 0}, {-kInf, kInf}, {kNaN, kNaN}, {0, 0}, {-1000, 1000}};
    const double inputs[][3] = {
        {0, 0, 50},   {500, 10, kNaN}, {-300, 1e300, -1e300}, {1e300, -5, kInf},
        {-1e-300, 0, 1e-300}, {kNaN, 1, 1}, {20, 30, 40},
    };
    for (const Case& range : ranges) {
        KRC krc;
        krc.KRC_Init(range.pmin, range.pmax, 100, 0, 6);
        for (int round = 0; round < 20; ++round) {
            for (const auto& in : inputs) {
                const double command = run(krc, in[0], in[1], in[2]);
                ASSERT_TRUE(std::isfinite(command)) << range.pmin << ".." << range.pmax;
                if (!krc.KRC_HasCommand()) {
                    ASSERT_EQ(command, 0);
                }
            }
        }
    }
}

TEST(Krc, StatusFlowAtTheEndOfItsRange) {
    struct Case {
        double flow;
        bool flagged;
    };
    const Case cases[] = {{98, true}, {97.9, false}, {-98, true}, {150, true}, {0, false}};
    for (const Case& c : cases) {
        KRC krc;
        krc.KRC_Init(-1000, 1000, 100, 0, 6);
        const uint8_t status = krc.KRC_StatusCompute(0.5, c.flow / 100, c.flow / 100, 6);
        EXPECT_EQ((status & KrcStatus::FlowAtRangeEnd) != 0, c.flagged) << c.flow;
    }
}

// First call (1-based) of a run of identical calls at which a bit shows, or 0.
int first_call_with(KRC& krc, uint8_t bit, double command, double sn, double qn, unsigned r,
                    int calls) {
    for (int call = 1; call <= calls; ++call) {
        if ((krc.KRC_StatusCompute(command, sn, qn, r) & bit) != 0) {
            return call;
        }
    }
    return 0;
}

TEST(Krc, SaturationBitsFollowTheirCounters) {
    KRC krc;
    krc.KRC_Init(-1000, 1000, 100, 0, 6);
    // Saturated and off target: bit 8 once the count passes 20, bit 32 once
    // the saturated-error count (from the 21st pass) passes 100; the error
    // count is held at 0 so bit 64 never shows.
    for (int call = 1; call <= 400; ++call) {
        const uint8_t status = krc.KRC_StatusCompute(1.0, 0.5, 0, 6);
        ASSERT_EQ((status & KrcStatus::Saturated) != 0, call >= 21) << call;
        ASSERT_EQ((status & KrcStatus::SaturatedError) != 0, call >= 121) << call;
        ASSERT_EQ(status & KrcStatus::Error, 0) << call;
    }
    // Saturated on target: no bit 8.
    EXPECT_EQ(krc.KRC_StatusCompute(1.0, 0.5, 0.5, 6) & KrcStatus::Saturated, 0);
    // An unsaturated pass resets the saturation count.
    krc.KRC_StatusCompute(0.5, 0.5, 0, 6);
    EXPECT_EQ(first_call_with(krc, KrcStatus::Saturated, -1.0, 0.5, 0, 6, 100), 21);
}

TEST(Krc, SaturationCountWrapsAt16Bits) {
    KRC krc;
    krc.KRC_Init(-1000, 1000, 100, 0, 6);
    for (int call = 1; call <= 65536 + 21; ++call) {
        const uint8_t status = krc.KRC_StatusCompute(1.0, 0.5, 0, 6);
        const int count = call % 65536;
        ASSERT_EQ((status & KrcStatus::Saturated) != 0, count > 20) << call;
    }
}

TEST(Krc, ErrorBitThresholdUsesTheResponseTimeModulo16Bits) {
    struct Case {
        unsigned response_time;
        int first_call;  // 0: never within the calls made
    };
    const Case cases[] = {
        {6, 231},
        {2, 211},
        {13108, 205},  // 5 x 13108 = 65540 wraps to 4
        {65535, 0},    // 65531 + 200 lies beyond what the 16-bit count reaches
    };
    for (const Case& c : cases) {
        KRC krc;
        krc.KRC_Init(-1000, 1000, 100, 0, 6);
        EXPECT_EQ(first_call_with(krc, KrcStatus::Error, 0.5, 0.5, 0, c.response_time, 70000),
                  c.first_call)
            << "R=" << c.response_time;
    }
}

// The plant never answers: pressure and flow read 0 while the set point is
// half the range, so the gain grows 2 % a pass up to its ceiling of 20.
TEST(Krc, HighGainBitsFollowTheirCounters) {
    KRC krc;
    krc.KRC_Init(0, 1000, 100, 0, 6);
    int reached_12 = 0;
    int reached_20 = 0;
    int high_gain = 0;
    int high_gain_error = 0;
    int error = 0;
    for (int pass = 1; pass <= 600; ++pass) {
        uint8_t status = 0;
        run(krc, 0, 0, 50, &status);
        ASSERT_FALSE(krc.is_saturated());
        if (reached_12 == 0 && krc.get_gain() >= 12) reached_12 = pass;
        if (reached_20 == 0 && krc.get_gain() >= 20) reached_20 = pass;
        if (high_gain == 0 && (status & KrcStatus::HighGain)) high_gain = pass;
        if (high_gain_error == 0 && (status & KrcStatus::HighGainError)) high_gain_error = pass;
        if (error == 0 && (status & KrcStatus::Error)) error = pass;
    }
    ASSERT_GT(reached_12, 0);
    ASSERT_GT(reached_20, reached_12);
    EXPECT_EQ(krc.get_gain(), 20);
    EXPECT_EQ(high_gain, reached_12 + 150);
    EXPECT_EQ(high_gain_error, reached_20 + 230);
    EXPECT_EQ(error, 231);
}

// The flow sits on its set point while the pressure stays put, dipping every
// tenth pass: the flow shows no dependence on the pressure, and the gain
// sinks to its floor region.
TEST(Krc, LowGainBitFollowsItsCounter) {
    struct Case {
        unsigned response_time;
        int threshold;  // (5 R mod 65536) / 2 + 100
    };
    const Case cases[] = {{6, 115}, {7, 117}, {13108, 102}};
    for (const Case& c : cases) {
        KRC krc;
        krc.KRC_Init(-1000, 1000, 100, 0, c.response_time);
        int reached = 0;
        int flagged = 0;
        for (int pass = 1; pass <= 1000; ++pass) {
            uint8_t status = 0;
            run(krc, 500, pass % 10 == 0 ? 40 : 50, 50, &status);
            if (reached == 0 && krc.get_gain() <= 0.07) reached = pass;
            if (reached != 0) {
                ASSERT_LE(krc.get_gain(), 0.07) << "pass " << pass;
            }
            if (flagged == 0 && (status & KrcStatus::LowGain)) flagged = pass;
        }
        ASSERT_GT(reached, 0) << "R=" << c.response_time;
        EXPECT_EQ(flagged, reached + c.threshold) << "R=" << c.response_time;
    }
}

TEST(Krc, RegressionRateLimitsTheSlopeEstimate) {
    struct Case {
        double slope;     // normalised pressure per normalised flow of the samples
        double settles;   // where the rate-limited estimate ends
    };
    const Case cases[] = {{2.0, 2.0}, {0.01, 0.05}, {40, 20}};
    for (const Case& c : cases) {
        KRC krc;
        double raw = 0.3;
        for (int i = 1; i <= 250; ++i) {
            const double qn = 0.01 * i;
            krc.KRC_LinearRegression(c.slope * qn, qn, 0, 0);
            const double target = c.settles;
            raw = raw < target ? std::min(raw + 0.1, target) : std::max(raw - 0.1, target);
            ASSERT_NEAR(krc.get_raw_gain(), raw, 1e-9) << "slope " << c.slope << " call " << i;
        }
    }
}

TEST(Krc, RegressionKeepsTheGainOnSmallErrorOrSaturation) {
    for (uint8_t small_error : {0, 1}) {
        for (uint8_t saturated : {0, 1}) {
            KRC krc;
            krc.KRC_Init(0, 1000, 100, 0, 6);
            const double result = krc.KRC_LinearRegression(0.1, 0.2, small_error, saturated);
            if (small_error || saturated) {
                EXPECT_EQ(result, 0.3);
            } else {
                // Slope 0.5 moves the raw gain to 0.4; the flow varied, so the
                // result is the smoothed blend (2 x 0.4 + 0.306) / 3.
                EXPECT_NEAR(result, ((0.8 + 0.306) / 3 + 15 * 0.3) / 16, 1e-12);
            }
        }
    }
}

// The buffer update feeds the same histories that the regression reads: after
// a line of slope 2, an off-line sample barely moves the estimate's direction.
TEST(Krc, UpdateImputBufferFeedsTheRegression) {
    KRC with_history;
    KRC without_history;
    for (int i = 1; i <= 8; ++i) {
        with_history.KRC_UpdateImputBuffer(0.02 * i, 0.01 * i);
    }
    with_history.KRC_LinearRegression(0, 0.1, 0, 0);
    without_history.KRC_LinearRegression(0, 0.1, 0, 0);
    EXPECT_NEAR(with_history.get_raw_gain(), 0.4, 1e-12);
    EXPECT_NEAR(without_history.get_raw_gain(), 0.2, 1e-12);
}

}  // namespace
}  // namespace kvn
